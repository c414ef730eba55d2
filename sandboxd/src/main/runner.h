#pragma once

#include <memory>

#include "main/daemon_state.h"
#include "main/run_params.h"

namespace sarvik::sandboxd {

// Held by one runner thread; releasing it lowers the active-runner count.
class RunningCommand {
 public:
  explicit RunningCommand(std::shared_ptr<DaemonState> state) : state_(std::move(state)) {}
  RunningCommand(RunningCommand&&) noexcept = default;
  ~RunningCommand() {
    if (state_) release_active_command(*state_);
  }

 private:
  std::shared_ptr<DaemonState> state_;
};

// Starts the command's runner thread (detached). Ends the daemon with status 101 when no
// thread can be made.
void spawn_command_runner(const std::shared_ptr<DaemonState>& state, RunCommandParams params);

}  // namespace sarvik::sandboxd
