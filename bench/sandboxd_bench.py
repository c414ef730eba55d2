#!/usr/bin/env python3
"""Measures vantor-sandboxd against the same commands run directly with `bash -lc`.

Usage: bench/sandboxd_bench.py [path to vantor-sandboxd]   (default: build/bin/vantor-sandboxd)

1. Latency: median time from writing the run_command request to reading command_finished,
   for `true` (the runner polls every 20 ms, which sets the floor).
2. Throughput: 64 MiB of output streamed as output_delta events (every byte checked, in order).
3. Concurrency: 100 concurrent `sleep 1` commands: wall time and the daemon's peak memory.
"""

import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024 * 1024
STREAM_BYTES = 64 * MIB
# 64 MiB of numbered lines; the digest of the expected bytes is computed from the same command.
STREAM_SCRIPT = "head -c %d < <(yes 'the quick brown fox jumps over the lazy dog 0123456789')" % STREAM_BYTES


class Daemon:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=BENCH_ENV)
        self.out = self.proc.stdout

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj) + "\n").encode())
        self.proc.stdin.flush()

    def read(self):
        line = self.out.readline()
        if not line:
            raise RuntimeError("daemon output ended")
        return json.loads(line)

    def run(self, command_id, command, on_delta=None):
        self.send({"id": command_id, "method": "run_command",
                   "params": {"command": command, "command_id": command_id, "sandbox_mode": "danger-full-access"}})
        while True:
            msg = self.read()
            if msg.get("event") == "output_delta" and on_delta:
                on_delta(msg)
            if msg.get("event") == "command_finished" and msg["command_id"] == command_id:
                return msg

    def peak_memory_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


# The daemon runs with a fresh HOME; the direct runs get the same, so both shells read the
# same start-up files.
BENCH_HOME = tempfile.mkdtemp(prefix="sandboxd-bench-home-")
BENCH_ENV = dict(os.environ, HOME=BENCH_HOME)


def direct(command, **kwargs):
    return subprocess.run(["bash", "-lc", command], env=BENCH_ENV, **kwargs)


def bench_latency(path, runs=40):
    d = Daemon(path)
    samples = []
    for i in range(runs):
        t0 = time.perf_counter()
        finished = d.run("lat%d" % i, "true")
        samples.append(time.perf_counter() - t0)
        assert finished["status"] == "success", finished
    d.close()
    direct_samples = []
    for _ in range(runs):
        t0 = time.perf_counter()
        direct("true", check=True)
        direct_samples.append(time.perf_counter() - t0)
    return statistics.median(samples), statistics.median(direct_samples)


def bench_stream(path):
    expected = hashlib.sha256(direct(STREAM_SCRIPT, stdout=subprocess.PIPE, check=True).stdout).hexdigest()
    d = Daemon(path)
    digest = hashlib.sha256()
    received = [0]

    def on_delta(msg):
        data = msg["data"].encode()
        received[0] += len(data)
        digest.update(data)

    t0 = time.perf_counter()
    finished = d.run("stream", STREAM_SCRIPT, on_delta)
    elapsed = time.perf_counter() - t0
    d.close()
    assert finished["status"] == "success", finished
    assert received[0] == STREAM_BYTES and digest.hexdigest() == expected, "output lost or reordered"

    t0 = time.perf_counter()
    direct(STREAM_SCRIPT, stdout=subprocess.DEVNULL, check=True)
    direct_elapsed = time.perf_counter() - t0
    return elapsed, direct_elapsed


def bench_concurrency(path, count=100):
    d = Daemon(path)
    t0 = time.perf_counter()
    for i in range(count):
        d.send({"id": i, "method": "run_command",
                "params": {"command": "sleep 1", "command_id": "c%d" % i, "sandbox_mode": "danger-full-access"}})
    done = 0
    peak = 0
    while done < count:
        msg = d.read()
        if msg.get("event") == "command_finished":
            assert msg["status"] == "success", msg
            done += 1
        if msg.get("event") == "command_started" and done == 0:
            peak = max(peak, d.peak_memory_kib())
    elapsed = time.perf_counter() - t0
    peak = max(peak, d.peak_memory_kib())
    d.close()

    t0 = time.perf_counter()
    procs = [subprocess.Popen(["bash", "-lc", "sleep 1"], env=BENCH_ENV) for _ in range(count)]
    for p in procs:
        p.wait()
    direct_elapsed = time.perf_counter() - t0
    return elapsed, direct_elapsed, peak


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "build/bin/vantor-sandboxd"
    lat, lat_direct = bench_latency(path)
    print("true: median request->command_finished %.1f ms (bash -lc directly: %.1f ms)" % (lat * 1e3, lat_direct * 1e3))
    stream, stream_direct = bench_stream(path)
    print("64 MiB streamed in %.2f s = %.0f MiB/s (bash -lc to /dev/null: %.2f s = %.0f MiB/s)" % (
        stream, 64 / stream, stream_direct, 64 / stream_direct))
    wall, wall_direct, peak = bench_concurrency(path)
    print("100 x sleep 1: wall %.2f s (bash -lc directly: %.2f s), daemon peak RSS %.1f MiB" % (
        wall, wall_direct, peak / 1024))


if __name__ == "__main__":
    main()
