"""Black-box tests of vantor-sandboxd through its standard input and output.

Usage: daemon_e2e.py PATH-TO-vantor-sandboxd [TestCaseName ...]
"""

import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

DAEMON = None
FULL = "danger-full-access"


class Daemon:
    """One daemon process; its output lines are collected by a reader thread."""

    def __init__(self, env_extra=None):
        self.home = tempfile.mkdtemp(prefix="sandboxd-e2e-")
        env = {k: v for k, v in os.environ.items() if k not in ("SARVIK_SANDBOX", "APP_SANDBOX_CONTAINER_ID")}
        env["HOME"] = self.home
        env.update(env_extra or {})
        self.proc = subprocess.Popen(
            [DAEMON], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env
        )
        self.raw_lines = []
        self.messages = queue.Queue()
        self.stash = []  # messages read but not yet taken
        self.seen = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._stderr = []
        threading.Thread(target=lambda: self._stderr.append(self.proc.stderr.read()), daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.raw_lines.append(line)
            try:
                self.messages.put(json.loads(line))
            except ValueError:
                self.messages.put({"unparsable": line})
        self.messages.put(None)

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, obj):
        self.send_raw((json.dumps(obj) + "\n").encode())

    def next(self, timeout=10):
        msg = self.messages.get(timeout=timeout)
        if msg is not None:
            self.seen.append(msg)
        return msg

    def take(self, predicate, timeout=20):
        """The first message, in output order, for which predicate holds; others stay stashed."""
        for i, msg in enumerate(self.stash):
            if predicate(msg):
                return self.stash.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("timed out waiting; stashed %r" % self.stash[-10:])
            msg = self.next(remaining)
            if msg is None:
                raise AssertionError("daemon output ended; stashed %r" % self.stash[-10:])
            if predicate(msg):
                return msg
            self.stash.append(msg)

    def wait_for(self, predicate, timeout=10):
        """Returns the first message (not yet taken) for which predicate holds."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("timed out waiting; seen %r" % self.seen[-10:])
            msg = self.next(remaining)
            if msg is None:
                raise AssertionError("daemon output ended; seen %r" % self.seen[-10:])
            if predicate(msg):
                return msg

    def reply(self, request_id, timeout=10):
        return self.wait_for(lambda m: "event" not in m and m.get("id") == request_id, timeout)

    def finished(self, command_id, timeout=10):
        return self.wait_for(lambda m: m.get("event") == "command_finished" and m["command_id"] == command_id, timeout)

    def run(self, command, command_id, **params):
        """Sends run_command and collects everything about it up to command_finished."""
        params.setdefault("sandbox_mode", FULL)
        self.send({"id": command_id, "method": "run_command", "params": dict(command=command, command_id=command_id, **params)})
        events = []
        msg = self.wait_for(lambda m: m.get("command_id") == command_id and m.get("event") == "command_finished"
                            or (m.get("id") == command_id and "event" not in m) or m.get("command_id") == command_id)
        while True:
            events.append(msg)
            if msg.get("event") == "command_finished":
                break
            msg = self.wait_for(lambda m: m.get("command_id") == command_id or m.get("id") == command_id)
        return events

    def close(self, timeout=10):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            self._reader.join(timeout=5)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass
        shutil.rmtree(self.home, ignore_errors=True)


def output_of(events, stream="stdout"):
    return "".join(e["data"] for e in events if e.get("event") == "output_delta" and e["stream"] == stream)


def child_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


class DaemonCase(unittest.TestCase):
    env_extra = None

    def setUp(self):
        self.d = Daemon(self.env_extra)
        self.addCleanup(self.d.stop)


class ProtocolTest(DaemonCase):
    def test_error_replies_and_the_daemon_keeps_going(self):
        d = self.d
        d.send_raw(b"   \t \n")
        d.send_raw(b"[]\n")
        self.assertEqual(d.next(), {"error": {"code": -32700, "message": "missing method"}, "id": None})
        d.send_raw(b"not json\n")
        msg = d.next()
        self.assertEqual(msg["id"], None)
        self.assertEqual(msg["error"]["code"], -32700)
        self.assertTrue(msg["error"]["message"].startswith("invalid request payload: "), msg)
        d.send_raw(b'{"id":1,"method":"get_runtime_status"} {}\n')
        msg = d.next()
        self.assertEqual((msg["id"], msg["error"]["code"]), (None, -32700))
        d.send_raw(b'{"id":2}\n')
        self.assertEqual(d.next(), {"error": {"code": -32700, "message": "missing method"}, "id": 2})
        d.send_raw(b'{"id":3,"method":5}\n')
        self.assertEqual(d.next(), {"error": {"code": -32700, "message": "missing method"}, "id": 3})
        d.send_raw(b'{"id":7,"method":"Run_command"}\n')
        self.assertEqual(d.next(), {"error": {"code": -32601, "message": "unknown method: Run_command"}, "id": 7})
        d.send_raw(b'{"id":8,"method":"run_command","params":{"command":" \\t "}}\n')
        self.assertEqual(d.next(), {"error": {"code": -32602, "message": "missing command"}, "id": 8})
        d.send_raw(b'{"id":9,"method":"run_command"}\n')
        self.assertEqual(d.next(), {"error": {"code": -32602, "message": "missing command"}, "id": 9})
        d.send_raw(b'{"id":10,"method":"cancel_command","command_id":"nothing"}\n')
        self.assertEqual(d.next(), {"id": 10, "result": {"cancelled": False}})
        d.send_raw(b'{"id":11,"method":"respond_exec_approval","approval_id":"x","decision":"approved"}\n')
        self.assertEqual(d.next(), {"id": 11, "result": {"acknowledged": False}})
        self.assertEqual(d.close(), 0)

    def test_ids_come_back_exactly_and_members_are_sorted(self):
        d = self.d
        d.send_raw(b'{"id":1.50,"method":"nope"}\n')
        d.send_raw(b'{"id":{"z":1,"a":[1e3,-5]},"method":"nope"}\n')
        d.send_raw(b'{"id":"s\\u00e9/","method":"nope"}\n')
        d.send_raw(b'{"id":[true,null],"method":"nope"}\n')
        d.send_raw(b'{"method":"nope"}\n')
        self.assertEqual(d.close(), 0)
        lines = [l.decode() for l in d.raw_lines]
        self.assertEqual(lines[0], '{"error":{"code":-32601,"message":"unknown method: nope"},"id":1.50}\n')
        self.assertIn('"id":{"a":[1e3,-5],"z":1}}\n', lines[1])
        self.assertIn('"id":"s\u00e9/"}\n', lines[2])
        self.assertIn('"id":[true,null]}\n', lines[3])
        self.assertIn('"id":null}\n', lines[4])

    def test_params_win_over_the_top_level(self):
        d = self.d
        events = d.run("echo from-params", "p1")
        d.send({"id": "x", "method": "run_command", "command": "echo from-top", "sandbox_mode": FULL,
                "params": {"command": "echo from-params", "command_id": "p2"}})
        reply = d.reply("x")
        self.assertEqual(reply["result"], {"accepted": True, "command_id": "p2"})
        d.finished("p2")
        self.assertEqual(output_of(events), "from-params\n")
        # A non-string command_id inside params does not fall back to the top level.
        d.send({"id": "c", "method": "cancel_command", "command_id": "p2", "params": {"command_id": 5}})
        self.assertEqual(d.reply("c")["result"], {"cancelled": False})
        self.assertEqual(d.close(), 0)

    def test_generated_command_ids_use_the_counter(self):
        d = self.d
        d.send({"id": 1, "method": "run_command", "command": "   "})
        d.reply(1)
        d.send({"id": 2, "method": "run_command", "command": "true", "sandbox_mode": FULL})
        command_id = d.reply(2)["result"]["command_id"]
        self.assertRegex(command_id, r"^cmd-\d+-2$")
        d.finished(command_id)
        self.assertEqual(d.close(), 0)

    def test_runtime_status(self):
        d = self.d
        d.send({"id": 1, "method": "sandbox_status"})
        result = d.reply(1)["result"]
        self.assertEqual(sorted(result), ["backend", "browser_control_socket_root", "daemon_version", "mode",
                                          "protocol_version", "ready", "reason", "supported"])
        self.assertEqual((result["daemon_version"], result["protocol_version"], result["supported"]), ("0.15.0", 2, True))
        root = os.path.join(d.home, ".vantor", "browser-control")
        self.assertEqual(result["browser_control_socket_root"], root)
        self.assertEqual(os.stat(root).st_mode & 0o777, 0o700)
        if not result["ready"]:
            self.assertEqual((result["mode"], result["backend"]), ("unsupported", "none"))
        self.assertEqual(d.close(), 0)


class NestedSandboxTest(DaemonCase):
    env_extra = {"SARVIK_SANDBOX": " 1 "}

    def test_sandboxed_runs_are_refused_but_the_host_shell_works(self):
        d = self.d
        reason = "host process is already sandboxed (SARVIK_SANDBOX=1); nested sandbox-exec is not permitted"
        d.send({"id": 1, "method": "get_runtime_status"})
        result = d.reply(1)["result"]
        self.assertEqual((result["ready"], result["mode"], result["backend"], result["reason"]),
                         (False, "unsupported", "none", reason))
        events = d.run("echo hi", "sbx", sandbox_mode="workspace-write")
        self.assertEqual(events[-1], {
            "backend": "none", "command_id": "sbx", "error": "sandbox backend unavailable: " + reason,
            "event": "command_finished", "exit_code": None, "runtime_mode": "unsupported", "signal": None,
            "status": "error", "structured_error": "sandbox_unavailable"})
        self.assertFalse(any(e.get("event") == "command_started" for e in events))
        self.assertEqual(d.run("echo hi", "host")[-1]["status"], "success")
        self.assertEqual(d.close(), 0)


class RunsTest(DaemonCase):
    env_extra = {"MY_API_KEY": "secret", "GITHUB_TOKEN": "gh", "SSH_AUTH_SOCK": "/tmp/agent.sock", "PLAIN": "yes"}

    def test_full_access_run_reports_start_output_and_finish(self):
        d = self.d
        events = d.run("echo out; echo err >&2", "ok")
        reply = next(e for e in events if "result" in e)
        self.assertEqual(reply, {"id": "ok", "result": {"accepted": True, "command_id": "ok"}})
        started = next(e for e in events if e.get("event") == "command_started")
        self.assertEqual({k: v for k, v in started.items() if k != "pid"}, {
            "attempt": 1, "backend": "host_shell", "command_id": "ok", "event": "command_started",
            "reason": None, "runtime_mode": FULL})
        self.assertIsInstance(started["pid"], int)
        self.assertEqual(output_of(events, "stdout"), "out\n")
        self.assertEqual(output_of(events, "stderr"), "err\n")
        self.assertEqual(events[-1], {
            "backend": "host_shell", "command_id": "ok", "error": None, "event": "command_finished",
            "exit_code": 0, "runtime_mode": FULL, "signal": None, "status": "success", "structured_error": None})
        self.assertEqual(d.close(), 0)

    def test_failures_pipefail_and_syntax(self):
        d = self.d
        cases = [
            ("exit 3", 3, "Command failed with exit code 3"),
            ("false | true", 1, "Command failed with exit code 1"),  # pipefail is on
            ("echo permission denied >&2; exit 1", 1, "Command failed with exit code 1"),
        ]
        for i, (command, code, error) in enumerate(cases):
            with self.subTest(command=command):
                finished = d.run(command, "f%d" % i)[-1]
                self.assertEqual((finished["status"], finished["exit_code"], finished["error"],
                                  finished["structured_error"]), ("error", code, error, "command_exit_nonzero"))
        self.assertEqual(d.close(), 0)

    def test_child_process_setup(self):
        d = self.d
        script = ("awk '{print $5}' /proc/$$/stat; pwd; cat; echo \"[$MY_API_KEY][$GITHUB_TOKEN][$PLAIN][$SSH_AUTH_SOCK]\"; "
                  "ls /proc/$$/fd | wc -l")
        events = d.run(script, "env", cwd=d.home)
        started = next(e for e in events if e.get("event") == "command_started")
        lines = output_of(events).splitlines()
        self.assertEqual(lines[0], str(started["pid"]))  # leads its own process group
        self.assertEqual(lines[1], d.home)
        self.assertEqual(lines[2], "[][][yes][/tmp/agent.sock]")
        self.assertLessEqual(int(lines[3]), 4)  # 0, 1, 2 and the one ls opened: nothing leaked
        events = d.run("echo \"[$GITHUB_TOKEN]\"", "env2", env_ignore_default_excludes=True, cwd="   ")
        self.assertEqual(output_of(events), "[gh]\n")
        finished = d.run("true", "nocwd", cwd="/definitely/not/here")[-1]
        self.assertEqual((finished["structured_error"], finished["runtime_mode"], finished["backend"]),
                         ("sandbox_unavailable", "unsupported", "none"))
        self.assertTrue(finished["error"].startswith("sandbox backend unavailable: No such file or directory"), finished)
        self.assertEqual(d.close(), 0)


class CancellationTest(DaemonCase):
    def test_cancel_ends_sleep_promptly(self):
        d = self.d
        d.send({"id": 1, "method": "run_command", "params": {"command": "sleep 100", "command_id": "s", "sandbox_mode": FULL}})
        started = d.wait_for(lambda m: m.get("event") == "command_started")
        t0 = time.monotonic()
        d.send({"id": 2, "method": "cancel_command", "params": {"command_id": "s"}})
        self.assertEqual(d.reply(2)["result"], {"cancelled": True})
        finished = d.finished("s")
        self.assertLess(time.monotonic() - t0, 2)
        self.assertEqual((finished["structured_error"], finished["error"], finished["exit_code"]),
                         ("cancelled", "Command cancelled by request", None))
        self.assertTrue(child_gone(started["pid"]))
        d.send({"id": 3, "method": "cancel_command", "params": {"command_id": "s"}})
        self.assertEqual(d.reply(3)["result"], {"cancelled": False})
        self.assertEqual(d.close(), 0)

    def test_timeouts(self):
        d = self.d
        finished = d.run("true", "t0", timeout_ms=0)[-1]
        self.assertEqual((finished["structured_error"], finished["error"]), ("timeout", "Command timed out after 0ms"))
        t0 = time.monotonic()
        events = d.run("sleep 100 & sleep 100", "t1", timeout_ms=200)
        self.assertLess(time.monotonic() - t0, 3)
        self.assertEqual((events[-1]["structured_error"], events[-1]["error"], events[-1]["exit_code"]),
                         ("timeout", "Command timed out after 200ms", None))
        # Unusable limits mean no limit; the largest one must not overflow the deadline.
        for i, limit in enumerate([1500.0, "1500", -1, 18446744073709551615, 1e3]):
            with self.subTest(limit=limit):
                finished = d.run("sleep 0.05", "u%d" % i, timeout_ms=limit)[-1]
                self.assertEqual(finished["status"], "success")
        self.assertEqual(d.close(), 0)


class OutputTest(DaemonCase):
    def test_multibyte_characters_split_across_reads_arrive_intact(self):
        d = self.d
        events = d.run(r"printf 'a\xc3'; sleep 0.2; printf '\xa9b\xe2\x82'; sleep 0.2; printf '\xac\n'; printf 'x\xffy\n' >&2", "mb")
        self.assertEqual(output_of(events), "a\u00e9b\u20ac\n")
        self.assertNotIn("\ufffd", output_of(events))
        self.assertEqual(output_of(events, "stderr"), "x\ufffdy\n")
        self.assertEqual(d.close(), 0)

    def test_three_mib_of_output_arrives_whole_and_in_order(self):
        d = self.d
        events = d.run("seq 1 470000", "big")
        expected = "".join("%d\n" % i for i in range(1, 470001))
        self.assertGreater(len(expected), 3 * 1024 * 1024)
        self.assertEqual(output_of(events), expected)
        self.assertEqual(events[-1]["status"], "success")
        self.assertEqual(d.close(), 0)

    def test_lines_never_interleave_under_fifty_chatty_commands(self):
        d = self.d
        count = 50
        script = "for i in $(seq 1 300); do echo \"line $i of a chatty command with some padding text\"; done; seq 1 2000 >&2"
        for i in range(count):
            d.send({"id": i, "method": "run_command", "command": script, "command_id": "c%d" % i, "sandbox_mode": FULL})
        finished = set()
        while len(finished) < count:
            msg = d.next(timeout=60)
            self.assertIsNotNone(msg)
            self.assertNotIn("unparsable", msg)
            if msg.get("event") == "command_finished":
                self.assertEqual(msg["status"], "success")
                finished.add(msg["command_id"])
        self.assertEqual(d.close(), 0)
        for line in d.raw_lines:
            json.loads(line)  # every line is exactly one object
        expected_out = "".join("line %d of a chatty command with some padding text\n" % i for i in range(1, 301))
        expected_err = "".join("%d\n" % i for i in range(1, 2001))
        for i in range(count):
            events = [m for m in d.seen if m.get("command_id") == "c%d" % i]
            self.assertEqual(output_of(events, "stdout"), expected_out)
            self.assertEqual(output_of(events, "stderr"), expected_err)


class ShutdownTest(unittest.TestCase):
    def start(self, env_extra=None):
        d = Daemon(env_extra)
        self.addCleanup(d.stop)
        return d

    def test_end_of_input_with_nothing_running_exits_at_once(self):
        d = self.start()
        d.send_raw(b"  \n")
        d.send({"id": 1, "method": "nope"})
        d.reply(1)  # it is up and reading, so only the exit is timed
        t0 = time.monotonic()
        self.assertEqual(d.close(), 0)
        self.assertLess(time.monotonic() - t0, 3)
        self.assertEqual(len(d.raw_lines), 1)

    def test_end_of_input_drains_a_running_command(self):
        d = self.start()
        d.send({"id": 1, "method": "run_command", "command": "sleep 100", "command_id": "s", "sandbox_mode": FULL})
        started = d.wait_for(lambda m: m.get("event") == "command_started")
        t0 = time.monotonic()
        self.assertEqual(d.close(), 0)
        self.assertLess(time.monotonic() - t0, 6)
        self.assertTrue(any(m.get("event") == "command_finished" and m["structured_error"] == "cancelled"
                            for m in d.seen + [json.loads(l) for l in d.raw_lines]))
        self.assertTrue(child_gone(started["pid"]))

    def test_final_request_without_line_feed_is_handled(self):
        d = self.start()
        d.send_raw(b'{"id":1,"method":"nope"}\r\n\n  \n{"id":2,"method":"nope"}')
        self.assertEqual(d.close(), 0)
        self.assertEqual([json.loads(l)["id"] for l in d.raw_lines], [1, 2])

    def test_invalid_utf8_is_a_read_failure(self):
        d = self.start()
        d.send_raw(b'{"id":1,"method":"nope"}\n{"id":"\xff"}\n{"id":3,"method":"nope"}\n')
        self.assertEqual(d.close(), 0)
        messages = [json.loads(l) for l in d.raw_lines]
        self.assertEqual(messages[1:], [{"event": "daemon_error",
                                         "message": "failed to read stdin: stream did not contain valid UTF-8"}])

    def test_signals_exit_with_128_plus_the_signal(self):
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sig):
                d = self.start()
                d.send({"id": 1, "method": "run_command", "command": "sleep 100", "command_id": "s", "sandbox_mode": FULL})
                started = d.wait_for(lambda m: m.get("event") == "command_started")
                d.proc.send_signal(sig)
                self.assertEqual(d.proc.wait(timeout=10), status)
                self.assertTrue(child_gone(started["pid"]))

    def test_signal_with_nothing_running(self):
        d = self.start()
        d.send({"id": 1, "method": "nope"})
        d.reply(1)
        d.proc.send_signal(signal.SIGTERM)
        self.assertEqual(d.proc.wait(timeout=10), 143)


if __name__ == "__main__":
    DAEMON = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
