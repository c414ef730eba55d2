/*
 * Assembles the argument list for a Seatbelt launch: one profile after -p, then one -DNAME=path
 * per parameter, then "--" and the command words. Each helper returns profile text together with
 * the named params that text references through (param "..."), so the generated read, write,
 * ancestor and socket rules name paths rather than embedding them, and every referenced name must
 * get a definition. create_seatbelt_command_args_with_profile collects the parts in a fixed order
 * and merges their params. Network rules come from proxy_policy_inputs, which uses a managed
 * context first, then a proxy handle's environment, then only the extra socket list. Any
 * normalization or lookup failure stops the build with a SeatbeltCommandError.
 */
#include "sarvik/sandboxing/seatbelt.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "sarvik/sandboxing/seatbelt_policies.h"
#include "sarvik/text/utf8.h"
#include "sarvik/uds/daemon_directory.h"
#include "sarvik/url/url.h"

namespace sarvik::sandboxing {
namespace {

using protocol::FileSystemSandboxPolicy;
using protocol::WritableRoot;
using Kind = SeatbeltCommandError::Kind;

// Prepended by read_part only when the read section has text, so an empty read policy contributes
// nothing.
constexpr std::string_view kReadOnlyComment = "; allow read-only file operations\n";
// Appended when networking is fully open, and in restricted mode only when local binding or at
// least one loopback port is granted.
constexpr std::string_view kTrustEvaluationAgent =
    "(allow mach-lookup (global-name \"com.apple.TrustEvaluationAgent\"))\n";

// Wraps plain-string failures from path normalization and rule building in an error of the
// Seatbelt kind.
std::unexpected<SeatbeltCommandError> seatbelt_error(std::string message) {
  return std::unexpected(SeatbeltCommandError{Kind::Seatbelt, std::move(message)});
}

// ASCII-only case fold: std::ranges::equal returns false on different lengths, so "LocalHost"
// matches "localhost" while "localhost." does not; bytes outside A-Z are compared unchanged.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Strips one pair of brackets, as a URL host like "[::1]" carries them, then lets inet_pton
// decide; text that does not parse as an IPv6 address gives false.
bool is_ipv6_loopback(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  in6_addr address{};
  // The std::string copy supplies the terminating NUL that inet_pton needs and a string_view does
  // not guarantee.
  if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&address);
}

std::optional<uint16_t> loopback_proxy_port(std::string_view value) {
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  std::string candidate(trimmed);
  // A value without "://", such as "localhost:3128", is given an http scheme before parsing, so
  // without a port it defaults to 80.
  if (candidate.find("://") == std::string::npos) candidate = "http://" + candidate;
  auto parsed = url::Url::parse(candidate);
  if (!parsed) return std::nullopt;
  auto host = parsed->host_str();
  if (!host || host->empty()) return std::nullopt;
  if (!ascii_iequals(*host, "localhost") && *host != "127.0.0.1" && !is_ipv6_loopback(*host)) {
    return std::nullopt;
  }
  if (auto port = parsed->port()) return *port;
  // The scheme is lowered here so that, for example, "HTTPS" still maps to 443.
  std::string scheme = parsed->scheme();
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme == "https") return 443;
  if (scheme == "socks5" || scheme == "socks5h" || scheme == "socks4" || scheme == "socks4a") {
    return 1080;
  }
  // http and every unrecognized scheme default to 80.
  return 80;
}

// Keeps the normalized form of each extra socket path in input order and drops entries
// normalize_path_for_sandbox rejects, such as relative ones.
std::vector<AbsolutePathBuf> normalized_extra_sockets(const std::vector<AbsolutePathBuf>& extra,
                                                      const absolute_path::FileSystem& fs) {
  std::vector<AbsolutePathBuf> normalized;
  for (const AbsolutePathBuf& path : extra) {
    if (auto n = normalize_path_for_sandbox(path.str(), fs)) normalized.push_back(std::move(*n));
  }
  return normalized;
}

// allow_all wins over both lists. Otherwise allowlist entries are normalized (rejected ones are
// logged and skipped by from_allowlist) and the extras follow; duplicates remain here and are
// merged later by unix_socket_path_params.
UnixDomainSocketPolicy socket_policy(bool allow_all, const std::vector<std::string>& allowlist,
                                     const std::vector<AbsolutePathBuf>& extra,
                                     const absolute_path::FileSystem& fs) {
  if (allow_all) return {UnixDomainSocketPolicy::AllowAll{}};
  auto paths = UnixDomainSocketPolicy::from_allowlist(allowlist, fs);
  paths.insert(paths.end(), extra.begin(), extra.end());
  return {std::move(paths)};
}

