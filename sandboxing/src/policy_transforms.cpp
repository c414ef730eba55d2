/*
 * Builds effective permission profiles. Additional file-system entries are appended to a
 * restricted policy without duplicates, an additional network permission can only turn the network
 * on, and a proxy CA bundle can be added as a readable root. Each step converts the profile to
 * runtime permissions and rebuilds it with the original enforcement.
 */
#include "sarvik/sandboxing/policy_transforms.h"

#include <algorithm>

namespace sarvik::sandboxing {
namespace {

using protocol::FileSystemAccessMode;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSandboxKind;
using protocol::FileSystemSandboxPolicy;
using protocol::NetworkSandboxPolicy;
using protocol::PermissionProfile;

bool has_deny_glob(const std::vector<FileSystemSandboxEntry>& entries) {
  return std::ranges::any_of(entries, [](const FileSystemSandboxEntry& entry) {
    // Only deny entries whose path is a glob count; deny entries on plain paths leave the scan
    // depth alone.
    return entry.access == FileSystemAccessMode::Deny && entry.path.as_glob() != nullptr;
  });
}

// The depth only matters to the groups that hold deny globs; with both, the larger wins
// unless one of them scans without limit.
std::optional<uint64_t> merged_glob_scan_depth(const FileSystemSandboxPolicy& policy,
                                               const protocol::FileSystemPermissions& additional) {
  const bool policy_globs = has_deny_glob(policy.entries);
  const bool additional_globs = has_deny_glob(additional.entries);
  if (policy_globs && additional_globs) {
    // A missing depth means an unlimited scan and wins: depths 3 and none give none, while 3 and 5
    // give 5.
    if (!policy.glob_scan_max_depth || !additional.glob_scan_max_depth) return std::nullopt;
    return std::max(*policy.glob_scan_max_depth, *additional.glob_scan_max_depth);
  }
  if (policy_globs) return policy.glob_scan_max_depth;
  if (additional_globs) return additional.glob_scan_max_depth;
  // Without any deny glob on either side, the depth is cleared even if one side set it.
  return std::nullopt;
}

}  // namespace

FileSystemSandboxPolicy effective_file_system_sandbox_policy(
    const FileSystemSandboxPolicy& policy,
    const std::optional<protocol::AdditionalPermissionProfile>& additional) {
  // Returned unchanged when there is nothing to add or the policy is not restricted, so such a
  // policy keeps both its entries and its depth.
  if (!additional || !additional->file_system || additional->file_system->entries.empty() ||
      policy.kind != FileSystemSandboxKind::Restricted) {
    return policy;
  }
  const protocol::FileSystemPermissions& extra = *additional->file_system;
  FileSystemSandboxPolicy merged = policy;
  for (const FileSystemSandboxEntry& entry : extra.entries) {
    // Checked against the growing merged list, so an entry repeated within the additions is also
    // added only once.
    if (std::ranges::find(merged.entries, entry) == merged.entries.end()) {
      merged.entries.push_back(entry);
    }
  }
  // The depth is computed from the original policy and the additions, not from the merged list.
  merged.glob_scan_max_depth = merged_glob_scan_depth(policy, extra);
  return merged;
}

PermissionProfile effective_permission_profile(
    const PermissionProfile& profile,
    const std::optional<protocol::AdditionalPermissionProfile>& additional) {
  auto runtime = profile.to_runtime_permissions();
  auto file_system = effective_file_system_sandbox_policy(runtime.file_system, additional);
  NetworkSandboxPolicy network = runtime.network;
  // Only an explicit true opens the network; false or unset keeps the profile's setting, so
  // additions never restrict it.
  if (additional && additional->network && additional->network->enabled == true) {
    network = NetworkSandboxPolicy::Enabled;
  }
  return PermissionProfile::from_runtime_permissions_with_enforcement(profile.enforcement(),
                                                                      file_system, network);
}

PermissionProfile with_managed_mitm_ca_readable_root(
    PermissionProfile profile, const std::optional<absolute_path::AbsolutePathBuf>& bundle_path,
    const absolute_path::AbsolutePathBuf& cwd, const protocol::LocalHost& host) {
  // Without a bundle path, the profile is returned as given.
  if (!bundle_path) return profile;
  auto runtime = profile.to_runtime_permissions();
  const std::vector<absolute_path::AbsolutePathBuf> roots{*bundle_path};
  // Only the file system gains the bundle root; the runtime network setting is carried over
  // unchanged.
  auto file_system = runtime.file_system.with_additional_readable_roots(cwd.str(), roots, host);
  return PermissionProfile::from_runtime_permissions_with_enforcement(
      profile.enforcement(), file_system, runtime.network);
}

}  // namespace sarvik::sandboxing
