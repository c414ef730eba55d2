#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/spawner.h"

namespace sarvik::sandboxd {

// What the sandboxed branch of the spawner hands over to be turned into a launch.
struct SandboxLaunchRequest {
  std::string program;
  std::vector<std::string> args;
  absolute_path::AbsolutePathBuf cwd;
  absolute_path::AbsolutePathBuf sandbox_policy_cwd;
  std::string sandbox_mode;
  bool network_access = true;
  std::map<std::string, std::string> env;
  const ManagedNetworkProxy* proxy = nullptr;
  const ManagedNetworkSandboxContext* sandbox_context = nullptr;
  const AdditionalPermissionProfile* additional_permissions = nullptr;
  std::vector<absolute_path::AbsolutePathBuf> writable_roots;
};

struct PreparedSandboxExec {
  std::vector<std::string> command;  // the launcher first
  absolute_path::AbsolutePathBuf cwd;
  std::optional<std::string> arg0;
  std::map<std::string, std::string> env;
};

// The sandbox launcher's command line for the request's mode, with the user's secret
// locations denied and the daemon's own rules added.
std::expected<PreparedSandboxExec, IoError> prepare_managed_sandbox_exec(const SandboxLaunchRequest& request);

}  // namespace sarvik::sandboxd
