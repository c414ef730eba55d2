#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"

namespace sarvik::sandboxing {

using absolute_path::AbsolutePathBuf;

// Profile parameters in the order they become "-D{name}={path}" arguments. Rules refer to
// paths only through (param "{name}"), so the profile never quotes a path.
using SeatbeltParams = std::vector<std::pair<std::string, AbsolutePathBuf>>;

// One root of a read or write block.
struct SeatbeltAccessRoot {
  AbsolutePathBuf root;
  std::vector<AbsolutePathBuf> excluded_subpaths;       // carved out of the grant
  std::vector<std::string> protected_metadata_names;  // ".git" etc. directly below the root
};

enum class SeatbeltAccess { Read, Write };

struct SeatbeltAccessPolicy {
  std::string text;
  SeatbeltParams params;
};

// Every Unix socket, or only those below the listed paths (possibly none).
struct UnixDomainSocketPolicy {
  struct AllowAll {
    friend bool operator==(AllowAll, AllowAll) = default;
  };
  using Restricted = std::vector<AbsolutePathBuf>;
  std::variant<AllowAll, Restricted> value = Restricted{};

  // Each text normalised for the sandbox; relative entries are dropped with a warning.
  static Restricted from_allowlist(const std::vector<std::string>& allowlist,
                                   const absolute_path::FileSystem& fs =
                                       absolute_path::real_file_system());
  bool allows_all() const { return std::holds_alternative<AllowAll>(value); }
};

// The network facts of a profile.
struct ProxyPolicyInputs {
  std::vector<uint16_t> loopback_ports;
  UnixDomainSocketPolicy unix_domain_socket_policy;
  bool has_proxy_config = false;
  bool allow_local_binding = false;
};

struct UnixSocketPathParam {
  AbsolutePathBuf path;
  size_t index = 0;
};

// The allow block for `roots` and the parameters it refers to. Writable roots must not
// pass through symbolic links below the top level unless they lie under `trusted_folder`.
std::expected<SeatbeltAccessPolicy, std::string> build_seatbelt_access_policy(
    SeatbeltAccess access, std::vector<SeatbeltAccessRoot> roots,
    const std::optional<AbsolutePathBuf>& trusted_folder,
    const absolute_path::FileSystem& fs = absolute_path::real_file_system());

// Deny rules that keep a glob unreadable and unwritable, spelled and canonical, with the
// folders leading to it protected from unlinking.
std::vector<std::string> unreadable_glob_rules(
    std::string_view pattern,
    const absolute_path::FileSystem& fs = absolute_path::real_file_system());

// The anchored expression for a glob; none for an empty pattern. With `subtree`, a pattern
// without glob characters also matches everything below it.
std::optional<std::string> seatbelt_regex_for_glob(std::string_view pattern, bool subtree);

// `text` with every regular-expression metacharacter escaped.
std::string escape_regex_literal(std::string_view text);

std::string unix_socket_policy(const ProxyPolicyInputs& inputs);
// The allowed socket paths, unique, in byte order of their texts.
std::vector<UnixSocketPathParam> unix_socket_path_params(const ProxyPolicyInputs& inputs);

// Canonical form of an absolute path, or its lexical form when it cannot be resolved;
// none for a relative path.
std::optional<AbsolutePathBuf> normalize_path_for_sandbox(
    std::string_view path, const absolute_path::FileSystem& fs = absolute_path::real_file_system());

// Resolves a symbolic link at the top level ("/tmp" on macOS).
std::expected<AbsolutePathBuf, std::string> normalize_top_level_alias_for_sandbox(
    const AbsolutePathBuf& path,
    const absolute_path::FileSystem& fs = absolute_path::real_file_system());

AbsolutePathBuf root_absolute_path();

}  // namespace sarvik::sandboxing
