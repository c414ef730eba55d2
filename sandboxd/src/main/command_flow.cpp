/*
 * Decides whether and how a requested command runs. A Flow fixes the normalized mode and approval
 * policy, admit() either refuses or asks the application for preflight approval, and the first
 * attempt goes through an injectable runner. Under policies that allow it, a first attempt that
 * looks sandbox-denied leads to an escalation-retry approval and then a second attempt at full
 * access. Each path ends with one command-finished event.
 */
#include "main/command_flow.h"

#include <fmt/format.h>

#include "main/exec_approval.h"
#include "main/execpolicy_glue.h"
#include "sarvik/text/utf8.h"

namespace sarvik::sandboxd {
namespace {

using execpolicy::Decision;

constexpr std::string_view kFullAccess = "danger-full-access";

struct Refusal {
  std::string_view structured_error;
  std::string message;
};

Refusal denied_by_user() { return {"approval_denied", "Command execution denied by user"}; }
Refusal aborted_by_user() { return {"approval_aborted", "Command execution aborted by user"}; }
Refusal denied_by_approval_policy() { return {"approval_denied", "Command execution denied by approval policy"}; }

// Everything fixed before the first decision.
struct Flow {
  // Flow holds references, so it must not outlive the run_command_flow call that builds it.
  const std::shared_ptr<DaemonState>& state;
  const RunCommandParams& params;
  const AttemptRunner& run_attempt;
  std::string run_mode;
  std::string policy;
  RejectConfig reject;  // all false unless the policy is "reject"
  std::optional<Argv> prefix_rule;
  bool retry_on_denial = false;

