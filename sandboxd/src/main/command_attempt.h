#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/daemon_state.h"
#include "main/run_params.h"

namespace sarvik::sandboxd {

// One run of an admitted command.
struct AttemptRequest {
  std::string command_id;
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::string> sandbox_policy_cwd;
  std::optional<uint64_t> timeout_ms;
  std::string sandbox_mode;  // the attempt mode
  bool network_access = true;
  uint32_t attempt = 1;
  bool live_output = true;
  std::string approval_policy;  // for the network decider
  RejectConfig reject_config;
  bool managed_network = false;
  std::vector<NetworkPolicyAmendmentSelection> network_policy_rules;
  std::optional<AdditionalPermissionProfile> additional_permissions;
  std::vector<absolute_path::AbsolutePathBuf> writable_roots;
  bool env_ignore_default_excludes = false;
};

struct CommandAttemptResult {
  std::optional<int32_t> exit_code;
  std::string status;  // "success" or "error"
  std::optional<std::string> structured_error;
  std::optional<std::string> error;
  std::string runtime_mode;
  std::string backend;
  std::string stdout_text;  // retained tails
  std::string stderr_text;
};

CommandAttemptResult run_single_attempt(const std::shared_ptr<DaemonState>& state, const AttemptRequest& request);

// The daemon's own sandbox-denial test over a command's retained output.
bool is_likely_sandbox_denied(std::string_view stdout_text, std::string_view stderr_text);
// The ASCII letters (lowered) and digits of a text, in order.
std::string compact_ascii_alnum(std::string_view text);

}  // namespace sarvik::sandboxd
