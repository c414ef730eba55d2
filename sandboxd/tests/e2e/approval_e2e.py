"""Black-box tests of the command decision flow and approvals through vantor-sandboxd's pipes.

Usage: approval_e2e.py PATH-TO-vantor-sandboxd [TestCaseName ...]
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_e2e  # noqa: E402
from daemon_e2e import FULL, Daemon  # noqa: E402

SANDBOXED = "workspace-write"
OVERRIDE_TEXT = ("approval policy is {0}; reject command \u2014 you cannot ask for sandbox permission overrides "
                 "if the approval policy is {0}")
APPROVAL_POLICY_DENIAL = ("approval_denied", "Command execution denied by approval policy")
USER_DENIAL = ("approval_denied", "Command execution denied by user")
ABORTED = ("approval_aborted", "Command execution aborted by user")


class FlowCase(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.addCleanup(self.d.stop)
        self.scratch = tempfile.mkdtemp(prefix="flow-e2e-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.counter = 0

    def take(self, predicate, timeout=20):
        return self.d.take(predicate, timeout)

    def reply(self, request_id):
        return self.take(lambda m: "event" not in m and m.get("id") == request_id)

    def victim(self):
        """A file that a forced removal would delete: proof of whether the command ran."""
        self.counter += 1
        path = os.path.join(self.scratch, "victim-%d" % self.counter)
        with open(path, "w") as f:
            f.write("x")
        return path

    def start(self, command, command_id, **params):
        self.d.send({"id": "run-" + command_id, "method": "run_command",
                     "params": dict(command=command, command_id=command_id, **params)})
        reply = self.reply("run-" + command_id)
        self.assertEqual(reply["result"], {"accepted": True, "command_id": command_id})

    def events_until(self, command_id, predicate):
        """Events of the command up to and including the first one for which predicate holds."""
        events = []
        while True:
            msg = self.take(lambda m: "event" in m and (m.get("command_id") == command_id
                                                              or m.get("call_id") == command_id
                                                              or m["event"] == "info"))
            events.append(msg)
            if predicate(msg):
                return events

    def until_finished(self, command_id):
        return self.events_until(command_id, lambda m: m["event"] == "command_finished")

    def until_approval(self, command_id):
        return self.events_until(command_id, lambda m: m["event"] in ("exec_approval_request", "command_finished"))

    def answer(self, approval_id, decision, request_id="answer"):
        self.d.send({"id": request_id, "method": "respond_exec_approval",
                     "params": {"approval_id": approval_id, "decision": decision}})
        return self.reply(request_id)["result"]["acknowledged"]

    def assert_refused(self, finished, refusal, runtime_mode):
        self.assertEqual((finished["structured_error"], finished["error"]), refusal)
        self.assertEqual(finished["status"], "error")
        self.assertIsNone(finished["exit_code"])
        self.assertEqual(finished["backend"], "none")
        self.assertEqual(finished["runtime_mode"], runtime_mode)

    def assert_reached_attempt(self, finished):
        # Sandboxed attempts may end without a usable sandbox; what matters is that no
        # approval step stopped the command.
        self.assertNotIn(finished["structured_error"], ("approval_denied", "approval_aborted"))


class OutcomeTableTest(FlowCase):
    # (policy, reject_config, mode, dangerous) -> "runs", "preflight" or "refused"
    CASES = [
        ("on-request", None, FULL, False, "runs"),
        ("on-request", None, FULL, True, "preflight"),
        ("on-request", None, SANDBOXED, False, "runs"),
        ("on-request", None, SANDBOXED, True, "preflight"),
        ("untrusted", None, FULL, False, "preflight"),
        ("untrusted", None, FULL, True, "preflight"),
        ("untrusted", None, SANDBOXED, False, "preflight"),
        ("untrusted", None, "read-only", True, "preflight"),
        ("never", None, FULL, False, "runs"),
        ("never", None, FULL, True, "runs"),
        ("never", None, SANDBOXED, False, "runs"),
        ("never", None, SANDBOXED, True, "refused"),
        ("never", None, "read-only", True, "refused"),
        ("reject", {"sandbox_approval": False}, FULL, False, "runs"),
        ("reject", {"sandbox_approval": False}, FULL, True, "preflight"),
        ("reject", {"sandbox_approval": False}, SANDBOXED, True, "preflight"),
        ("reject", {"sandbox_approval": True}, FULL, False, "runs"),
        ("reject", {"sandbox_approval": True}, FULL, True, "refused"),
        ("reject", {"sandbox_approval": True}, SANDBOXED, False, "runs"),
        ("reject", {"sandbox_approval": True}, SANDBOXED, True, "refused"),
        # Unknown texts count as "on-request" and "workspace-write".
        ("ON-REQUEST", None, "", True, "preflight"),
        ("", None, "strange", False, "runs"),
        # sandbox_approval counts only under "reject".
        ("on-request", {"sandbox_approval": True}, FULL, True, "preflight"),
    ]

    def test_outcomes(self):
        for n, (policy, reject_config, mode, dangerous, outcome) in enumerate(self.CASES):
            with self.subTest(policy=policy, reject_config=reject_config, mode=mode, dangerous=dangerous):
                victim = self.victim()
                command = "rm -rf %s" % victim if dangerous else "echo harmless"
                params = {"approval_policy": policy, "sandbox_mode": mode}
                if reject_config is not None:
                    params["reject_config"] = reject_config
                cid = "table-%d" % n
                self.start(command, cid, **params)
                events = self.until_approval(cid)
                last = events[-1]
                normalised_mode = mode if mode in (FULL, "read-only") else SANDBOXED
                if outcome == "preflight":
                    self.assertEqual(last["event"], "exec_approval_request", events)
                    self.assertEqual(last["request_kind"], "preflight")
                    self.assertEqual(last["reason"], "Command requires approval")
                    self.assertTrue(self.answer(last["approval_id"], "denied"))
                    finished = self.until_finished(cid)[-1]
                    self.assert_refused(finished, USER_DENIAL, normalised_mode)
                    self.assertTrue(os.path.exists(victim))
                    continue
                self.assertEqual(last["event"], "command_finished", events)
                if outcome == "refused":
                    self.assert_refused(last, APPROVAL_POLICY_DENIAL, normalised_mode)
                    self.assertEqual([e["event"] for e in events], ["command_finished"])
                    self.assertTrue(os.path.exists(victim))
                else:
                    self.assert_reached_attempt(last)
                    if mode == FULL:
                        self.assertEqual(last["status"], "success", events)
                        self.assertEqual(os.path.exists(victim), not dangerous)

    def test_a_script_of_several_commands_takes_the_strictest_decision(self):
        victim = self.victim()
        self.start("echo one && rm -rf %s; echo three" % victim, "mixed", approval_policy="never",
                   sandbox_mode=SANDBOXED)
        finished = self.until_finished("mixed")[-1]
        self.assert_refused(finished, APPROVAL_POLICY_DENIAL, SANDBOXED)
        self.assertTrue(os.path.exists(victim))

    def test_reject_rules_refuse_a_prefix_rule_before_any_evaluation(self):
        self.start("echo hi", "rules", approval_policy="reject", sandbox_mode=FULL,
                   reject_config={"rules": True}, prefix_rule=["echo"])
        events = self.until_finished("rules")
        self.assertEqual(len(events), 1)
        self.assert_refused(events[0], ("approval_denied", "Command execution denied by reject policy"), FULL)

        # An empty prefix rule counts as none, so the command runs.
        self.start("echo hi", "rules-empty", approval_policy="reject", sandbox_mode=FULL,
                   reject_config={"rules": True}, prefix_rule=["  ", 3])
        self.assertEqual(self.until_finished("rules-empty")[-1]["status"], "success")


class OverrideTest(FlowCase):
    def test_overrides_are_refused_outside_on_request(self):
        for policy in ("untrusted", "never", "reject"):
            for permissions in ("require_escalated", "with_additional_permissions"):
                with self.subTest(policy=policy, permissions=permissions):
                    cid = "override-%s-%s" % (policy, permissions)
                    self.start("echo hi", cid, approval_policy=policy, sandbox_permissions=permissions,
                               sandbox_mode=SANDBOXED, additional_permissions={"network": {"enabled": True}})
                    events = self.until_finished(cid)
                    self.assertEqual([e["event"] for e in events], ["command_finished"])
                    self.assert_refused(events[0], ("approval_denied", OVERRIDE_TEXT.format(policy)), SANDBOXED)
                    self.assertIn(" \u2014 ", events[0]["error"])

    def test_additional_permissions_override_needs_a_profile(self):
        self.start("echo hi", "noprofile", sandbox_permissions="with_additional_permissions")
        events = self.until_finished("noprofile")
        self.assertEqual(len(events), 1)
        self.assert_refused(events[0], ("approval_denied", "Command requested additional sandbox permissions "
                                        "without an additional_permissions profile"), SANDBOXED)

    def test_require_escalated_asks_first_then_runs_with_full_access(self):
        self.start("echo escalated", "esc", sandbox_permissions="require_escalated",
                   sandbox_mode=SANDBOXED, justification="  needs the network  ")
        request = self.until_approval("esc")[-1]
        self.assertEqual(request["request_kind"], "preflight")
        self.assertEqual(request["reason"], "needs the network")
        self.assertTrue(self.answer(request["approval_id"], "approved"))
        events = self.until_finished("esc")
        started = [e for e in events if e["event"] == "command_started"]
        self.assertEqual(started[0]["runtime_mode"], FULL)
        self.assertEqual(events[-1]["status"], "success")

    def test_escalation_reasons_without_justification(self):
        self.start(" echo  padded ", "reason", sandbox_permissions={"require_escalated": None})
        request = self.until_approval("reason")[-1]
        self.assertEqual(request["reason"], "Run ' echo  padded ' with elevated permissions so it can continue?")
        self.assertTrue(self.answer(request["approval_id"], "denied"))
        # Refused after its preflight: still the request's own mode, not full access.
        self.assert_refused(self.until_finished("reason")[-1], USER_DENIAL, SANDBOXED)

    def test_additional_permissions_are_shown_without_nulls(self):
        profile = {"network": None, "file_system": {"read": None, "write": ["/tmp/x"], "nested": {"gone": None}}}
        self.start("echo hi", "perm", sandbox_permissions="with_additional_permissions",
                   additional_permissions=profile)
        request = self.until_approval("perm")[-1]
        self.assertEqual(request["reason"], "Command requires approval")
        self.assertEqual(request["additional_permissions"], {"file_system": {"nested": {}, "write": ["/tmp/x"]}})
        self.answer(request["approval_id"], "abort")
        self.assert_refused(self.until_finished("perm")[-1], ABORTED, SANDBOXED)


class AnswerTest(FlowCase):
    def ask(self, command_id, command="echo answered", **params):
        params.setdefault("approval_policy", "untrusted")
        params.setdefault("sandbox_mode", FULL)
        self.start(command, command_id, **params)
        request = self.until_approval(command_id)[-1]
        self.assertEqual(request["event"], "exec_approval_request")
        return request

    def resolved_and_finished(self, command_id):
        events = self.until_finished(command_id)
        resolved = [e for e in events if e["event"] == "approval_resolved"]
        self.assertEqual(len(resolved), 1, events)
        return resolved[0], events

    def test_the_approval_request_event(self):
        request = self.ask("shape", cwd="/tmp")
        self.assertEqual(sorted(request), sorted([
            "additional_permissions", "approval_id", "available_decisions", "call_id", "command", "cwd", "event",
            "network_approval_context", "parsed_cmd", "proposed_execpolicy_amendment",
            "proposed_network_policy_amendments", "reason", "request_kind", "turn_id"]))
        self.assertEqual(request["call_id"], "shape")
        self.assertEqual(request["command"][1:], ["-lc", "echo answered"])
        self.assertTrue(request["command"][0] in ("/bin/bash", "/bin/zsh", "/bin/sh"))
        self.assertEqual(request["cwd"], "/tmp")
        self.assertEqual(request["available_decisions"], ["approved", "approved_for_session", "abort"])
        self.assertIsNone(request["additional_permissions"])
        self.assertIsNone(request["network_approval_context"])
        self.assertIsNone(request["proposed_execpolicy_amendment"])
        self.assertIsNone(request["proposed_network_policy_amendments"])
        self.assertEqual(request["turn_id"], "")
        self.assertIsInstance(request["parsed_cmd"], list)
        self.answer(request["approval_id"], "abort")
        self.until_finished("shape")

    def test_run_decisions(self):
        for decision in ("approved", "approved_for_session"):
            with self.subTest(decision=decision):
                request = self.ask("run-" + decision)
                self.assertEqual(request["cwd"], ".")
                self.assertTrue(self.answer(request["approval_id"], decision))
                resolved, events = self.resolved_and_finished("run-" + decision)
                self.assertEqual(resolved["decision"], decision)
                self.assertEqual(resolved["approval_id"], request["approval_id"])
                self.assertEqual(resolved["call_id"], "run-" + decision)
                self.assertEqual(events[-1]["status"], "success")
                self.assertEqual(daemon_e2e.output_of(events), "answered\n")

    def test_stop_decisions(self):
        for decision, refusal in (("denied", USER_DENIAL), ("abort", ABORTED)):
            with self.subTest(decision=decision):
                victim = self.victim()
                request = self.ask("stop-" + decision, "rm -rf %s" % victim)
                self.assertTrue(self.answer(request["approval_id"], decision))
                resolved, events = self.resolved_and_finished("stop-" + decision)
                self.assertEqual(resolved["decision"], decision)
                self.assertNotIn("command_started", [e["event"] for e in events])
                self.assert_refused(events[-1], refusal, FULL)
                self.assertTrue(os.path.exists(victim))

    def test_amendment_matching_the_offer_runs(self):
        request = self.ask("amend", prefix_rule=[" echo ", "answered"])
        offer = {"approved_execpolicy_amendment": {"proposed_execpolicy_amendment": ["echo", "answered"]}}
        self.assertEqual(request["proposed_execpolicy_amendment"], ["echo", "answered"])
        self.assertEqual(request["available_decisions"], ["approved", "approved_for_session", offer, "abort"])
        self.assertTrue(self.answer(request["approval_id"], offer))
        resolved, events = self.resolved_and_finished("amend")
        self.assertEqual(resolved["decision"], offer)
        self.assertEqual(events[-1]["status"], "success")

    def test_mismatched_amendment_resolves_as_abort(self):
        for n, words in enumerate((["echo"], ["echo", "ANSWERED"], ["echo", "answered", "more"])):
            with self.subTest(words=words):
                cid = "mismatch-%d" % n
                request = self.ask(cid, prefix_rule=["echo", "answered"])
                decision = {"approved_execpolicy_amendment": {"proposed_execpolicy_amendment": words}}
                self.assertTrue(self.answer(request["approval_id"], decision))
                resolved, events = self.resolved_and_finished(cid)
                self.assertEqual(resolved["decision"], "abort")
                self.assert_refused(events[-1], ABORTED, FULL)

    def test_amendment_when_none_was_offered_resolves_as_abort(self):
        request = self.ask("unoffered")
        self.assertIsNone(request["proposed_execpolicy_amendment"])
        self.answer(request["approval_id"],
                    {"approved_execpolicy_amendment": {"proposed_execpolicy_amendment": ["echo"]}})
        resolved, events = self.resolved_and_finished("unoffered")
        self.assertEqual(resolved["decision"], "abort")
        self.assert_refused(events[-1], ABORTED, FULL)

    def test_catch_all_prefix_is_not_offered(self):
        for n, prefix in enumerate((["git"], ["git", "push"], ["python3"], ["env", "FOO=1"], ["npm", "run"])):
            with self.subTest(prefix=prefix):
                request = self.ask("catch-all-%d" % n, prefix_rule=prefix)
                self.assertIsNone(request["proposed_execpolicy_amendment"])
                self.assertEqual(request["available_decisions"], ["approved", "approved_for_session", "abort"])
                self.answer(request["approval_id"], "abort")
                self.until_finished("catch-all-%d" % n)

    def test_second_answer_is_not_acknowledged(self):
        request = self.ask("twice")
        self.assertTrue(self.answer(request["approval_id"], "approved", "first"))
        self.assertFalse(self.answer(request["approval_id"], "denied", "second"))
        resolved, events = self.resolved_and_finished("twice")
        self.assertEqual(resolved["decision"], "approved")
        self.assertEqual(events[-1]["status"], "success")

    def test_unusable_answer_leaves_the_approval_pending(self):
        request = self.ask("unusable")
        for n, decision in enumerate(("approve", 5, None, {"approved_execpolicy_amendment": {}},
                                      {"approved_execpolicy_amendment": {"proposed_execpolicy_amendment": []}})):
            self.assertFalse(self.answer(request["approval_id"], decision, "bad-%d" % n))
        # Answered through call_id when approval_id is not a string.
        self.d.send({"id": "good", "method": "respond_exec_approval",
                     "params": {"approval_id": 5, "call_id": request["approval_id"], "decision": "approved"}})
        self.assertTrue(self.reply("good")["result"]["acknowledged"])
        resolved, events = self.resolved_and_finished("unusable")
        self.assertEqual(resolved["decision"], "approved")
        self.assertEqual(events[-1]["status"], "success")

    def test_nothing_approved_outlives_its_command(self):
        offer = {"approved_execpolicy_amendment": {"proposed_execpolicy_amendment": ["echo", "answered"]}}
        for n, decision in enumerate(("approved_for_session", offer)):
            with self.subTest(decision=decision):
                first = self.ask("again-%d-a" % n, prefix_rule=["echo", "answered"])
                self.answer(first["approval_id"], decision)
                self.until_finished("again-%d-a" % n)
                second = self.ask("again-%d-b" % n, prefix_rule=["echo", "answered"])
                self.assertEqual(second["request_kind"], "preflight")
                self.assertNotEqual(second["approval_id"], first["approval_id"])
                self.answer(second["approval_id"], "abort")
                self.until_finished("again-%d-b" % n)


class AbortTest(FlowCase):
    def test_cancel_while_an_approval_waits(self):
        victim = self.victim()
        self.start("rm -rf %s" % victim, "cancel-me", sandbox_mode=FULL)
        request = self.until_approval("cancel-me")[-1]
        self.d.send({"id": "c", "method": "cancel_command", "params": {"command_id": "cancel-me"}})
        self.assertEqual(self.reply("c")["result"], {"cancelled": True})
        events = self.until_finished("cancel-me")
        self.assertEqual([e["event"] for e in events], ["approval_resolved", "command_finished"])
        self.assertEqual(events[0]["decision"], "abort")
        self.assert_refused(events[1], ABORTED, FULL)
        self.assertFalse(self.answer(request["approval_id"], "approved"))
        self.assertTrue(os.path.exists(victim))

    def test_end_of_input_while_an_approval_waits(self):
        victim = self.victim()
        self.start("rm -rf %s" % victim, "eof", sandbox_mode=FULL)
        self.until_approval("eof")
        self.assertEqual(self.d.close(), 0)
        events = self.until_finished("eof")
        self.assertEqual([e["event"] for e in events], ["approval_resolved", "command_finished"])
        self.assertEqual(events[0]["decision"], "abort")
        self.assert_refused(events[1], ABORTED, FULL)
        self.assertTrue(os.path.exists(victim))


class OrderingTest(FlowCase):
    def test_events_of_one_approved_command(self):
        self.start("echo out; echo err >&2", "order", approval_policy="reject", sandbox_mode=FULL,
                   reject_config={"mcp_elicitations": True, "sandbox_approval": False},
                   sandbox_permissions="require_escalated")
        events = self.until_approval("order")
        self.assertEqual(events[0], {"event": "info",
                                     "message": "reject_config.mcp_elicitations is ignored for terminal commands"})
        # An override under "reject" is refused after the notice.
        self.assertEqual([e["event"] for e in events], ["info", "command_finished"])

        self.start("echo out; echo err >&2", "order2", approval_policy="reject", sandbox_mode=FULL,
                   reject_config={"mcp_elicitations": True}, prefix_rule=["echo"])
        events = self.until_finished("order2")
        self.assertEqual(events[0]["event"], "info")
        self.assertEqual(events[1]["event"], "command_started")
        self.assertEqual(events[-1]["event"], "command_finished")

    def test_preflight_then_attempt_then_finish(self):
        self.start("echo out; echo err >&2", "seq", approval_policy="untrusted", sandbox_mode=FULL)
        request = self.until_approval("seq")[-1]
        self.answer(request["approval_id"], "approved")
        events = self.until_finished("seq")
        names = [e["event"] for e in events]
        self.assertEqual(names[:2], ["approval_resolved", "command_started"])
        self.assertEqual(names[-1], "command_finished")
        self.assertEqual(set(names[2:-1]), {"output_delta"})
        self.assertEqual(daemon_e2e.output_of(events, "stdout"), "out\n")
        self.assertEqual(daemon_e2e.output_of(events, "stderr"), "err\n")

    def test_no_notice_outside_reject(self):
        self.start("echo hi", "quiet", sandbox_mode=FULL, reject_config={"mcp_elicitations": True})
        events = self.until_finished("quiet")
        self.assertNotIn("info", [e["event"] for e in events])

    def test_approval_ids_count_from_one(self):
        ids = []
        for cid in ("count-a", "count-b"):
            self.start("echo hi", cid, approval_policy="untrusted", sandbox_mode=FULL)
            request = self.until_approval(cid)[-1]
            ids.append(request["approval_id"])
            self.answer(request["approval_id"], "abort")
            self.until_finished(cid)
        self.assertRegex(ids[0], r"^approval-\d+-1$")
        self.assertRegex(ids[1], r"^approval-\d+-2$")


class EscalationTest(FlowCase):
    """A sandboxed write outside the writable roots is denied, then retried without the sandbox."""

    def setUp(self):
        super().setUp()
        # /tmp is writable in workspace-write mode: the targets must lie elsewhere.
        self.scratch = tempfile.mkdtemp(prefix="flow-e2e-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.writable = os.path.join(self.scratch, "writable")
        os.mkdir(self.writable)
        self.start("true", "probe", writable_roots=[self.writable])
        probe = self.until_finished("probe")[-1]
        if probe["structured_error"] == "sandbox_unavailable":
            self.skipTest("sandboxed runs are not available here: %s" % probe["error"])

    def denied_write(self, command_id):
        target = os.path.join(self.scratch, "outside")
        self.start("echo before; touch %s" % target, command_id, approval_policy="reject",
                   writable_roots=[self.writable])
        events = self.until_approval(command_id)
        request = events[-1]
        self.assertEqual(request["event"], "exec_approval_request", events)
        self.assertEqual([e["event"] for e in events], ["command_started", "exec_approval_request"])
        self.assertEqual(request["request_kind"], "escalation_retry")
        self.assertEqual(request["reason"],
                         "The sandbox blocked this command. Approving retries it without sandbox restrictions.")
        self.assertEqual(request["proposed_execpolicy_amendment"], ["echo", "before"])
        return request, target

    def test_approved_escalation_runs_again_with_full_access(self):
        request, target = self.denied_write("retry")
        self.assertTrue(self.answer(request["approval_id"], "approved"))
        events = self.until_finished("retry")
        started = [e for e in events if e["event"] == "command_started"]
        self.assertEqual([(e["attempt"], e["runtime_mode"]) for e in started], [(2, FULL)])
        self.assertEqual(daemon_e2e.output_of(events), "before\n")
        self.assertEqual(events[-1]["status"], "success")
        self.assertTrue(os.path.exists(target))

    def test_refused_escalation_sends_none_of_the_first_output(self):
        request, target = self.denied_write("no-retry")
        self.assertTrue(self.answer(request["approval_id"], "denied"))
        events = self.until_finished("no-retry")
        self.assertEqual([e["event"] for e in events], ["approval_resolved", "command_finished"])
        self.assert_refused(events[-1], USER_DENIAL, SANDBOXED)
        self.assertFalse(os.path.exists(target))

    def test_no_escalation_under_on_request(self):
        target = os.path.join(self.scratch, "outside")
        self.start("touch %s" % target, "plain", writable_roots=[self.writable])
        events = self.until_finished("plain")
        self.assertNotIn("exec_approval_request", [e["event"] for e in events])
        self.assertEqual(events[-1]["structured_error"], "sandbox_denied")


if __name__ == "__main__":
    daemon_e2e.DAEMON = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