// Produces one of three network sections: nothing when networking is off and no restriction
// applies, leaving it to the base policy's deny default; full inbound and outbound access when
// networking is on and unrestricted; otherwise a restricted section with no general IP access,
// only loopback binding, listed localhost ports and socket paths. For example, networking off with
// one allowed socket path yields the socket rules plus kNetworkPolicy and no IP rule.
std::string network_part(const ProxyPolicyInputs& inputs, bool network_enabled,
                         bool enforce_managed_network) {
  const auto& sockets = inputs.unix_domain_socket_policy.value;
  // The || short-circuits, so std::get is reached only when allows_all() is false.
  const bool sockets_requested =
      inputs.unix_domain_socket_policy.allows_all() ||
      !std::get<UnixDomainSocketPolicy::Restricted>(sockets).empty();
  std::string socket_block;
  // unix_socket_policy returns an empty string when no socket is allowed, and then no header
  // comment is emitted either.
  if (std::string rules = unix_socket_policy(inputs); !rules.empty()) {
    socket_block = "; allow unix domain sockets for local IPC\n" + rules;
  }

  // Any proxy configuration, loopback port or managed-network enforcement forces the restricted
  // form even with networking on, so no blanket outbound rule is emitted; socket requests force it
  // only with networking off.
  const bool restricted = !inputs.loopback_ports.empty() || inputs.has_proxy_config ||
                          enforce_managed_network || (sockets_requested && !network_enabled);
  if (!restricted) {
    if (!network_enabled) return "";
    return "(allow network-outbound)\n(allow network-inbound)\n" + socket_block +
           std::string(seatbelt_network_policy()) + std::string(kTrustEvaluationAgent);
  }

  std::string part;
  if (inputs.allow_local_binding) {
    part +=
        "; allow local binding and loopback traffic\n"
        "(allow network-bind (local ip \"*:*\"))\n"
        "(allow network-inbound (local ip \"localhost:*\"))\n"
        "(allow network-outbound (remote ip \"localhost:*\"))\n";
  }
  // One outbound rule per port; ports taken from a proxy environment arrive sorted and unique,
  // while managed-context ports are used as given.
  for (uint16_t port : inputs.loopback_ports) {
    part += fmt::format("(allow network-outbound (remote ip \"localhost:{}\"))\n", port);
  }
  // A socket-only restricted section gets no trust-agent lookup.
  if (inputs.allow_local_binding || !inputs.loopback_ports.empty()) part += kTrustEvaluationAgent;
  part += socket_block;
  // kNetworkPolicy is part of every non-empty network section.
  part += seatbelt_network_policy();
  return part;
}

// Every folder from a writable root down to the parent of one of its read-only subpaths:
// unlinking any of them would remove the protected subpath with it.
std::expected<SeatbeltParams, SeatbeltCommandError> protected_ancestor_params(
    const std::vector<WritableRoot>& writable_roots, const absolute_path::FileSystem& fs) {
  // std::set merges folders shared by several subpaths and fixes their order, which decides the
  // PROTECTED_ANCESTOR_n numbering.
  std::set<AbsolutePathBuf> ancestors;
  auto walk = [&](const AbsolutePathBuf& subpath, const AbsolutePathBuf& root) {
    // Climbs from the subpath's parent and stops at the first folder that no longer starts with
    // root, or when parent() runs out above "/".
    for (auto folder = subpath.parent(); folder && folder->starts_with(root);
         folder = folder->parent()) {
      ancestors.insert(*folder);
    }
  };
  for (const WritableRoot& writable : writable_roots) {
    // The root is compared in normalized form when one can be found, and as given otherwise.
    const AbsolutePathBuf root =
        normalize_path_for_sandbox(writable.root.str(), fs).value_or(writable.root);
    for (const AbsolutePathBuf& subpath : writable.read_only_subpaths) {
      // Each subpath is walked in its alias-normalized spelling and, when different, its fully
      // resolved spelling too, so ancestors are covered under both; an alias failure aborts the
      // whole build.
      auto aliased = normalize_top_level_alias_for_sandbox(subpath, fs);
      if (!aliased) return seatbelt_error(aliased.error());
      walk(*aliased, root);
      auto resolved = normalize_path_for_sandbox(aliased->str(), fs);
      if (resolved && *resolved != *aliased) walk(*resolved, root);
    }
  }
  SeatbeltParams params;
  for (const AbsolutePathBuf& ancestor : ancestors) {
    // Names are numbered in set order, PROTECTED_ANCESTOR_0, _1 and so on; the caller turns each
    // into an unlink denial and a -D definition.
    params.emplace_back(fmt::format("PROTECTED_ANCESTOR_{}", params.size()), ancestor);
  }
  return params;
}

