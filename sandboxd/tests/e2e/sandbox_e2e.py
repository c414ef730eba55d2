"""Black-box tests of sandboxed runs through vantor-sandboxd's pipes and the real launcher
beside it: runtime status, the workspace and read-only confinement, secret locations, the
escalation retry and unusable folders.

Usage: sandbox_e2e.py PATH-TO-vantor-sandboxd [TestCaseName ...]
"""

import os
import shutil
import socket
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_e2e  # noqa: E402
from daemon_e2e import Daemon, output_of  # noqa: E402

WRITE = "workspace-write"
READ_ONLY = "read-only"
PROBE_FAILED = "sandbox-exec unavailable or unusable on this host"


def started_of(events):
    return [e for e in events if e.get("event") == "command_started"]


def write_file(path, text="fixture\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def scratch_root():
    """A folder for homes and workspaces that the sandbox does not open by itself: /tmp and
    TMPDIR are writable in workspace-write mode, so the test tree lives elsewhere."""
    for base in (os.getcwd(), "/var/tmp"):
        real = os.path.realpath(base)
        if not (real == "/tmp" or real.startswith("/tmp/")) and os.access(real, os.W_OK):
            return tempfile.mkdtemp(prefix="sandbox-e2e-", dir=real)
    raise unittest.SkipTest("no writable folder outside /tmp")


class SandboxCase(unittest.TestCase):
    env_extra = None

    def setUp(self):
        self.root = os.path.realpath(scratch_root())
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        self.workspace = os.path.join(self.home, "work")
        os.makedirs(self.workspace)
        # The daemon's own working folder is a scratch folder, so relative texts land there.
        self.daemon_cwd = os.path.join(self.root, "daemon-cwd")
        os.makedirs(self.daemon_cwd)
        env = {"HOME": self.home, "TMPDIR": ""}
        env.update(self.env_extra or {})
        here = os.getcwd()
        os.chdir(self.daemon_cwd)
        try:
            self.d = Daemon(env)
        finally:
            os.chdir(here)
        self.addCleanup(self.d.stop)

    def take(self, predicate, timeout=30):
        return self.d.take(predicate, timeout)

    def status(self, method="get_runtime_status"):
        self.d.send({"id": method, "method": method})
        return self.take(lambda m: "event" not in m and m.get("id") == method)["result"]

    def run_sandboxed(self, command, command_id, mode=WRITE, **params):
        params.setdefault("cwd", self.workspace)
        self.d.send({"id": "run-" + command_id, "method": "run_command",
                     "params": dict(command=command, command_id=command_id, sandbox_mode=mode, **params)})
        events = []
        while True:
            msg = self.take(lambda m: m.get("command_id") == command_id or m.get("call_id") == command_id)
            events.append(msg)
            if msg.get("event") == "command_finished":
                return events

    def assert_success(self, events):
        finished = events[-1]
        self.assertEqual((finished["status"], finished["exit_code"]), ("success", 0), events)
        return finished

    def assert_denied(self, events):
        finished = events[-1]
        self.assertEqual((finished["status"], finished["structured_error"]), ("error", "sandbox_denied"), events)
        self.assertEqual(finished["backend"], "macos_seatbelt_policy")
        return finished


class StatusTest(SandboxCase):
    def test_ready_with_the_launcher_beside_the_daemon(self):
        for method in ("get_runtime_status", "sandbox_status"):
            result = self.status(method)
            self.assertEqual((result["supported"], result["ready"], result["mode"], result["backend"], result["reason"]),
                             (True, True, "workspace-write", "macos_seatbelt_policy", None))
        events = self.run_sandboxed("echo confined", "first")
        self.assertEqual(output_of(events), "confined\n")
        started = started_of(events)[0]
        self.assertEqual((started["backend"], started["runtime_mode"], started["reason"]),
                         ("macos_seatbelt_policy", WRITE, None))
        self.assertEqual(self.d.close(), 0)

    def test_no_socket_root_when_its_folder_cannot_be_made(self):
        write_file(os.path.join(self.home, ".vantor"), "a file in the way\n")
        result = self.status("sandbox_status")
        self.assertIsNone(result["browser_control_socket_root"])
        self.assertTrue(result["ready"])
        self.assert_success(self.run_sandboxed("true", "still-runs"))
        self.assertEqual(self.d.close(), 0)

    def test_modes_reported_by_a_sandboxed_run(self):
        for n, (mode, reported) in enumerate([(WRITE, WRITE), (READ_ONLY, READ_ONLY), ("odd", WRITE), ("", WRITE)]):
            with self.subTest(mode=mode):
                finished = self.assert_success(self.run_sandboxed("true", "m%d" % n, mode=mode))
                self.assertEqual((finished["runtime_mode"], finished["backend"]), (reported, "macos_seatbelt_policy"))
        self.assertEqual(self.d.close(), 0)


class NestedStatusTest(SandboxCase):
    env_extra = {"SARVIK_SANDBOX": "  ", "APP_SANDBOX_CONTAINER_ID": "container"}

    def test_app_sandbox_row(self):
        reason = "host process is already in App Sandbox; nested sandbox-exec is not permitted"
        result = self.status()
        self.assertEqual((result["supported"], result["ready"], result["mode"], result["backend"], result["reason"]),
                         (True, False, "unsupported", "none", reason))
        finished = self.run_sandboxed("true", "nested")[-1]
        self.assertEqual((finished["structured_error"], finished["error"]),
                         ("sandbox_unavailable", "sandbox backend unavailable: " + reason))
        self.assertEqual(self.d.close(), 0)


class LauncherCopy:
    """A copy of the daemon in a folder of its own, with `launcher` (or nothing) beside it."""

    def __init__(self, launcher_script):
        self.folder = tempfile.mkdtemp(prefix="sandbox-e2e-bin-")
        self.daemon = os.path.join(self.folder, "vantor-sandboxd")
        shutil.copy2(daemon_e2e.DAEMON, self.daemon)
        self.log = os.path.join(self.folder, "probe.log")
        if launcher_script is not None:
            path = os.path.join(self.folder, "sandbox-exec")
            with open(path, "w") as f:
                f.write(launcher_script.replace("LOG", self.log))
            os.chmod(path, 0o755)

    def probes(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class ProbeTest(unittest.TestCase):
    def start(self, launcher_script):
        copy = LauncherCopy(launcher_script)
        self.addCleanup(shutil.rmtree, copy.folder, True)
        saved = daemon_e2e.DAEMON
        daemon_e2e.DAEMON = copy.daemon
        try:
            d = Daemon()
        finally:
            daemon_e2e.DAEMON = saved
        self.addCleanup(d.stop)
        return d, copy

    def status_and_run(self, d):
        d.send({"id": 1, "method": "get_runtime_status"})
        status = d.reply(1)["result"]
        finished = [d.run("true", "p%d" % n, sandbox_mode=WRITE)[-1] for n in range(2)]
        return status, finished

    def test_failing_probe_runs_once_with_null_input(self):
        # The launcher records what its standard input is, then fails.
        d, copy = self.start("#!/bin/sh\nreadlink /proc/self/fd/0 >> LOG\nexit 1\n")
        status, finished = self.status_and_run(d)
        self.assertEqual((status["ready"], status["mode"], status["backend"], status["reason"]),
                         (False, "unsupported", "none", PROBE_FAILED))
        for f in finished:
            self.assertEqual((f["structured_error"], f["error"], f["runtime_mode"], f["backend"]),
                             ("sandbox_unavailable", "sandbox backend unavailable: sandbox-exec unavailable or unusable",
                              "unsupported", "none"))
        self.assertEqual(copy.probes(), ["/dev/null"])  # once per process, never the protocol pipe
        self.assertEqual(d.run("echo host", "host")[-1]["status"], "success")
        self.assertEqual(d.close(), 0)

    def test_missing_launcher(self):
        d, copy = self.start(None)
        status, finished = self.status_and_run(d)
        self.assertEqual((status["ready"], status["reason"]), (False, PROBE_FAILED))
        self.assertEqual(finished[0]["error"], "sandbox backend unavailable: sandbox-exec unavailable or unusable")
        self.assertEqual(d.close(), 0)


class WorkspaceTest(SandboxCase):
    def test_writes_inside_the_workspace_only(self):
        events = self.run_sandboxed("echo hi > inside.txt && cat inside.txt", "inside")
        self.assert_success(events)
        self.assertEqual(output_of(events), "hi\n")
        with open(os.path.join(self.workspace, "inside.txt")) as f:
            self.assertEqual(f.read(), "hi\n")

        outside = os.path.join(self.home, "outside.txt")
        finished = self.assert_denied(self.run_sandboxed("echo x > %s" % outside, "outside"))
        self.assertEqual(finished["exit_code"], 1)
        self.assertFalse(os.path.exists(outside))
        self.assertEqual(self.d.close(), 0)

    def test_writable_roots_and_unusable_root_texts(self):
        extra = os.path.join(self.home, "extra")
        os.makedirs(extra)
        tilde = os.path.join(self.home, "tilde")
        os.makedirs(tilde)
        os.makedirs(os.path.join(self.daemon_cwd, "rel"))
        roots = [extra, "~/tilde", "rel", "  "]
        events = self.run_sandboxed("echo x > %s/a" % extra, "extra", writable_roots=roots)
        self.assert_success(events)
        # "~" and relative texts are not roots: the writes stay refused.
        for n, target in enumerate([tilde, os.path.join(self.daemon_cwd, "rel")]):
            with self.subTest(target=target):
                self.assert_denied(self.run_sandboxed("echo x > %s/a" % target, "root%d" % n, writable_roots=roots))
                self.assertFalse(os.path.exists(os.path.join(target, "a")))
        self.assertEqual(self.d.close(), 0)

    def test_secret_locations_are_unreadable(self):
        secrets = [".ssh/id_rsa", ".aws/credentials", ".netrc", ".config/gh/hosts.yml", ".vantor/state",
                   ".docker/config.json", "Library/Keychains/login.keychain"]
        for rel in secrets:
            write_file(os.path.join(self.home, rel), "TOP-SECRET\n")
        write_file(os.path.join(self.home, ".vantor", "terminal", "note"), "terminal note\n")
        write_file(os.path.join(self.home, "notes.txt"), "plain\n")
        for n, rel in enumerate(secrets):
            with self.subTest(secret=rel):
                events = self.run_sandboxed("cat %s" % os.path.join(self.home, rel), "s%d" % n)
                self.assertNotIn("TOP-SECRET", output_of(events))
                self.assert_denied(events)
        # The terminal folder of the application's own home is not a secret; plain files read.
        events = self.run_sandboxed("cat ~/.vantor/terminal/note ~/notes.txt", "plain")
        self.assert_success(events)
        self.assertEqual(output_of(events), "terminal note\nplain\n")
        self.assertEqual(self.d.close(), 0)

    def test_symlinked_ssh_folder_is_denied_at_its_target(self):
        target = os.path.join(self.home, "keys", "ssh")
        write_file(os.path.join(target, "id_rsa"), "TOP-SECRET\n")
        os.symlink(target, os.path.join(self.home, ".ssh"))
        for n, path in enumerate(["~/.ssh/id_rsa", os.path.join(target, "id_rsa")]):
            with self.subTest(path=path):
                events = self.run_sandboxed("cat %s" % path, "l%d" % n)
                self.assertNotIn("TOP-SECRET", output_of(events))
                self.assert_denied(events)
        self.assertEqual(self.d.close(), 0)

    def test_a_workspace_inside_a_secret_location_gets_no_grant(self):
        inside = os.path.join(self.home, ".ssh", "project")
        write_file(os.path.join(inside, "key"), "TOP-SECRET\n")
        events = self.run_sandboxed("cat key; echo x > new", "in-secret", cwd=inside)
        self.assertNotIn("TOP-SECRET", output_of(events))
        self.assertEqual(events[-1]["status"], "error")
        self.assertFalse(os.path.exists(os.path.join(inside, "new")))
        self.assertEqual(self.d.close(), 0)


class AgentSocketTest(SandboxCase):
    def setUp(self):
        self.sock_dir = tempfile.mkdtemp(prefix="sandbox-e2e-agent-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, self.sock_dir, True)
        self.sock_path = os.path.join(self.sock_dir, "agent.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.sock_path)
        self.listener.listen(4)
        self.addCleanup(self.listener.close)
        self.env_extra = {"SSH_AUTH_SOCK": self.sock_path}
        super().setUp()

    def test_agent_socket_is_out_of_reach(self):
        self.assertTrue(stat.S_ISSOCK(os.stat(self.sock_path).st_mode))
        probe = ("python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); print(\"connected\")' "
                 "%s; echo \"[$SSH_AUTH_SOCK]\"" % self.sock_path)
        events = self.run_sandboxed(probe, "agent")
        self.assertNotIn("connected", output_of(events))
        self.assertIn("[]", output_of(events))  # not handed to a sandboxed child
        self.assertEqual(self.d.close(), 0)


class ReadOnlyTest(SandboxCase):
    def test_no_writes_but_the_null_device(self):
        write_file(os.path.join(self.workspace, "readme"), "readable\n")
        events = self.run_sandboxed("cat readme && echo x > /dev/null", "reads", mode=READ_ONLY)
        self.assert_success(events)
        self.assertEqual(output_of(events), "readable\n")
        scratch = os.path.join(self.root, "scratch")
        os.makedirs(scratch)
        for n, target in enumerate([os.path.join(self.workspace, "new"), os.path.join(self.home, "new"),
                                    os.path.join(scratch, "new")]):
            with self.subTest(target=target):
                finished = self.assert_denied(self.run_sandboxed("echo x > %s" % target, "w%d" % n, mode=READ_ONLY,
                                                                 writable_roots=[self.workspace, scratch]))
                self.assertEqual(finished["runtime_mode"], READ_ONLY)
                self.assertFalse(os.path.exists(target))
        self.assertEqual(self.d.close(), 0)


class EscalationTest(SandboxCase):
    DENIED = "echo before; echo x > %s"

    def answer(self, approval_id, decision):
        self.d.send({"id": "answer", "method": "respond_exec_approval",
                     "params": {"approval_id": approval_id, "decision": decision}})
        self.take(lambda m: "event" not in m and m.get("id") == "answer")

    def events_until(self, command_id, kinds):
        events = []
        while True:
            msg = self.take(lambda m: "event" in m and (m.get("command_id") == command_id or m.get("call_id") == command_id))
            events.append(msg)
            if msg["event"] in kinds:
                return events

    def start(self, command, command_id, **params):
        self.d.send({"id": "run-" + command_id, "method": "run_command",
                     "params": dict(command=command, command_id=command_id, sandbox_mode=WRITE, cwd=self.workspace,
                                    **params)})

    def test_denial_then_approved_escalation_runs_in_the_host_shell(self):
        target = os.path.join(self.home, "escalated.txt")
        self.start(self.DENIED % target, "esc", approval_policy="reject", reject_config={"sandbox_approval": False})
        first = self.events_until("esc", ("exec_approval_request", "command_finished"))
        request = first[-1]
        self.assertEqual((request["event"], request["request_kind"]),
                         ("exec_approval_request", "escalation_retry"), first)
        self.assertEqual(request["reason"],
                         "The sandbox blocked this command. Approving retries it without sandbox restrictions.")
        self.assertEqual([e["attempt"] for e in started_of(first)], [1])
        self.assertEqual(output_of(first), "")  # attempt 1's output is held back
        self.answer(request["approval_id"], "approved")
        rest = self.events_until("esc", ("command_finished",))
        started = started_of(rest)
        self.assertEqual([(s["attempt"], s["backend"], s["runtime_mode"]) for s in started],
                         [(2, "host_shell", "danger-full-access")])
        self.assertEqual(output_of(rest), "before\n")  # once, from attempt 2
        finished = rest[-1]
        self.assertEqual((finished["status"], finished["backend"], finished["runtime_mode"]),
                         ("success", "host_shell", "danger-full-access"))
        self.assertTrue(os.path.exists(target))
        self.assertEqual(self.d.close(), 0)

    def test_denied_escalation_discards_the_first_output(self):
        target = os.path.join(self.home, "never.txt")
        self.start(self.DENIED % target, "deny", approval_policy="untrusted")
        events = self.events_until("deny", ("exec_approval_request",))  # preflight
        self.answer(events[-1]["approval_id"], "approved")
        events += self.events_until("deny", ("exec_approval_request", "command_finished"))
        self.assertEqual(events[-1]["event"], "exec_approval_request")
        self.answer(events[-1]["approval_id"], "denied")
        events += self.events_until("deny", ("command_finished",))
        finished = events[-1]
        self.assertEqual((finished["structured_error"], finished["error"]),
                         ("approval_denied", "Command execution denied by user"))
        self.assertEqual(output_of(events), "")
        self.assertEqual(output_of(events, "stderr"), "")
        self.assertEqual(len(started_of(events)), 1)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(self.d.close(), 0)

    def test_no_escalation_under_on_request(self):
        target = os.path.join(self.home, "plain.txt")
        events = self.run_sandboxed(self.DENIED % target, "plain")
        self.assertFalse(any(e.get("event") == "exec_approval_request" for e in events))
        self.assert_denied(events)
        self.assertEqual(output_of(events), "before\n")  # streamed live
        self.assertEqual(self.d.close(), 0)


class BadInputTest(SandboxCase):
    def test_working_folder_texts(self):
        os.makedirs(os.path.join(self.daemon_cwd, "sub"))
        # A relative text is taken against the daemon's own folder, then confined there.
        events = self.run_sandboxed("pwd; echo x > made", "relative", cwd="sub")
        self.assert_success(events)
        self.assertEqual(output_of(events), os.path.join(self.daemon_cwd, "sub") + "\n")
        self.assertTrue(os.path.exists(os.path.join(self.daemon_cwd, "sub", "made")))
        # Blank and absent texts mean the daemon's folder.
        for n, cwd in enumerate(["   ", None]):
            with self.subTest(cwd=cwd):
                params = {} if cwd is None else {"cwd": cwd}
                self.d.send({"id": "b%d" % n, "method": "run_command",
                             "params": dict(command="pwd", command_id="b%d" % n, sandbox_mode=WRITE, **params)})
                events = []
                while not events or events[-1].get("event") != "command_finished":
                    events.append(self.take(lambda m: m.get("command_id") == "b%d" % n))
                self.assertEqual(output_of(events), self.daemon_cwd + "\n")
        # A folder that does not exist: a clear refusal before anything runs.
        events = self.run_sandboxed("echo ran", "missing", cwd="/definitely/not/here")
        finished = events[-1]
        self.assertEqual((finished["structured_error"], finished["runtime_mode"], finished["backend"]),
                         ("sandbox_unavailable", "unsupported", "none"))
        self.assertTrue(finished["error"].startswith("sandbox backend unavailable: "), finished)
        self.assertEqual(started_of(events), [])
        self.assertEqual(self.d.close(), 0)

    def test_workspace_names_with_spaces_quotes_and_line_breaks(self):
        for n, name in enumerate(["with space", "it's \"quoted\"", "line\nbreak", "paren (x) #\"re\"", "back\\slash"]):
            with self.subTest(name=name):
                workspace = os.path.join(self.home, name)
                os.makedirs(workspace)
                events = self.run_sandboxed("echo in > inside; cat inside", "n%d" % n, cwd=workspace)
                self.assert_success(events)
                self.assertEqual(output_of(events), "in\n")
                sibling = os.path.join(self.home, "sibling-%d" % n)
                self.assert_denied(self.run_sandboxed("echo x > '%s'" % sibling, "o%d" % n, cwd=workspace))
                self.assertFalse(os.path.exists(sibling))
        self.assertEqual(self.d.close(), 0)


if __name__ == "__main__":
    daemon_e2e.DAEMON = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
