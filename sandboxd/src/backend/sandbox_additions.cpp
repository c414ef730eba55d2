/*
 * Turns a sandboxed launch request into the launcher's command line. The request's mode becomes a
 * base permission profile, and the user's existing secret locations are listed once per call. Both
 * the base profile and any extra permissions lose the grants that reach into those locations
 * before the sandbox manager builds the command. The daemon's own seatbelt rules are then appended
 * using the same secret list.
 */
#include "backend/sandbox_additions.h"

#include "backend/seatbelt_additions.h"
#include "backend/secret_paths.h"
#include "sarvik/path_uri/path_uri.h"
#include "sarvik/protocol/models.h"
#include "sarvik/sandboxing/manager.h"

namespace sarvik::sandboxd {
namespace {

using path_uri::PathUri;
using protocol::FileSystemAccessMode;
using protocol::FileSystemPath;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSandboxKind;
using protocol::PermissionProfile;
using protocol::SandboxPolicy;

// Only "read-only" picks the read-only policy; every other mode text, unknown ones included,
// becomes workspace-write with the request's writable roots.
SandboxPolicy legacy_policy(const SandboxLaunchRequest& request) {
  if (request.sandbox_mode == "read-only") {
    return SandboxPolicy{SandboxPolicy::ReadOnly{.network_access = request.network_access}};
  }
  SandboxPolicy::WorkspaceWrite policy;
  policy.writable_roots = request.writable_roots;
  policy.network_access = request.network_access;
  return SandboxPolicy{std::move(policy)};
}

// The profile with every secret location denied and no grant reopening one.
PermissionProfile with_secret_reads_denied(const PermissionProfile& profile,
                                           const std::vector<AbsolutePathBuf>& secrets,
                                           const AbsolutePathBuf& sandbox_policy_cwd) {
  auto runtime = profile.to_runtime_permissions();
  // With no secrets, or when the file system is not restricted, the profile comes back as it was,
  // with no deny entries added.
  if (secrets.empty() || runtime.file_system.kind != FileSystemSandboxKind::Restricted) return profile;
  runtime.file_system.entries =
      grants_confined_to_non_secret_paths(std::move(runtime.file_system.entries), secrets, sandbox_policy_cwd);
  // The deny entries follow the kept grants, one per secret location, each with no subpath.
  for (const auto& secret : secrets) {
    runtime.file_system.entries.push_back(
        FileSystemSandboxEntry{FileSystemPath::from(secret), FileSystemAccessMode::Deny, std::nullopt});
  }
  return PermissionProfile::from_runtime_permissions_with_enforcement(profile.enforcement(), runtime.file_system,
                                                                      runtime.network);
}

// The request's extra permissions in the shared form; a profile that does not read counts
// as absent.
std::optional<protocol::AdditionalPermissionProfile> additional_permissions(
    const AdditionalPermissionProfile* carried, const std::vector<AbsolutePathBuf>& secrets,
    const AbsolutePathBuf& sandbox_policy_cwd) {
  if (carried == nullptr) return std::nullopt;
  auto profile = protocol::AdditionalPermissionProfile::from_json(json::Value(carried->profile));
  if (!profile) return std::nullopt;
  // Only the file-system part is filtered, and only when some secret exists; every other part of
  // the profile passes through unchanged.
  if (profile->file_system && !secrets.empty()) {
    profile->file_system->entries =
        grants_confined_to_non_secret_paths(std::move(profile->file_system->entries), secrets, sandbox_policy_cwd);
  }
  return std::move(*profile);
}

}  // namespace

std::expected<PreparedSandboxExec, IoError> prepare_managed_sandbox_exec(const SandboxLaunchRequest& request) {
  const PermissionProfile base = PermissionProfile::from_legacy_sandbox_policy(legacy_policy(request));
  const auto& homes = secret_homes();
  // The browser-control folders are created before the secrets are listed. secret_read_deny_paths
  // keeps only paths that resolve, so a folder that did not exist yet would be left out of the
  // deny list.
  ensure_browser_control_socket_homes(homes);
  const std::vector<AbsolutePathBuf> secrets = secret_read_deny_paths(homes);

  sandboxing::SandboxTransformRequest transform{
      .program = request.program,
      .args = request.args,
      .cwd = PathUri::from_abs_path(request.cwd),
      .managed_network_context = std::nullopt,
      .additional_permissions =
          additional_permissions(request.additional_permissions, secrets, request.sandbox_policy_cwd),
      .env = request.env,
      .permission_profile = with_secret_reads_denied(base, secrets, request.sandbox_policy_cwd),
      .sandbox_policy_cwd = PathUri::from_abs_path(request.sandbox_policy_cwd),
      .environment_id = std::nullopt,
      .network_proxy = nullptr,
      .linux_sandbox_exe = std::nullopt,
      .enforce_managed_network = request.proxy != nullptr,
      .use_legacy_landlock = false,
      .carried_flag = false,
      .sandbox_type = sandboxing::SandboxType::MacosSeatbelt,
  };
  auto pending = sandboxing::SandboxManager{}.transform(std::move(transform));
  // A refusal from the manager is reported as unsupported; a child working folder that does not
  // convert to an absolute path is reported as invalid input.
  if (!pending) return std::unexpected(IoError{IoErrorKind::Unsupported, sandboxing::message(pending.error())});
  auto child_cwd = pending->cwd.to_abs_path();
  if (!child_cwd) return std::unexpected(IoError{IoErrorKind::InvalidInput, child_cwd.error().message});

  PreparedSandboxExec prepared{
      .command = std::move(pending->command),
      .cwd = std::move(*child_cwd),
      .arg0 = std::move(pending->argv0),
      .env = std::move(pending->env),
  };
  // The same secret list feeds both the profile's deny entries and the parameters of the daemon
  // rules, so both name the same resolved locations.
  add_daemon_sandbox_rules(prepared.command, ssh_agent_socket_from_env(), secrets);
  return prepared;
}

}  // namespace sarvik::sandboxd