// A profile fragment and the params it names; they must travel together, or the profile would
// reference undefined params.
struct Part {
  std::string text;
  SeatbeltParams params;
};

// Full-disk write with nothing unreadable becomes one regex rule over every absolute path and no
// params. Full-disk write with unreadable roots becomes a single "/" root excluding them.
// Otherwise each writable root excludes its read-only subpaths and protected metadata names, and
// only in this case is the trusted folder passed on to relax the symlink check.
std::expected<Part, SeatbeltCommandError> write_part(
    const FileSystemSandboxPolicy& policy, const AbsolutePathBuf& cwd,
    const std::vector<AbsolutePathBuf>& unreadable, const std::vector<WritableRoot>& writable,
    const std::optional<AbsolutePathBuf>& trusted, const protocol::LocalHost& host) {
  std::vector<SeatbeltAccessRoot> roots;
  std::optional<AbsolutePathBuf> trusted_folder;
  if (policy.has_full_disk_write_access()) {
    // This shortcut bypasses build_seatbelt_access_policy, so no root unlink denial is emitted.
    if (unreadable.empty()) return Part{"(allow file-write* (regex #\"^/\"))", {}};
    roots.push_back({root_absolute_path(), unreadable, {}});
  } else {
    trusted_folder = trusted;
    for (const WritableRoot& root : writable) {
      roots.push_back({root.root, root.read_only_subpaths,
                       protected_metadata_names_for_writable_root(policy, root, cwd, host)});
    }
  }
  auto built = build_seatbelt_access_policy(SeatbeltAccess::Write, std::move(roots),
                                            trusted_folder, *host.fs);
  if (!built) return seatbelt_error(built.error());
  return Part{std::move(built->text), std::move(built->params)};
}

// Mirrors write_part for reading: full-disk read is a bare allow, or a "/" root excluding the
// unreadable roots; otherwise each readable root excludes only the unreadable roots beneath it,
// and the scratch readable roots are appended as they are.
std::expected<Part, SeatbeltCommandError> read_part(
    const FileSystemSandboxPolicy& policy, const AbsolutePathBuf& cwd,
    const std::vector<AbsolutePathBuf>& unreadable,
    const std::vector<SeatbeltAccessRoot>& scratch_readable, const protocol::LocalHost& host) {
  std::vector<SeatbeltAccessRoot> roots;
  if (policy.has_full_disk_read_access()) {
    if (unreadable.empty()) {
      return Part{std::string(kReadOnlyComment) + "(allow file-read*)", {}};
    }
    roots.push_back({root_absolute_path(), unreadable, {}});
  } else {
    for (const AbsolutePathBuf& readable : policy.get_readable_roots_with_cwd(cwd.str(), host)) {
      SeatbeltAccessRoot root{readable, {}, {}};
      for (const AbsolutePathBuf& denied : unreadable) {
        // Only denials beneath this readable root matter to it; e.g. /home/u/secret is excluded
        // from /home/u but ignored for /opt.
        if (denied.starts_with(readable)) root.excluded_subpaths.push_back(denied);
      }
      roots.push_back(std::move(root));
    }
    roots.insert(roots.end(), scratch_readable.begin(), scratch_readable.end());
  }
  auto built =
      build_seatbelt_access_policy(SeatbeltAccess::Read, std::move(roots), std::nullopt, *host.fs);
  if (!built) return seatbelt_error(built.error());
  // An empty built text yields an empty Part, without the comment line.
  if (built->text.empty()) return Part{};
  return Part{std::string(kReadOnlyComment) + built->text, std::move(built->params)};
}

}  // namespace

// Checks each key of kProxyUrlEnvKeys; the std::set drops repeats and sorts ascending, so two keys
// both naming a localhost proxy on port 8080 contribute a single 8080.
std::vector<uint16_t> proxy_loopback_ports_from_env(const EnvMap& env) {
  std::set<uint16_t> ports;
  for (std::string_view name : kProxyUrlEnvKeys) {
    auto value = proxy_url_env_value(env, name);
    if (!value) continue;
    if (auto port = loopback_proxy_port(*value)) ports.insert(*port);
  }
  return {ports.begin(), ports.end()};
}

