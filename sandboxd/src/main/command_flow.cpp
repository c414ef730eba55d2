#include "main/command_flow.h"

namespace sarvik::sandboxd {
namespace {

// The decision step. Every command is admitted for now; approvals and the escalation retry
// take this place.
AttemptRequest admitted_attempt(const RunCommandParams& params) {
  const std::string run_mode = normalized_run_mode(params.sandbox_mode);
  const bool escalated = params.sandbox_permissions == SandboxPermissions::RequireEscalated;
  return AttemptRequest{
      .command_id = params.command_id,
      .command = params.command,
      .cwd = params.cwd,
      .sandbox_policy_cwd = params.sandbox_policy_cwd,
      .timeout_ms = params.timeout_ms,
      .sandbox_mode = escalated ? "danger-full-access" : run_mode,
      .network_access = params.network_access,
      .attempt = 1,
      .live_output = true,
      .approval_policy = normalized_approval_policy(params.approval_policy),
      .reject_config = params.reject_config,
      .managed_network = params.managed_network_required && !escalated,
      .network_policy_rules = params.network_policy_rules,
      .additional_permissions = params.sandbox_permissions == SandboxPermissions::WithAdditionalPermissions
                                    ? params.additional_permissions
                                    : std::nullopt,
      .writable_roots = params.writable_roots,
      .env_ignore_default_excludes = params.env_ignore_default_excludes,
  };
}

}  // namespace

std::string normalized_run_mode(const std::string& sandbox_mode) {
  if (sandbox_mode == "danger-full-access" || sandbox_mode == "read-only") return sandbox_mode;
  return "workspace-write";
}

std::string normalized_approval_policy(const std::string& approval_policy) {
  if (approval_policy == "reject" || approval_policy == "never" || approval_policy == "untrusted") {
    return approval_policy;
  }
  return "on-request";
}

void run_command_flow(const std::shared_ptr<DaemonState>& state, const RunCommandParams& params) {
  const CommandAttemptResult result = run_single_attempt(state, admitted_attempt(params));
  const auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  emit_command_finished(*state, params.command_id, result.exit_code, result.status, opt(result.structured_error),
                        opt(result.error), result.runtime_mode, result.backend);
}

}  // namespace sarvik::sandboxd
