/*
 * Tests the decision layer of run_command: the execution-policy glue that classifies prefix rules,
 * gives fallback decisions for unmatched commands and proposes amendments, the approval helpers
 * that build request events and map answers to runtime decisions, and the whole command flow.
 * FlowTest runs run_command_flow on its own thread with a scripted attempt function, reads the
 * events it writes to a pipe one line at a time, and answers its approval requests through
 * resolve_pending_approval, so each test plays the client while the flow believes it is running
 * real commands.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "main/command_flow.h"
#include "main/exec_approval.h"
#include "main/execpolicy_glue.h"

namespace sarvik::sandboxd {
namespace {

using execpolicy::Decision;

// ---- Execution-policy glue ----

TEST(ExecpolicyGlue, CatchAllPrefixRules) {
  // Judged per the cases: interpreters, package runners, shells, env, sudo and git with some
  // subcommands or options count as catch-all, as do script words that read standard input.
  struct Case {
    Argv prefix;
    bool catch_all;
  };
  const Case cases[] = {
      {{"node"}, true},
      {{"ruby", "-e"}, true},
      {{"npm", "run"}, true},
      {{"npx"}, true},
      {{"uv", "run", "node"}, true},
      {{"bash", "-lc"}, true},
      {{"env", "FOO=1", "ls"}, true},
      {{"sudo", "ls"}, true},
      {{"git"}, true},
      {{"git", "push"}, true},
      {{"git", "-C", "dir"}, true},
      {{"RUBY3"}, true},
      {{"/usr/local/bin/Python3.11"}, true},
      {{"PYTHON.EXE", "-m"}, true},
      {{"npm", "run-script"}, true},
      {{"uv", "tool"}, true},
      {{"ruby", "/dev/stdin"}, true},
      {{"node", "-"}, true},
      {{"npm", "run", "/dev/fd/0"}, true},
      {{"node", "server.js"}, false},
      {{"npm", "run", "build"}, false},
      {{"uv", "run", "pytest"}, false},
      {{"npm", "run-script", "build"}, false},
      {{"uv", "tool", "run", "ruff"}, false},
      {{"git", "status"}, false},
      {{"git", "commit"}, false},
      {{"git", "PUSH"}, false},  // subcommands compare case-sensitively
      {{"git", ""}, false},
      {{"ls"}, false},
      {{"3.11"}, false},  // nothing left of the name
      {{"python", "script.py"}, false},
      {{"python", "env"}, true},  // the script word is judged as a program of its own
  };
  // The trace prints the prefix so a failing case names itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.prefix));
    EXPECT_EQ(is_catch_all_prefix_rule(c.prefix), c.catch_all);
  }
}

// Cases cover "never", "on-request", "untrusted", "reject" and an unknown policy across the three
// sandbox modes, with and without escalation, for one harmless and one dangerous command.
TEST(ExecpolicyGlue, FallbackDecisionTable) {
  const Argv harmless{"ls", "-la"};
  const Argv dangerous{"rm", "-rf", "/tmp/x"};
  struct Case {
    const Argv* argv;
    std::string_view policy;
    std::string_view mode;
    bool escalated;
    Decision want;
  };
  // "never" forbids the dangerous command under workspace-write but allows it with full access;
  // "untrusted" and "reject" prompt even for ls; an unknown policy falls through to Allow for ls.
  const Case cases[] = {
      {&dangerous, "never", "workspace-write", false, Decision::Forbidden},
      {&dangerous, "never", "danger-full-access", false, Decision::Allow},
      {&dangerous, "on-request", "danger-full-access", false, Decision::Prompt},
      {&dangerous, "untrusted", "read-only", true, Decision::Prompt},
      {&dangerous, "reject", "workspace-write", false, Decision::Prompt},
      {&harmless, "untrusted", "danger-full-access", false, Decision::Prompt},
      {&harmless, "on-request", "danger-full-access", true, Decision::Allow},
      {&harmless, "reject", "workspace-write", true, Decision::Prompt},
      {&harmless, "on-request", "read-only", false, Decision::Allow},
      {&harmless, "never", "workspace-write", true, Decision::Allow},
      {&harmless, "something", "workspace-write", true, Decision::Allow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", (*c.argv)[0], c.policy, c.mode, c.escalated));
    EXPECT_EQ(render_unmatched_execpolicy_decision(c.policy, c.mode, c.escalated, *c.argv), c.want);
  }
}

// A plain "&&" script splits into its separate argument vectors, while a script with command
// substitution stays as its single wrapper vector.
TEST(ExecpolicyGlue, ScriptsSplitIntoPlainCommandsOnlyWhenPlain) {
  EXPECT_EQ(commands_for_execpolicy(shell_wrapped_command("/bin/zsh", "ls -la && cat README.md")),
            (std::vector<Argv>{{"ls", "-la"}, {"cat", "README.md"}}));
  const Argv substituted = shell_wrapped_command("/bin/zsh", "echo $(rm -rf /)");
  EXPECT_EQ(commands_for_execpolicy(substituted), std::vector<Argv>{substituted});

  // Evaluated whole, a substitution is judged on the wrapper vector, not on what it hides.
  const FallbackInputs never{"never", "workspace-write", false};
  // The split gives ls and rm -rf; rm's Forbidden under "never" outweighs the Allow of ls.
  EXPECT_EQ(evaluate_command_text(execpolicy::Policy::empty(), "ls && rm -rf /tmp/x", never), Decision::Forbidden);
  EXPECT_EQ(evaluate_command_text(execpolicy::Policy::empty(), "ls && echo hi", never), Decision::Allow);
}

// A proposal is offered only when the prefix, made an allow rule, would allow every plain command
// of the script.
TEST(ExecpolicyGlue, PreflightProposal) {
  const FallbackInputs untrusted{"untrusted", "workspace-write", false};
  // Every plain command must be allowed once the prefix is an allow rule.
  EXPECT_EQ(proposed_prefix_amendment("echo a && echo b", Argv{"echo"}, untrusted), Argv{"echo"});
  // ls is not covered by the echo rule, so nothing is proposed.
  EXPECT_EQ(proposed_prefix_amendment("echo a && ls", Argv{"echo"}, untrusted), std::nullopt);
  // git push is a catch-all prefix per the table above, so it is never proposed.
  EXPECT_EQ(proposed_prefix_amendment("git push", Argv{"git", "push"}, untrusted), std::nullopt);
  // Without a suggested prefix there is nothing to propose.
  EXPECT_EQ(proposed_prefix_amendment("echo a", std::nullopt, untrusted), std::nullopt);
  // A matching allow rule does not outweigh a dangerous command elsewhere in the script.
  EXPECT_EQ(proposed_prefix_amendment("echo a; rm -rf /tmp/x", Argv{"echo"}, untrusted), std::nullopt);
  // /bin/echo finds the rule of echo by its base name.
  EXPECT_EQ(proposed_prefix_amendment("/bin/echo a", Argv{"echo"}, untrusted), Argv{"echo"});
}

// The retry proposal uses the script, policy, mode, permission override and an optional suggested
// prefix.
TEST(ExecpolicyGlue, RetryProposal) {
  // Under "reject" a harmless script is allowed, so its first command is proposed whole.
  EXPECT_EQ(derive_retry_execpolicy_amendment("touch a b; ls x", "reject", "workspace-write",
                                              SandboxPermissions::UseDefault, std::nullopt),
            (Argv{"touch", "a", "b"}));
  // A given prefix that covers every command is proposed instead.
  EXPECT_EQ(derive_retry_execpolicy_amendment("touch a b; touch c", "reject", "workspace-write",
                                              SandboxPermissions::UseDefault, Argv{"touch"}),
            Argv{"touch"});
  // A catch-all prefix falls back to the first command.
  EXPECT_EQ(derive_retry_execpolicy_amendment("env A=1 ls", "reject", "workspace-write",
                                              SandboxPermissions::UseDefault, Argv{"env"}),
            (Argv{"env", "A=1", "ls"}));
  // Under "untrusted" every harmless command prompts, so nothing is proposed.
  EXPECT_EQ(derive_retry_execpolicy_amendment("touch a", "untrusted", "workspace-write",
                                              SandboxPermissions::UseDefault, Argv{"touch"}),
            std::nullopt);
  // An override sets the escalation flag: harmless commands then prompt as well.
  EXPECT_EQ(derive_retry_execpolicy_amendment("touch a", "reject", "workspace-write",
                                              SandboxPermissions::WithAdditionalPermissions, std::nullopt),
            std::nullopt);
  // With no output given, the denial reason has a fixed text whose length the test pins.
  EXPECT_EQ(build_denial_reason_from_output().size(), 84u);
}

// ---- Approval helpers ----

TEST(ExecApproval, StripJsonNullFields) {
  // Null members go from objects at any depth, nulls inside arrays stay, and objects left empty
  // stay as {}.
  auto value = json::parse(R"({"a":null,"b":{"c":null,"d":[null,{"e":null}]},"f":{}})");
  ASSERT_TRUE(value);
  strip_json_null_fields(*value);
  EXPECT_EQ(json::write(*value), R"({"b":{"d":[null,{}]},"f":{}})");
}

// Maps each kind of approval answer to Run, Deny or Abort.
TEST(ExecApproval, RuntimeDecisions) {
  const auto rule = [](NetworkRuleAction action) {
    return network_policy_amendment_selection("example.com", NetworkProtocol::Http, action);
  };
  struct Case {
    ApprovalResponse response;
    RuntimeDecision want;
  };
  // A network amendment runs only when its rule allows; a deny rule, a missing rule or an unknown
  // decision all deny.
  const Case cases[] = {
      {{"approved", std::nullopt, std::nullopt}, RuntimeDecision::Run},
      {{"approved_for_session", std::nullopt, std::nullopt}, RuntimeDecision::Run},
      {{"approved_execpolicy_amendment", Argv{"ls"}, std::nullopt}, RuntimeDecision::Run},
      {{"network_policy_amendment", std::nullopt, rule(NetworkRuleAction::Allow)}, RuntimeDecision::Run},
      {{"network_policy_amendment", std::nullopt, rule(NetworkRuleAction::Deny)}, RuntimeDecision::Deny},
      {{"network_policy_amendment", std::nullopt, std::nullopt}, RuntimeDecision::Deny},
      {{"abort", std::nullopt, std::nullopt}, RuntimeDecision::Abort},
      {{"denied", std::nullopt, std::nullopt}, RuntimeDecision::Deny},
      {{"other", std::nullopt, std::nullopt}, RuntimeDecision::Deny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response.decision);
    EXPECT_EQ(approval_runtime_decision(c.response), c.want);
  }
}

// A network_retry request for an HTTPS CONNECT to a capitalised host, with an execpolicy amendment
// and no cwd.
TEST(ExecApproval, NetworkApprovalEvent) {
  ExecApprovalRequest request{.command_id = "cmd",
                              .cwd = std::nullopt,
                              .command = {"network-access", "https://Example.com:443"},
                              .reason = "Example.com is not in the allowed_domains",
                              .request_kind = "network_retry",
                              .proposed_execpolicy_amendment = Argv{"ignored"},
                              .network_context = NetworkApprovalContext{"Example.com", NetworkProtocol::HttpsConnect},
                              .additional_permissions = nullptr};
  const json::Value event = exec_approval_request_event("approval-1-1", request);
  const std::string allow = R"({"action":"allow","host":"Example.com","protocol":"https"})";
  const std::string deny = R"({"action":"deny","host":"Example.com","protocol":"https"})";
  // The available decisions offer only the allow rule as a choice, between the session approval
  // and abort.
  EXPECT_EQ(json::write(*event.find("available_decisions")),
            R"(["approved","approved_for_session",{"network_policy_amendment":{"network_policy_amendment":)" + allow +
                R"(}},"abort"])");
  // Both the allow and the deny rule are proposed, each with protocol "https".
  EXPECT_EQ(json::write(*event.find("proposed_network_policy_amendments")), "[" + allow + "," + deny + "]");
  EXPECT_EQ(json::write(*event.find("network_approval_context")), R"({"host":"Example.com","protocol":"https"})");
  // The execpolicy amendment still appears on a network request.
  EXPECT_EQ(json::write(*event.find("proposed_execpolicy_amendment")), "[\"ignored\"]");
  // A missing cwd is written as ".".
  EXPECT_EQ(*event.find("cwd")->as_string(), ".");
}

// ---- The flow, with the attempt played by the test ----

class FlowTest : public ::testing::Test {
 protected:
  // Unlike DaemonStateTest the pipe blocks; next_event polls before reading, so a missing event
  // fails after 10 s instead of hanging.
  void SetUp() override {
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    state_ = std::make_shared<DaemonState>(nullptr, pipe_[1]);
  }
  void TearDown() override {
    // Joins a flow still running when a test failed early.
    if (runner_.joinable()) runner_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  // Runs the flow on its own thread; each attempt takes the next scripted result.
  void start(RunCommandParams params, std::vector<CommandAttemptResult> results) {
    // runner_ must already be joined (attempts() does it) before the next start, because assigning
    // to a joinable std::thread calls std::terminate.
    results_ = std::move(results);
    {
      std::lock_guard lock(mutex_);
      attempts_.clear();
    }
    runner_ = std::thread([this, params = std::move(params)] {
      // The third argument stands in for the real attempt: it records each AttemptRequest and
      // returns the scripted result.
      run_command_flow(state_, params, [this](const std::shared_ptr<DaemonState>&, const AttemptRequest& request) {
        std::lock_guard lock(mutex_);
        attempts_.push_back(request);
        // at() throws when the flow makes more attempts than were scripted, so an extra attempt
        // cannot pass unnoticed.
        return results_.at(attempts_.size() - 1);
      });
    });
  }

  // Returns the next complete line as parsed JSON, keeping any partial line in buffer_ for the
  // next call.
  json::Value next_event() {
    while (true) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        auto value = json::parse(std::string_view(buffer_).substr(0, newline));
        buffer_.erase(0, newline + 1);
        EXPECT_TRUE(value);
        return value ? *value : json::Value();
      }
      pollfd fd{pipe_[0], POLLIN, 0};
      // Ten seconds without data records a failure and yields an empty value instead of blocking
      // the test.
      if (::poll(&fd, 1, 10000) <= 0) {
        ADD_FAILURE() << "no event within 10 s";
        return json::Value();
      }
      char chunk[4096];
      const ssize_t n = ::read(pipe_[0], chunk, sizeof chunk);
      // End of file or a read error gives an empty value.
      if (n <= 0) return json::Value();
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Missing members read "<absent>", strings come unquoted, and other values as JSON, so null
  // reads "null" and 3 reads "3".
  static std::string text(const json::Value& event, std::string_view member) {
    const json::Value* value = event.find(member);
    if (value == nullptr) return "<absent>";
    if (const std::string* s = value->as_string()) return *s;
    return json::write(*value);
  }

  // The ASSERT ends only this helper on a wrong event; the approval id comes from the request
  // itself.
  void answer(const json::Value& request, std::string decision) {
    ASSERT_EQ(text(request, "event"), "exec_approval_request");
    EXPECT_TRUE(resolve_pending_approval(*state_, text(request, "approval_id"),
                                         ApprovalResponse{std::move(decision), std::nullopt, std::nullopt}));
  }

  // Blocks until the flow finishes, so the list is final and a following start is allowed.
  std::vector<AttemptRequest> attempts() {
    runner_.join();
    std::lock_guard lock(mutex_);
    return attempts_;
  }

  // Network is off but managed network is required, so tests can see the retry switch network on.
  static RunCommandParams reject_params() {
    RunCommandParams params;
    params.command_id = "cmd";
    params.command = "touch /read-only/file";
    params.approval_policy = "reject";
    params.sandbox_mode = "workspace-write";
    params.network_access = false;
    // A fresh RunCommandParams is otherwise default: no sandbox_approval rejection and
    // SandboxPermissions::UseDefault.
    params.managed_network_required = true;
    return params;
  }

  // Exit 1 marked sandbox_denied, with output that must never reach the client once the flow
  // escalates.
  static CommandAttemptResult denied() {
    return CommandAttemptResult{1,
                                "error",
                                "sandbox_denied",
                                "Command failed with exit code 1",
                                "workspace-write",
                                "macos_seatbelt_policy",
                                "held back\n",
                                "touch: Read-only file system\n"};
  }
  // Fields in order: exit code, status, structured error, error, runtime mode, backend, stdout,
  // stderr.
  static CommandAttemptResult succeeded(std::string stdout_text, std::string stderr_text) {
    return CommandAttemptResult{0, "success", std::nullopt, std::nullopt, "danger-full-access", "host_shell",
                                std::move(stdout_text), std::move(stderr_text)};
  }

  int pipe_[2];
  std::shared_ptr<DaemonState> state_;
  std::thread runner_;
  std::string buffer_;
  std::mutex mutex_;
  std::vector<AttemptRequest> attempts_;  // guarded by mutex_
  std::vector<CommandAttemptResult> results_;
};

// Under "reject" without sandbox_approval rejection, a denied first attempt leads to an
// escalation_retry request that proposes the whole command as its amendment.
TEST_F(FlowTest, SandboxDenialIsRetriedWithFullAccessOnceApproved) {
  start(reject_params(), {denied(), succeeded("second\n", "")});
  const json::Value request = next_event();
  EXPECT_EQ(text(request, "request_kind"), "escalation_retry");
  EXPECT_EQ(text(request, "reason"),
            "The sandbox blocked this command. Approving retries it without sandbox restrictions.");
  EXPECT_EQ(text(request, "proposed_execpolicy_amendment"), R"(["touch","/read-only/file"])");
  answer(request, "approved");
  // Each answer is confirmed with an approval_resolved event before the flow continues.
  EXPECT_EQ(text(next_event(), "event"), "approval_resolved");
  // Attempt 1's output never appears: the next event is the finish of attempt 2.
  const json::Value finished = next_event();
  EXPECT_EQ(text(finished, "event"), "command_finished");
  EXPECT_EQ(text(finished, "status"), "success");
  EXPECT_EQ(text(finished, "runtime_mode"), "danger-full-access");

  // Attempt 1 holds its output back until the flow knows whether a retry will follow; attempt 2
  // streams live.
  const auto runs = attempts();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].attempt, 1u);
  EXPECT_FALSE(runs[0].live_output);
  EXPECT_EQ(runs[0].sandbox_mode, "workspace-write");
  EXPECT_FALSE(runs[0].network_access);
  EXPECT_EQ(runs[1].attempt, 2u);
  EXPECT_TRUE(runs[1].live_output);
  // The escalated retry runs with full access and network on, keeps managed network, and carries
  // no extra permission profile.
  EXPECT_EQ(runs[1].sandbox_mode, "danger-full-access");
  EXPECT_TRUE(runs[1].network_access);
  EXPECT_TRUE(runs[1].managed_network);
  EXPECT_FALSE(runs[1].additional_permissions);
}

// A refused or aborted escalation makes no second attempt, and attempt 1's held-back output is
// dropped.
TEST_F(FlowTest, RefusedEscalationDiscardsTheHeldBackOutput) {
  for (std::string_view decision : {"denied", "abort"}) {
    SCOPED_TRACE(decision);
    start(reject_params(), {denied()});
    answer(next_event(), std::string(decision));
    EXPECT_EQ(text(next_event(), "event"), "approval_resolved");
    const json::Value finished = next_event();
    EXPECT_EQ(text(finished, "event"), "command_finished");
    // Each refusal gets its own structured error; the finish reports backend "none" and attempt
    // 1's sandbox mode.
    EXPECT_EQ(text(finished, "structured_error"), decision == "denied" ? "approval_denied" : "approval_aborted");
    EXPECT_EQ(text(finished, "backend"), "none");
    EXPECT_EQ(text(finished, "runtime_mode"), "workspace-write");
    EXPECT_EQ(attempts().size(), 1u);
  }
}

// A failure that is not a sandbox denial has no retry, so the held-back stdout and then stderr are
// sent as output events before the finish.
TEST_F(FlowTest, HeldBackOutputFollowsAnAttemptThatWasNotDenied) {
  CommandAttemptResult failed = succeeded("out\n", "err\n");
  failed.status = "error";
  failed.structured_error = "command_exit_nonzero";
  failed.exit_code = 3;
  start(reject_params(), {failed});
  const json::Value out = next_event();
  EXPECT_EQ(text(out, "stream"), "stdout");
  EXPECT_EQ(text(out, "data"), "out\n");
  const json::Value err = next_event();
  EXPECT_EQ(text(err, "stream"), "stderr");
  EXPECT_EQ(text(err, "data"), "err\n");
  const json::Value finished = next_event();
  EXPECT_EQ(text(finished, "structured_error"), "command_exit_nonzero");
  // The exit code, read through text(), is the number written as JSON.
  EXPECT_EQ(text(finished, "exit_code"), "3");
  EXPECT_EQ(attempts().size(), 1u);
}

// An empty held-back stream sends no output event at all; attempts() joins the runner before
// TearDown.
TEST_F(FlowTest, EmptyHeldBackStreamsSendNothing) {
  start(reject_params(), {succeeded("", "only err")});
  EXPECT_EQ(text(next_event(), "stream"), "stderr");
  EXPECT_EQ(text(next_event(), "event"), "command_finished");
  attempts();
}

// None of these cases may escalate: "on-request", "never", and "reject" with sandbox approvals
// rejected.
TEST_F(FlowTest, NoEscalationWithoutARetryPolicy) {
  struct Case {
    std::string policy;
    bool sandbox_approval;
    std::string mode;
  };
  const Case cases[] = {{"on-request", false, "workspace-write"},
                        {"never", false, "workspace-write"},
                        {"reject", true, "workspace-write"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    RunCommandParams params = reject_params();
    params.approval_policy = c.policy;
    params.reject_config.sandbox_approval = c.sandbox_approval;
    start(params, {denied()});
    const json::Value finished = next_event();
    EXPECT_EQ(text(finished, "event"), "command_finished");
    EXPECT_EQ(text(finished, "structured_error"), "sandbox_denied");
    const auto runs = attempts();
    ASSERT_EQ(runs.size(), 1u);
    // Without a possible retry there is nothing to hold back, so the only attempt streams its
    // output live.
    EXPECT_TRUE(runs[0].live_output);
  }
}

// "untrusted" prompts before the first attempt and again once it is denied.
TEST_F(FlowTest, UntrustedAsksBeforeAndAfterTheSandboxDenial) {
  RunCommandParams params = reject_params();
  params.approval_policy = "untrusted";
  start(params, {denied(), succeeded("", "")});
  const json::Value preflight = next_event();
  EXPECT_EQ(text(preflight, "request_kind"), "preflight");
  answer(preflight, "approved");
  EXPECT_EQ(text(next_event(), "event"), "approval_resolved");
  const json::Value escalation = next_event();
  EXPECT_EQ(text(escalation, "request_kind"), "escalation_retry");
  // Under "untrusted" the retry proposes no amendment, as in the RetryProposal test, and text()
  // shows that as "null".
  EXPECT_EQ(text(escalation, "proposed_execpolicy_amendment"), "null");
  answer(escalation, "approved_for_session");
  EXPECT_EQ(text(next_event(), "event"), "approval_resolved");
  EXPECT_EQ(text(next_event(), "event"), "command_finished");
  EXPECT_EQ(attempts().size(), 2u);
}

// Overrides prompt before the single attempt even under "on-request" and decide its sandbox mode
// and network.
TEST_F(FlowTest, OverridesShapeTheFirstAttempt) {
  RunCommandParams params = reject_params();
  params.approval_policy = "on-request";
  params.sandbox_permissions = SandboxPermissions::RequireEscalated;
  start(params, {succeeded("", "")});
  answer(next_event(), "approved");
  // Skips the approval_resolved event.
  next_event();
  EXPECT_EQ(text(next_event(), "event"), "command_finished");
  auto runs = attempts();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sandbox_mode, "danger-full-access");
  // RequireEscalated runs with full access and without managed network.
  EXPECT_FALSE(runs[0].managed_network);
  EXPECT_TRUE(runs[0].live_output);

  // WithAdditionalPermissions keeps the sandbox and managed network and passes the profile to the
  // attempt.
  params.sandbox_permissions = SandboxPermissions::WithAdditionalPermissions;
  params.additional_permissions = AdditionalPermissionProfile{json::Object{{"network", nullptr}}};
  start(params, {succeeded("", "")});
  const json::Value request = next_event();
  // The request shows the profile with its null network member stripped.
  EXPECT_EQ(text(request, "additional_permissions"), "{}");
  answer(request, "approved");
  next_event();
  next_event();
  runs = attempts();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sandbox_mode, "workspace-write");
  EXPECT_TRUE(runs[0].managed_network);
  EXPECT_TRUE(runs[0].additional_permissions);
}

// Approvals are refused after the drain, yet the request event is still sent before the refusal.
TEST_F(FlowTest, ApprovalRefusedAtRegistrationAfterShutdown) {
  stop_running_commands(*state_);
  RunCommandParams params = reject_params();
  params.approval_policy = "untrusted";
  start(params, {});
  EXPECT_EQ(text(next_event(), "event"), "exec_approval_request");
  const json::Value resolved = next_event();
  // The refusal is reported as an abort, the command ends as approval_aborted, and no attempt
  // runs, so the empty script is never read.
  EXPECT_EQ(text(resolved, "decision"), "abort");
  EXPECT_EQ(text(next_event(), "structured_error"), "approval_aborted");
  EXPECT_TRUE(attempts().empty());
}

// request_exec_approval is called directly; a network amendment answer is kept only when its host
// and protocol match the offered context, while other mismatched answers turn into "abort" and
// "denied" passes through.
TEST_F(FlowTest, NetworkAmendmentAnswersAreCheckedAgainstTheOffer) {
  const auto rule = [](std::string host, NetworkProtocol protocol) {
    return network_policy_amendment_selection(std::move(host), protocol, NetworkRuleAction::Deny);
  };
  struct Case {
    ApprovalResponse answer;
    std::string want;
  };
  // A deny rule is accepted as well, since the deny amendment was proposed too.
  const Case cases[] = {
      // Answers arrive with their host lowercased; the offer's capitals still match.
      {{"network_policy_amendment", std::nullopt, rule("example.com", NetworkProtocol::Socks5Tcp)},
       "network_policy_amendment"},
      {{"network_policy_amendment", std::nullopt, rule("example.org", NetworkProtocol::Socks5Tcp)}, "abort"},
      {{"network_policy_amendment", std::nullopt, rule("example.com", NetworkProtocol::Http)}, "abort"},
      {{"approved_execpolicy_amendment", Argv{"curl"}, std::nullopt}, "abort"},
      {{"denied", std::nullopt, std::nullopt}, "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.decision);
    ApprovalResponse got;
    // The request blocks until answered, so it waits on its own thread while the test reads the
    // request from the pipe.
    std::thread waiter([&] {
      got = request_exec_approval(
          state_, ExecApprovalRequest{.command_id = "cmd",
                                      .cwd = "/work",
                                      .command = {"network-access", "socks5-tcp://Example.COM:1080"},
                                      .reason = "Example.COM is not in the allowed_domains",
                                      .request_kind = "network_retry",
                                      .proposed_execpolicy_amendment = Argv{"curl"},
                                      .network_context =
                                          NetworkApprovalContext{"Example.COM", NetworkProtocol::Socks5Tcp},
                                      .additional_permissions = nullptr});
    });
    const json::Value request = next_event();
    // Resolution succeeds even for answers later turned into "abort"; the waiter received the
    // answer and judges it.
    EXPECT_TRUE(resolve_pending_approval(*state_, text(request, "approval_id"), c.answer));
    const json::Value resolved = next_event();
    waiter.join();
    EXPECT_EQ(got.decision, c.want);
    // The resolved event repeats the kept rule, with the lowercased host and protocol
    // "socks5_tcp".
    if (c.want == "network_policy_amendment") {
      EXPECT_EQ(text(resolved, "decision"),
                R"({"network_policy_amendment":{"network_policy_amendment":{"action":"deny","host":"example.com","protocol":"socks5_tcp"}}})");
    } else {
      EXPECT_EQ(text(resolved, "decision"), c.want);
    }
  }
}

}  // namespace
}  // namespace sarvik::sandboxd
