#pragma once

// Matching a policy against the local file system, where one folder has several names:
// top-level system aliases (/tmp and /private/tmp) and letter-case variants on volumes that
// ignore case (.GIT and .git).

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/protocol/file_system_policy.h"

namespace sarvik::protocol {

using absolute_path::IoError;

// The local view of a working folder.
struct LocalPolicyContext {
  AbsolutePathBuf cwd;
  PathUri cwd_uri;
  std::vector<PathUri> temporary_directories;

  // None when the folder cannot be made absolute.
  static std::optional<LocalPolicyContext> make(std::string_view cwd, const LocalHost& host = {});
  EntryResolutionContext entry_context() const;
};

// A copy of a policy whose concrete locations are all alias-normalised path entries.
class LocalFileSystemPolicyMatcher {
 public:
  static std::expected<LocalFileSystemPolicyMatcher, IoError> prepare(
      const FileSystemSandboxPolicy& policy, const EntryResolutionContext& context,
      const LocalHost& host = {});

  FileSystemAccessMode resolve_access(const PathUri& target) const;
  std::expected<bool, IoError> can_write_path(const PathUri& target) const;

  const FileSystemSandboxPolicy& prepared_policy() const { return policy_; }
  const EntryResolutionContext& context() const { return context_; }

 private:
  LocalFileSystemPolicyMatcher(FileSystemSandboxPolicy policy, EntryResolutionContext context,
                               LocalHost host)
      : policy_(std::move(policy)),
        context_(std::move(context)),
        host_(host),
        resolver_(policy_, context_) {}

  std::expected<AbsolutePathBuf, IoError> local_target(const PathUri& target) const;

  FileSystemSandboxPolicy policy_;
  EntryResolutionContext context_;
  LocalHost host_;
  AccessResolver resolver_;  // of policy_ under context_
};

// `target` with the metadata folder right below `root` spelled as listed (".Git" -> ".git"),
// when the volume ignores case; none when nothing needs rewriting that way.
std::expected<std::optional<AbsolutePathBuf>, IoError> normalize_metadata_case_alias(
    const AbsolutePathBuf& target, const AbsolutePathBuf& root, const LocalHost& host = {});

// Whether the volume holding `path` (or its nearest existing ancestor) ignores letter case.
std::expected<bool, IoError> is_case_insensitive_filesystem(std::string_view path,
                                                            const LocalHost& host = {});

// The metadata names that no write grant reaches under `root` or any of its aliases.
std::vector<std::string> protected_metadata_names_for_writable_root(
    const LocalFileSystemPolicyMatcher& matcher, const AbsolutePathBuf& root,
    std::span<const AbsolutePathBuf> aliases);

}  // namespace sarvik::protocol
