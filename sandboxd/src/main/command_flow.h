#pragma once

#include <memory>
#include <string>

#include "main/command_attempt.h"
#include "main/daemon_state.h"
#include "main/run_params.h"

namespace sarvik::sandboxd {

// Carries one command from its request to its single command_finished event.
void run_command_flow(const std::shared_ptr<DaemonState>& state, const RunCommandParams& params);

// "danger-full-access" and "read-only" as sent; any other text counts as "workspace-write".
std::string normalized_run_mode(const std::string& sandbox_mode);
// "reject", "never" and "untrusted" as sent; any other text counts as "on-request".
std::string normalized_approval_policy(const std::string& approval_policy);

}  // namespace sarvik::sandboxd
