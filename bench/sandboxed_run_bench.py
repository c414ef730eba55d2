"""Time of a sandboxed `true` against the host-shell run of the same command, from the
run_command request to its command_finished event, through a real vantor-sandboxd and the
sandbox-exec launcher beside it. (bench/sandbox_exec_bench.sh splits the launcher's own
share from bubblewrap's.)

Usage: sandboxed_run_bench.py [PATH-TO-vantor-sandboxd] [RUNS]
(default build/bin/vantor-sandboxd, 50 runs of each kind)
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORKSPACE_WRITE = "workspace-write"
FULL = "danger-full-access"

class Daemon:
    def __init__(self, program, home, cwd):
        env = dict(os.environ, HOME=home, TMPDIR="")
        env.pop("SARVIK_SANDBOX", None)
        env.pop("APP_SANDBOX_CONTAINER_ID", None)
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, cwd=cwd)
        self.counter = 0

    def run(self, command, mode, cwd):
        """Seconds from writing the request to reading its command_finished."""
        self.counter += 1
        command_id = "b%d" % self.counter
        line = json.dumps({"id": command_id, "method": "run_command",
                           "params": {"command": command, "command_id": command_id, "sandbox_mode": mode,
                                      "cwd": cwd}}) + "\n"
        start = time.perf_counter()
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        while True:
            msg = json.loads(self.proc.stdout.readline())
            if msg.get("event") == "command_finished" and msg["command_id"] == command_id:
                elapsed = time.perf_counter() - start
                if msg["status"] != "success":
                    raise SystemExit("run failed: %r" % msg)
                return elapsed

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def scratch_root():
    for base in (os.getcwd(), "/var/tmp"):
        real = os.path.realpath(base)
        if not (real == "/tmp" or real.startswith("/tmp/")) and os.access(real, os.W_OK):
            return os.path.realpath(tempfile.mkdtemp(prefix="sandboxed-run-bench-", dir=real))
    raise SystemExit("no writable folder outside /tmp")


def request_to_finish(program, root, runs):
    home = os.path.join(root, "home")
    workspace = os.path.join(home, "work")
    os.makedirs(workspace)
    daemon = Daemon(program, home, root)
    try:
        daemon.run("true", WORKSPACE_WRITE, workspace)  # runs the launcher's one-time probe
        daemon.run("true", FULL, workspace)
        host, sandboxed = [], []
        for _ in range(runs):
            host.append(daemon.run("true", FULL, workspace))
            sandboxed.append(daemon.run("true", WORKSPACE_WRITE, workspace))
    finally:
        daemon.close()
    return statistics.median(host), statistics.median(sandboxed)


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/vantor-sandboxd")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    root = scratch_root()
    try:
        host, sandboxed = request_to_finish(program, root, runs)
        print("request to command_finished, median of %d runs of `true`:" % runs)
        print("  host shell:      %7.2f ms" % (host * 1e3))
        print("  sandboxed:       %7.2f ms" % (sandboxed * 1e3))
        print("  ratio:           %7.2f" % (sandboxed / host))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