// A managed context takes priority and sets has_proxy_config, which makes network_part
// restrictive. A proxy handle is applied to a fresh local environment map only to learn its
// loopback ports and whether proxy variables were set. With neither, only the extra sockets are
// allowed. Extra sockets are normalized once up front and included in every branch.
std::expected<ProxyPolicyInputs, SeatbeltCommandError> proxy_policy_inputs(
    const std::optional<ManagedNetworkSandboxContext>& context, const NetworkProxyHandle& proxy,
    const std::optional<std::string>& environment_id,
    const std::vector<AbsolutePathBuf>& extra_allowed_unix_sockets,
    const absolute_path::FileSystem& fs) {
  const auto extra = normalized_extra_sockets(extra_allowed_unix_sockets, fs);
  ProxyPolicyInputs inputs;
  if (context) {
    inputs.loopback_ports = context->loopback_ports;
    inputs.allow_local_binding = context->allow_local_binding;
    inputs.has_proxy_config = true;
    inputs.unix_domain_socket_policy = socket_policy(
        context->dangerously_allow_all_unix_sockets, context->allow_unix_sockets, extra, fs);
    return inputs;
  }
  if (proxy) {
    inputs.unix_domain_socket_policy = socket_policy(
        proxy->dangerously_allow_all_unix_sockets(), *proxy->allow_unix_sockets(), extra, fs);
    EnvMap env;
    // A failure to apply the proxy is reported with the EnvironmentNetworkProxy kind, not the
    // Seatbelt kind.
    if (auto applied = proxy->apply_to_env_for_optional_environment(env, environment_id);
        !applied) {
      return std::unexpected(
          SeatbeltCommandError{Kind::EnvironmentNetworkProxy, applied.error().message()});
    }
    inputs.loopback_ports = proxy_loopback_ports_from_env(env);
    inputs.has_proxy_config = has_proxy_url_env_vars(env);
    inputs.allow_local_binding = proxy->allow_local_binding();
    return inputs;
  }
  inputs.unix_domain_socket_policy = {extra};
  return inputs;
}

// Starts from the root's own protected names and appends, in kProtectedMetadataNames order, each
// listed name not already present that the policy would not let the command write when resolved
// under this root; a name the policy makes writable stays writable.
std::vector<std::string> protected_metadata_names_for_writable_root(
    const FileSystemSandboxPolicy& policy, const WritableRoot& root, const AbsolutePathBuf& cwd,
    const protocol::LocalHost& host) {
  std::vector<std::string> names = root.protected_metadata_names;
  for (std::string_view name : protocol::kProtectedMetadataNames) {
    if (std::ranges::find(names, name) != names.end()) continue;
    const AbsolutePathBuf candidate =
        AbsolutePathBuf::resolve_path_against_base(name, root.root.str(), *host.fs);
    if (!policy.can_write_local_path_with_cwd(candidate.str(), cwd.str(), host)) {
      names.emplace_back(name);
    }
  }
  return names;
}

// Uses the same UNIX_SOCKET_PATH_n names and indices as unix_socket_policy, so every socket rule's
// param gets its path defined.
SeatbeltParams unix_socket_dir_params(const std::vector<UnixSocketPathParam>& sockets) {
  SeatbeltParams params;
  for (const UnixSocketPathParam& socket : sockets) {
    params.emplace_back(fmt::format("UNIX_SOCKET_PATH_{}", socket.index), socket.path);
  }
  return params;
}

