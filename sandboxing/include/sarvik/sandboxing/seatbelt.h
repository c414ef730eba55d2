#pragma once

// The Seatbelt launch: a complete profile and the arguments that follow
// /usr/bin/sandbox-exec ("-p", the profile, "-DNAME=VALUE"..., "--", the command).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sarvik/protocol/file_system_policy.h"
#include "sarvik/sandboxing/network_proxy.h"
#include "sarvik/sandboxing/seatbelt_rules.h"

namespace sarvik::sandboxing {

inline constexpr std::string_view kMacosPathToSeatbeltExecutable = "/usr/bin/sandbox-exec";

struct SeatbeltCommandInputs {
  std::vector<std::string> command;  // placed after "--" unchanged
  const protocol::FileSystemSandboxPolicy& file_system_sandbox_policy;
  const AbsolutePathBuf& sandbox_policy_cwd;  // resolves relative and special entries
  std::vector<AbsolutePathBuf> extra_allowed_unix_sockets;
  const std::optional<ManagedNetworkSandboxContext>& managed_network_context;
  const std::optional<std::string>& environment_id;
  const NetworkProxyHandle& network_proxy;  // may be null
  bool network_enabled = false;
  // The command may reach the network only through the managed proxy.
  bool enforce_managed_network = false;
};

struct SeatbeltCommandError {
  enum class Kind {
    Seatbelt,                 // building the profile failed
    EnvironmentNetworkProxy,  // the proxy could not prepare the named environment
  };
  Kind kind;
  std::string message;
  friend bool operator==(const SeatbeltCommandError&, const SeatbeltCommandError&) = default;
};

// `skip_platform_extras` leaves out the scratch folders and the /Applications read rule;
// writable roots under `trusted_symlinked_home` may lead through symbolic links.
std::expected<std::vector<std::string>, SeatbeltCommandError>
create_seatbelt_command_args_with_profile(
    SeatbeltCommandInputs inputs, bool skip_platform_extras,
    const std::optional<AbsolutePathBuf>& trusted_symlinked_home,
    const protocol::LocalHost& host = {});

// The network facts of a profile, from the prepared context when there is one, else from
// the running proxy.
std::expected<ProxyPolicyInputs, SeatbeltCommandError> proxy_policy_inputs(
    const std::optional<ManagedNetworkSandboxContext>& managed_network_context,
    const NetworkProxyHandle& network_proxy, const std::optional<std::string>& environment_id,
    const std::vector<AbsolutePathBuf>& extra_allowed_unix_sockets,
    const absolute_path::FileSystem& fs = absolute_path::real_file_system());

// The loopback ports named by the proxy URL variables, ascending, without duplicates.
std::vector<uint16_t> proxy_loopback_ports_from_env(const EnvMap& env);

// The metadata names kept read-only directly below a writable root: the root's own, then
// each of ".git", ".agents", ".sarvik", ".aws" that the policy does not let the command write.
std::vector<std::string> protected_metadata_names_for_writable_root(
    const protocol::FileSystemSandboxPolicy& policy, const protocol::WritableRoot& root,
    const AbsolutePathBuf& cwd, const protocol::LocalHost& host = {});

std::vector<std::pair<std::string, AbsolutePathBuf>> unix_socket_dir_params(
    const std::vector<UnixSocketPathParam>& sockets);

// --- scratch folders (/private/tmp, /private/var/tmp) for policies with platform defaults

struct ScratchAccessRoots {
  std::vector<SeatbeltAccessRoot> readable;
  std::vector<protocol::WritableRoot> writable;
};
// Readable and writable scratch folders, inside which everything the policy keeps
// read-only or unreadable elsewhere stays excluded.
std::expected<ScratchAccessRoots, SeatbeltCommandError> scratch_access_roots(
    const protocol::FileSystemSandboxPolicy& policy, const AbsolutePathBuf& cwd,
    const std::vector<protocol::WritableRoot>& writable_roots,
    const protocol::LocalHost& host = {});

// --- the daemon socket folder

// Rules that keep sandboxed commands from reading, writing or connecting into the per-user
// daemon socket folder, and from unlinking any folder above it.
std::expected<std::string, SeatbeltCommandError> protection_policy(std::string_view folder);

}  // namespace sarvik::sandboxing
