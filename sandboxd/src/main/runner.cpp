/*
 * Starts each run_command on a detached thread: the active-runner count is raised under its mutex
 * first, and a RunningCommand guard moved into the thread lowers it once run_command_flow returns.
 */
#include "main/runner.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "main/command_flow.h"

namespace sarvik::sandboxd {

void spawn_command_runner(const std::shared_ptr<DaemonState>& state, RunCommandParams params) {
  {
    std::lock_guard lock(state->active_commands_mutex);
    ++state->active_commands;
  }
  RunningCommand guard(state);
  try {
    std::thread([state, params = std::move(params), guard = std::move(guard)]() mutable {
      run_command_flow(state, params);
      { RunningCommand release = std::move(guard); }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::_Exit(101);
  }
}

}  // namespace sarvik::sandboxd