  bool escalated() const { return params.sandbox_permissions != SandboxPermissions::UseDefault; }
  const AdditionalPermissionProfile* shown_permissions() const {
    return params.additional_permissions ? &*params.additional_permissions : nullptr;
  }
};

Flow make_flow(const std::shared_ptr<DaemonState>& state, const RunCommandParams& params,
               const AttemptRunner& run_attempt) {
  Flow flow{.state = state,
            .params = params,
            .run_attempt = run_attempt,
            .run_mode = normalized_run_mode(params.sandbox_mode),
            .policy = normalized_approval_policy(params.approval_policy),
            .reject = {},
            .prefix_rule = std::nullopt,
            .retry_on_denial = false};
  if (flow.policy == "reject") flow.reject = params.reject_config;
  if (params.prefix_rule && !params.prefix_rule->empty()) flow.prefix_rule = params.prefix_rule;
  // Retrying needs a sandboxed first attempt. Example: workspace-write under untrusted with
  // default permissions retries. On-request never retries, and neither does reject with
  // sandbox_approval set, which refuses prompts instead.
  flow.retry_on_denial = flow.run_mode != kFullAccess &&
                         params.sandbox_permissions != SandboxPermissions::RequireEscalated &&
                         (flow.policy == "untrusted" || (flow.policy == "reject" && !flow.reject.sandbox_approval));
  return flow;
}

// Refusals carry no exit code and report backend none, since no child was started.
void finish_refused(const Flow& flow, const Refusal& refusal) {
  emit_command_finished(*flow.state, flow.params.command_id, std::nullopt, "error", refusal.structured_error,
                        refusal.message, flow.run_mode, "none");
}

// The lambda passes the optional strings on as views into result, which stays alive for the whole
// emit call.
void finish_with(const Flow& flow, const CommandAttemptResult& result) {
  const auto view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  emit_command_finished(*flow.state, flow.params.command_id, result.exit_code, result.status,
                        view(result.structured_error), view(result.error), result.runtime_mode, result.backend);
}

// The order matters: the additional-permissions case ignores any justification, a justification
// beats the command text, and a blank command gets a generic question.
std::string escalation_reason(const RunCommandParams& params) {
  if (params.sandbox_permissions == SandboxPermissions::WithAdditionalPermissions) return "Command requires approval";
  if (params.justification) return std::string(text::trim(*params.justification));
  if (text::trim(params.command).empty()) return "Run command with elevated permissions?";
  return fmt::format("Run '{}' with elevated permissions so it can continue?", params.command);
}

// Asks the application; none when the command may go on, else the refusal to finish with.
std::optional<Refusal> ask(const Flow& flow, std::string reason, std::string_view kind,
                           std::optional<Argv> proposed_prefix) {
  const ApprovalResponse response = request_exec_approval(
      flow.state, ExecApprovalRequest{
                      .command_id = flow.params.command_id,
                      .cwd = flow.params.cwd,
                      .command = approval_command_for_shell_command(flow.params.command),
                      .reason = std::move(reason),
                      .request_kind = std::string(kind),
                      .proposed_execpolicy_amendment = std::move(proposed_prefix),
                      .network_context = std::nullopt,
                      .additional_permissions = flow.shown_permissions(),
                  });
  // Abort leaves the switch and falls through to the abort refusal below.
  switch (approval_runtime_decision(response)) {
    case RuntimeDecision::Run:
      return std::nullopt;
    case RuntimeDecision::Deny:
      return denied_by_user();
    case RuntimeDecision::Abort:
      break;
  }
  return aborted_by_user();
}

std::optional<Refusal> preflight(const Flow& flow, std::string reason) {
  const FallbackInputs inputs{flow.policy, flow.run_mode, flow.escalated()};
  return ask(flow, std::move(reason), "preflight", proposed_prefix_amendment(flow.params.command, flow.prefix_rule, inputs));
}

// Refusal, or none once the command may run (after a preflight approval where one is needed).
std::optional<Refusal> admit(const Flow& flow) {
  const RunCommandParams& params = flow.params;
  // Escalated requests skip the exec policy check and always need preflight approval, which only
  // the on-request policy may ask for.
  if (flow.escalated()) {
    if (flow.policy != "on-request") {
      return Refusal{"approval_denied",
                     fmt::format("approval policy is {}; reject command \u2014 you cannot ask for sandbox permission "
                                 "overrides if the approval policy is {}",
                                 flow.policy, flow.policy)};
    }
    if (params.sandbox_permissions == SandboxPermissions::WithAdditionalPermissions && !params.additional_permissions) {
      return Refusal{"approval_denied",
                     "Command requested additional sandbox permissions without an additional_permissions profile"};
    }
    return preflight(flow, escalation_reason(params));
  }

  // Under reject with rules set, supplying a prefix rule is refused outright, before any
  // evaluation.
  if (flow.policy == "reject" && flow.prefix_rule && flow.reject.rules) {
    return Refusal{"approval_denied", "Command execution denied by reject policy"};
  }
  // Evaluated against an empty policy, so the decision comes from the fallback inputs alone;
  // escalation is passed as false because escalated requests returned above.
  const Decision decision = evaluate_command_text(execpolicy::Policy::empty(), params.command,
                                                  FallbackInputs{flow.policy, flow.run_mode, false});
  switch (decision) {
    case Decision::Allow:
      return std::nullopt;
    case Decision::Forbidden:
      return denied_by_approval_policy();
    case Decision::Prompt:
      break;
  }
  // A prompt cannot be asked under never, or under reject with sandbox_approval, so it becomes a
  // refusal.
  if (flow.policy == "never" || flow.reject.sandbox_approval) return denied_by_approval_policy();
  return preflight(flow, "Command requires approval");
}

// RequireEscalated runs at full access from the start and without the managed proxy. Additional
// permissions travel only with a WithAdditionalPermissions request. Live output is off whenever a
// retry is possible.
AttemptRequest first_attempt(const Flow& flow) {
  const RunCommandParams& params = flow.params;
  const bool require_escalated = params.sandbox_permissions == SandboxPermissions::RequireEscalated;
  return AttemptRequest{
      .command_id = params.command_id,
      .command = params.command,
      .cwd = params.cwd,
      .sandbox_policy_cwd = params.sandbox_policy_cwd,
      .timeout_ms = params.timeout_ms,
      .sandbox_mode = require_escalated ? std::string(kFullAccess) : flow.run_mode,
      .network_access = params.network_access,
      .attempt = 1,
      .live_output = !flow.retry_on_denial,
      .approval_policy = flow.policy,
      .reject_config = params.reject_config,
      .managed_network = params.managed_network_required && !require_escalated,
      .network_policy_rules = params.network_policy_rules,
      .additional_permissions = params.sandbox_permissions == SandboxPermissions::WithAdditionalPermissions
                                    ? params.additional_permissions
                                    : std::nullopt,
      .writable_roots = params.writable_roots,
      .env_ignore_default_excludes = params.env_ignore_default_excludes,
  };
}

// Only reached when the first attempt ran with live output off. Its retained output then goes out
// as one delta per stream, so the client still sees it when no retry follows.
void send_held_back_output(const Flow& flow, const CommandAttemptResult& result) {
  if (!result.stdout_text.empty()) emit_output_delta(*flow.state, flow.params.command_id, "stdout", result.stdout_text);
  if (!result.stderr_text.empty()) emit_output_delta(*flow.state, flow.params.command_id, "stderr", result.stderr_text);
}

bool is_sandbox_denial(const CommandAttemptResult& result) {
  return result.status == "error" && result.structured_error == "sandbox_denied";
}

}  // namespace

// Unknown or empty modes fall to workspace-write; "" and "workspace_write" both give
// "workspace-write".
std::string normalized_run_mode(const std::string& sandbox_mode) {
  if (sandbox_mode == "danger-full-access" || sandbox_mode == "read-only") return sandbox_mode;
  return "workspace-write";
}

// Any other value, including an empty one, means on-request.
std::string normalized_approval_policy(const std::string& approval_policy) {
  if (approval_policy == "reject" || approval_policy == "never" || approval_policy == "untrusted") {
    return approval_policy;
  }
  return "on-request";
}

void run_command_flow(const std::shared_ptr<DaemonState>& state, const RunCommandParams& params) {
  run_command_flow(state, params, run_single_attempt);
}

// The attempt runner is a parameter; the two-argument overload passes run_single_attempt.
void run_command_flow(const std::shared_ptr<DaemonState>& state, const RunCommandParams& params,
                      const AttemptRunner& run_attempt) {
  const Flow flow = make_flow(state, params, run_attempt);
  // Informational only; the flow carries on with the notice sent.
  if (flow.policy == "reject" && flow.reject.mcp_elicitations) {
    emit_json_value(*state, json::Object{{"event", "info"},
                                         {"message", "reject_config.mcp_elicitations is ignored for terminal commands"}});
  }
  if (auto refusal = admit(flow)) return finish_refused(flow, *refusal);

  AttemptRequest attempt = first_attempt(flow);
  const CommandAttemptResult first = run_attempt(state, attempt);
  // Without retry the first attempt already streamed live, so its result is final as it stands.
  if (!flow.retry_on_denial) return finish_with(flow, first);
  if (!is_sandbox_denial(first)) {
    send_held_back_output(flow, first);
    return finish_with(flow, first);
  }

  // The denied attempt's output is never sent: the retry or the refusal replaces it.
  auto proposed = derive_retry_execpolicy_amendment(params.command, flow.policy, flow.run_mode,
                                                    params.sandbox_permissions, flow.prefix_rule);
  // The user must approve again before anything runs unsandboxed; a deny or an abort ends the
  // command with that refusal.
  if (auto refusal = ask(flow, std::string(build_denial_reason_from_output()), "escalation_retry", std::move(proposed))) {
    return finish_refused(flow, *refusal);
  }
  // The retry drops the sandbox, forces network on, clears additional permissions and streams
  // live, since no further retry follows. It keeps the same command id, cwd and timeout.
  attempt.sandbox_mode = kFullAccess;
  attempt.network_access = true;
  attempt.attempt = 2;
  attempt.live_output = true;
  attempt.additional_permissions = std::nullopt;
  finish_with(flow, run_attempt(state, attempt));
}

}  // namespace sarvik::sandboxd
