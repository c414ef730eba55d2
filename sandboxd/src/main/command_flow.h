#pragma once

#include <functional>
#include <memory>
#include <string>

#include "main/command_attempt.h"
#include "main/daemon_state.h"
#include "main/run_params.h"

namespace sarvik::sandboxd {

using AttemptRunner = std::function<CommandAttemptResult(const std::shared_ptr<DaemonState>&, const AttemptRequest&)>;

// Carries one command from its request to its single command_finished event: decides with
// the execution policy, asks for approval where needed, runs it, and after a sandbox denial
// asks again and runs it without the sandbox where the approval policy allows that.
void run_command_flow(const std::shared_ptr<DaemonState>& state, const RunCommandParams& params);
// The same with the attempt step given (tests stand in for the sandbox with it).
void run_command_flow(const std::shared_ptr<DaemonState>& state, const RunCommandParams& params,
                      const AttemptRunner& run_attempt);

// "danger-full-access" and "read-only" as sent; any other text counts as "workspace-write".
std::string normalized_run_mode(const std::string& sandbox_mode);
// "reject", "never" and "untrusted" as sent; any other text counts as "on-request".
std::string normalized_approval_policy(const std::string& approval_policy);

}  // namespace sarvik::sandboxd
