#pragma once

// The permission records of requests (sandbox permissions, additional permissions) and the
// permission profile the sandbox works with, with their JSON forms and the conversions
// between a profile, the runtime policies and the legacy sandbox policy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sarvik/json/json.h"
#include "sarvik/protocol/file_system_policy.h"
#include "sarvik/protocol/json_error.h"
#include "sarvik/protocol/permissions.h"

namespace sarvik::protocol {

enum class SandboxPermissions { UseDefault, RequireEscalated, WithAdditionalPermissions };

// "use_default", "require_escalated", "with_additional_permissions".
std::string_view to_string(SandboxPermissions p);
JsonResult<SandboxPermissions> sandbox_permissions_from_json(const json::Value& v);

struct NetworkPermissions {
  std::optional<bool> enabled;

  static JsonResult<NetworkPermissions> from_json(const json::Value& v);
  json::Value to_json() const;

  friend bool operator==(const NetworkPermissions&, const NetworkPermissions&) = default;
};

// The file-system part of a request's additional permissions. JSON has two shapes: the
// canonical {"entries", "glob_scan_max_depth"} and the legacy {"read", "write"} root lists.
struct FileSystemPermissions {
  std::vector<FileSystemSandboxEntry> entries;
  std::optional<uint64_t> glob_scan_max_depth;  // positive when present

  struct LegacyRoots {
    std::optional<std::vector<AbsolutePathBuf>> read;
    std::optional<std::vector<AbsolutePathBuf>> write;
    friend bool operator==(const LegacyRoots&, const LegacyRoots&) = default;
  };

  // One read entry per read root, then one write entry per write root.
  static FileSystemPermissions from_read_write_roots(
      std::optional<std::vector<AbsolutePathBuf>> read,
      std::optional<std::vector<AbsolutePathBuf>> write);
  // None unless every entry is a concrete local path with read or write access and there is
  // no depth; a list that stays empty is absent.
  std::optional<LegacyRoots> as_legacy_permissions() const;

  // Canonical shape first, then legacy.
  static JsonResult<FileSystemPermissions> from_json(const json::Value& v);
  // The legacy shape when it can carry the set, else the canonical one.
  JsonResult<json::Value> to_json() const;

  friend bool operator==(const FileSystemPermissions&, const FileSystemPermissions&) = default;
};

struct AdditionalPermissionProfile {
  std::optional<NetworkPermissions> network;
  std::optional<FileSystemPermissions> file_system;

  static JsonResult<AdditionalPermissionProfile> from_json(const json::Value& v);
  // Both members always present, null when none.
  JsonResult<json::Value> to_json() const;

  friend bool operator==(const AdditionalPermissionProfile&,
                         const AdditionalPermissionProfile&) = default;
};

enum class NetworkSandboxPolicy { Restricted, Enabled };

// "restricted", "enabled".
std::string_view to_string(NetworkSandboxPolicy p);

struct ManagedFileSystemPermissions {
  struct Restricted {
    std::vector<FileSystemSandboxEntry> entries;
    std::optional<uint64_t> glob_scan_max_depth;  // positive when present
    friend bool operator==(const Restricted&, const Restricted&) = default;
  };
  struct Unrestricted {
    friend bool operator==(const Unrestricted&, const Unrestricted&) = default;
  };

  std::variant<Restricted, Unrestricted> value;

  // Compact text, members in declaration order.
  JsonResult<void> write_json(std::string& out) const;

  friend bool operator==(const ManagedFileSystemPermissions&,
                         const ManagedFileSystemPermissions&) = default;
};

// Which profile variant a pair of runtime policies was taken from.
enum class ProfileEnforcement { Managed, Disabled, External };

struct RuntimePermissions {
  FileSystemSandboxPolicy file_system;
  NetworkSandboxPolicy network;
};

struct PermissionProfile {
  // No sandbox: the command runs with full access.
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  struct Managed {
    ManagedFileSystemPermissions file_system;
    NetworkSandboxPolicy network = NetworkSandboxPolicy::Restricted;
    friend bool operator==(const Managed&, const Managed&) = default;
  };
  // Another sandbox confines the file system.
  struct External {
    NetworkSandboxPolicy network = NetworkSandboxPolicy::Restricted;
    friend bool operator==(const External&, const External&) = default;
  };

  std::variant<Disabled, Managed, External> value;

  static PermissionProfile from_legacy_sandbox_policy(const SandboxPolicy& policy,
                                                      const LocalHost& host = {});
  static PermissionProfile from_runtime_permissions_with_enforcement(
      ProfileEnforcement enforcement, const FileSystemSandboxPolicy& file_system,
      NetworkSandboxPolicy network);
  RuntimePermissions to_runtime_permissions() const;
  // The enforcement that rebuilds this profile from its own runtime policies.
  ProfileEnforcement enforcement() const;

  // Compact text, members in declaration order; fails when an entry's path cannot be written.
  JsonResult<void> write_json(std::string& out) const;

  friend bool operator==(const PermissionProfile&, const PermissionProfile&) = default;
};

}  // namespace sarvik::protocol
