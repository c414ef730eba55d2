#pragma once

// Turns a command and its permissions into the command that is actually started: under
// Seatbelt, under the Linux sandbox program, or unwrapped.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/path_uri/path_uri.h"
#include "sarvik/protocol/models.h"
#include "sarvik/sandboxing/network_proxy.h"
#include "sarvik/sandboxing/sandbox_type.h"

namespace sarvik::sandboxing {

struct SandboxTransformRequest {
  std::string program;  // operating-system bytes, not necessarily UTF-8
  std::vector<std::string> args;
  path_uri::PathUri cwd;
  // Given by a caller that has already prepared the proxy environment.
  std::optional<ManagedNetworkSandboxContext> managed_network_context;
  std::optional<protocol::AdditionalPermissionProfile> additional_permissions;
  EnvMap env;  // passed through unchanged
  protocol::PermissionProfile permission_profile;
  path_uri::PathUri sandbox_policy_cwd;  // the policy's entries resolve against it
  std::optional<std::string> environment_id;
  NetworkProxyHandle network_proxy;
  std::optional<std::string> linux_sandbox_exe;
  bool enforce_managed_network = false;
  bool use_legacy_landlock = false;
  bool carried_flag = false;
  SandboxType sandbox_type = SandboxType::None;
};

struct PendingSandboxedExecRequest {
  std::vector<std::string> command;  // program first
  path_uri::PathUri cwd;
  path_uri::PathUri sandbox_policy_cwd;
  std::optional<std::string> environment_id;
  std::optional<std::string> argv0;  // LinuxSandbox only
  protocol::PermissionProfile permission_profile;  // the profile that is enforced
  NetworkProxyHandle network_proxy;
  EnvMap env;
  SandboxType sandbox_type = SandboxType::None;
  bool carried_flag = false;
};

struct SandboxTransformError {
  enum class Kind {
    CommandCwdUri,                  // uri, detail: the I/O error
    SandboxPolicyCwdUri,            // uri, detail: the I/O error
    MissingLinuxSandboxExecutable,  // nothing
    LinuxSandboxArguments,          // detail: the profile JSON writer's text
    Tarnex,                         // detail
    EnvironmentNetworkProxy,        // detail
    Seatbelt,                       // detail
  };
  Kind kind;
  std::string uri;
  std::string detail;
  friend bool operator==(const SandboxTransformError&, const SandboxTransformError&) = default;
};

// "failed to prepare Seatbelt sandbox: {detail}" and the like.
std::string message(const SandboxTransformError& error);

class SandboxManager {
 public:
  // Writable roots below this folder may lead through symbolic links.
  std::optional<absolute_path::AbsolutePathBuf> trusted_symlinked_home;
  // Leaves the Seatbelt scratch folders and the /Applications read rule out.
  bool skip_platform_extras = false;
  // Puts "--inherit-pid-namespace" in front of the Linux sandbox program's arguments.
  bool inherit_pid_namespace = false;

  std::expected<PendingSandboxedExecRequest, SandboxTransformError> transform(
      SandboxTransformRequest request, const protocol::LocalHost& host = {}) const;
};

// The text itself when it is valid UTF-8, else its lossy form.
std::string os_string_to_command_component(std::string text);

}  // namespace sarvik::sandboxing