// Scratch roots must join the writable list before ancestors and write rules are derived from it.
// The profile lists base, read, write and network allowances, then extra platform allowances, then
// denials. Params are collected in read, write, ancestor, socket order, and their distinct
// prefixes keep names from colliding.
std::expected<std::vector<std::string>, SeatbeltCommandError>
create_seatbelt_command_args_with_profile(SeatbeltCommandInputs inputs, bool skip_platform_extras,
                                          const std::optional<AbsolutePathBuf>& trusted_symlinked_home,
                                          const protocol::LocalHost& host) {
  const FileSystemSandboxPolicy& policy = inputs.file_system_sandbox_policy;
  const AbsolutePathBuf& cwd = inputs.sandbox_policy_cwd;
  const absolute_path::FileSystem& fs = *host.fs;

  // Computed once so that the ancestor, write and read steps all see the same roots.
  const auto unreadable = policy.get_unreadable_roots_with_cwd(cwd.str(), host);
  auto writable = policy.get_writable_roots_with_cwd_preserving_mutable_paths(cwd.str(), host);
  const bool platform_defaults = policy.include_platform_defaults();

  std::vector<SeatbeltAccessRoot> scratch_readable;
  // Scratch roots are added only with platform defaults on and extras not skipped.
  if (platform_defaults && !skip_platform_extras) {
    auto scratch = scratch_access_roots(policy, cwd, writable, host);
    if (!scratch) return std::unexpected(scratch.error());
    writable.insert(writable.end(), scratch->writable.begin(), scratch->writable.end());
    scratch_readable = std::move(scratch->readable);
  }

  std::optional<AbsolutePathBuf> trusted;
  // The trusted home is only alias-normalized here; effective_root also checks its fully
  // normalized form.
  if (trusted_symlinked_home) {
    auto normalized = normalize_top_level_alias_for_sandbox(*trusted_symlinked_home, fs);
    if (!normalized) return seatbelt_error(normalized.error());
    trusted = std::move(*normalized);
  }

  auto ancestor_params = protected_ancestor_params(writable, fs);
  if (!ancestor_params) return std::unexpected(ancestor_params.error());
  auto write = write_part(policy, cwd, unreadable, writable, trusted, host);
  if (!write) return std::unexpected(write.error());
  auto read = read_part(policy, cwd, unreadable, scratch_readable, host);
  if (!read) return std::unexpected(read.error());
  auto network = proxy_policy_inputs(inputs.managed_network_context, inputs.network_proxy,
                                     inputs.environment_id, inputs.extra_allowed_unix_sockets, fs);
  if (!network) return std::unexpected(network.error());

  std::vector<std::string> glob_rules;
  for (const std::string& glob : policy.get_unreadable_globs_with_cwd(cwd.str(), host)) {
    auto rules = unreadable_glob_rules(glob, fs);
    glob_rules.insert(glob_rules.end(), rules.begin(), rules.end());
  }

  const bool full_write = policy.has_full_disk_write_access();
  std::vector<std::string> parts{
      std::string(seatbelt_base_policy()), read->text, write->text,
      network_part(*network, inputs.network_enabled, inputs.enforce_managed_network)};
  // Preferences IPC is granted only together with full-disk read.
  if (policy.has_full_disk_read_access()) parts.emplace_back(seatbelt_preferences_ipc_policy());
  if (platform_defaults) {
    parts.emplace_back(seatbelt_platform_defaults_policy());
    // The /Applications read grant is one of the extras that skip_platform_extras suppresses.
    if (!skip_platform_extras) parts.emplace_back("(allow file-read* (subpath \"/Applications\"))");
  }
  // With full-disk write the daemon socket folder protection is left out; otherwise failing to
  // find that folder for the effective user ends the build.
  if (!full_write) {
    auto folder = uds::shared_daemon_socket_directory(fs, geteuid());
    if (!folder) return seatbelt_error(folder.error().message);
    auto protection = protection_policy(*folder);
    if (!protection) return std::unexpected(protection.error());
    parts.push_back(std::move(*protection));
  }
  parts.emplace_back("(deny mach-lookup (xpc-service-name-prefix \"\"))");
  // With no unreadable globs this part is an empty string, which only adds a blank line to the
  // profile.
  parts.push_back(fmt::format("{}", fmt::join(glob_rules, "\n")));
  // The path itself arrives later through the matching -D definition.
  for (const auto& [name, path] : *ancestor_params) {
    parts.push_back(fmt::format(
        "(deny file-write-unlink (require-all (vnode-type DIRECTORY) (literal (param \"{}\"))))",
        name));
  }
  // Added only when full-disk write is off.
  if (!full_write) parts.emplace_back("(deny system-fcntl (fcntl-command 80 110))");

  SeatbeltParams params = std::move(read->params);
  params.insert(params.end(), write->params.begin(), write->params.end());
  params.insert(params.end(), ancestor_params->begin(), ancestor_params->end());
  for (auto& param : unix_socket_dir_params(unix_socket_path_params(*network))) {
    params.push_back(std::move(param));
  }

  // The whole profile is one argument after -p; each param follows as -DNAME=path, and "--" ends
  // the launcher options so a command starting with "-" is not read as an option.
  std::vector<std::string> args{"-p", fmt::format("{}", fmt::join(parts, "\n"))};
  for (const auto& [name, path] : params) {
    args.push_back(fmt::format("-D{}={}", name, path.to_string_lossy()));
  }
  args.emplace_back("--");
  // inputs is taken by value, so the command words are moved rather than copied.
  for (std::string& word : inputs.command) args.push_back(std::move(word));
  return args;
}

}  // namespace sarvik::sandboxing
