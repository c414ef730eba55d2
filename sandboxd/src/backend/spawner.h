#pragma once

#include <sys/types.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/run_params.h"
#include "sarvik/absolute_path/absolute_path.h"
#include "main/unique_fd.h"

namespace sarvik::sandboxd {

// Filled in by the managed-proxy and sandbox launch work; the host shell never reads them.
struct ManagedNetworkProxy;
struct ManagedNetworkSandboxContext;

enum class IoErrorKind { PermissionDenied, Unsupported, InvalidInput, Other };

// An I/O failure of the spawner: a kind and the text the user sees.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  friend bool operator==(const IoError&, const IoError&) = default;
};

IoError os_io_error(int errno_value);

// How a child was started.
struct BackendSelection {
  std::optional<std::string> reason;  // always absent from this spawner
  std::string runtime_mode;           // "danger-full-access", "read-only", "workspace-write"
  std::string backend;                // "host_shell", "macos_seatbelt_policy"
};

// A started child leading its own process group, with its output pipes.
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
};

struct SpawnRequest {
  std::string script;
  std::optional<std::string> cwd;
  std::optional<std::string> sandbox_policy_cwd;
  std::string sandbox_mode;
  bool network_access = true;
  std::map<std::string, std::string> env;
  const ManagedNetworkProxy* proxy = nullptr;
  const ManagedNetworkSandboxContext* sandbox_context = nullptr;
  const AdditionalPermissionProfile* additional_permissions = nullptr;
  std::vector<absolute_path::AbsolutePathBuf> writable_roots;
};

struct Spawned {
  SpawnedChild child;
  BackendSelection selection;
};

std::expected<Spawned, IoError> spawn_command(const SpawnRequest& request);
// The sandboxed branch of spawn_command.
std::expected<Spawned, IoError> spawn_macos_command(const SpawnRequest& request);

// First present of /bin/bash, /bin/zsh, else /bin/sh.
std::string select_shell();
std::string shell_script_with_options(std::string_view shell, std::string_view script);

// Why a nested sandbox-exec must not be used (the daemon itself runs sandboxed), if so.
std::optional<std::string> inherited_sandbox_reason();
// Where the sandbox launcher lives: beside this executable on Linux.
const std::string& sandbox_exec_path();
// The launcher's one-time probe, cached for the process.
bool can_apply_macos_seatbelt();

// The folder a sandboxed child runs in: the given text or the daemon's own folder, made
// absolute and lexically normal.
std::expected<absolute_path::AbsolutePathBuf, IoError> normalize_absolute_cwd(const std::optional<std::string>& cwd);

}  // namespace sarvik::sandboxd
