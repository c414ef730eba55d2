#pragma once

// The file-system sandbox policy: its construction from the legacy sandbox modes, the
// protected metadata folders inside writable roots, the resolution of entries against a
// working folder, and the access and root queries the sandbox builders ask.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sarvik/absolute_path/file_system.h"
#include "sarvik/protocol/permissions.h"
#include "sarvik/volume_case/volume_case.h"

namespace sarvik::protocol {

// What the queries read of the machine: file metadata and the case rule of volumes. Tests
// hand in a fake tree and a fake probe; everything else uses this machine.
struct LocalHost {
  const absolute_path::FileSystem* fs = &absolute_path::real_file_system();
  const volume_case::VolumeCaseProbe* case_probe = &volume_case::real_probe();
};

// Folders that stay read-only inside writable folders unless an entry grants them; always
// listed in this order.
inline constexpr std::array<std::string_view, 4> kProtectedMetadataNames{".git", ".agents",
                                                                         ".sarvik", ".aws"};

enum class FileSystemSandboxKind { Restricted, Unrestricted, ExternalSandbox };

// The older combined sandbox policy.
struct SandboxPolicy {
  struct DangerFullAccess {
    friend bool operator==(const DangerFullAccess&, const DangerFullAccess&) = default;
  };
  struct ReadOnly {
    bool network_access = false;
    friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
  };
  struct ExternalSandbox {
    bool network_access = false;
    friend bool operator==(const ExternalSandbox&, const ExternalSandbox&) = default;
  };
  struct WorkspaceWrite {
    std::vector<AbsolutePathBuf> writable_roots;
    bool network_access = false;
    bool tmpdir_excluded = false;
    bool slash_tmp_excluded = false;
    friend bool operator==(const WorkspaceWrite&, const WorkspaceWrite&) = default;
  };

  std::variant<DangerFullAccess, ReadOnly, ExternalSandbox, WorkspaceWrite> value;

  friend bool operator==(const SandboxPolicy&, const SandboxPolicy&) = default;
};

// An entry resolved against a working folder.
struct ResolvedFileSystemEntry {
  AbsolutePathBuf path;
  FileSystemAccessMode access;
  friend bool operator==(const ResolvedFileSystemEntry&, const ResolvedFileSystemEntry&) = default;
};

// How a writable root's path is normalised: the deepest existing folder resolved, or only
// the top-level system aliases (/tmp -> /private/tmp) rewritten.
enum class WritableRootPathResolution { EffectivePath, PreserveMutablePaths };

// The context of URI-based resolution: the working folder, the project roots (the working
// folder alone here) and the temporary folders (TMPDIR when set).
struct EntryResolutionContext {
  PathUri cwd;
  std::vector<PathUri> project_roots;
  std::vector<PathUri> temporary_directories;
};

// One writable folder as the sandbox builders receive it.
struct WritableRoot {
  AbsolutePathBuf root;
  std::vector<AbsolutePathBuf> read_only_subpaths;
  std::vector<std::string> protected_metadata_names;
  friend bool operator==(const WritableRoot&, const WritableRoot&) = default;
};

struct ResolvedCandidate {
  PathUri uri;
  FileSystemAccessMode access;
};

struct FileSystemSandboxPolicy {
  FileSystemSandboxKind kind = FileSystemSandboxKind::Restricted;
  std::optional<uint64_t> glob_scan_max_depth;
  std::vector<FileSystemSandboxEntry> entries;

  static FileSystemSandboxPolicy restricted(std::vector<FileSystemSandboxEntry> entries) {
    return {FileSystemSandboxKind::Restricted, std::nullopt, std::move(entries)};
  }
  static FileSystemSandboxPolicy unrestricted() {
    return {FileSystemSandboxKind::Unrestricted, std::nullopt, {}};
  }
  static FileSystemSandboxPolicy external_sandbox() {
    return {FileSystemSandboxKind::ExternalSandbox, std::nullopt, {}};
  }

  // The legacy modes; workspace-write looks at what exists under its writable roots now.
  static FileSystemSandboxPolicy from(const SandboxPolicy& policy, const LocalHost& host = {});
  // Working folder, /tmp and TMPDIR writable, everything else readable, metadata folders of
  // the working folder and of each root read-only.
  static FileSystemSandboxPolicy workspace_write(std::span<const AbsolutePathBuf> writable_roots,
                                                 bool tmpdir_excluded, bool slash_tmp_excluded,
                                                 const LocalHost& host = {});

  // Entries that name a place under `cwd` ("~" allowed), in order; the others left out.
  std::vector<ResolvedFileSystemEntry> resolved_entries_with_cwd(std::string_view cwd,
                                                                 const LocalHost& host = {}) const;

  // ---- access resolution (no file-system access)

  // The candidate URIs of each entry, in entry order, with the entry's access.
  std::vector<ResolvedCandidate> resolved_entries(const EntryResolutionContext& context) const;
  // The deepest matching candidate wins; at equal depth Deny > Write > Read; no match or any
  // doubt is Deny.
  FileSystemAccessMode resolve_access(const PathUri& target,
                                      const EntryResolutionContext& context) const;
  bool has_full_disk_read_access() const;
  bool has_full_disk_write_access_for_convention(std::optional<PathConvention> convention) const;
  bool has_full_disk_write_access() const;
  bool include_platform_defaults() const;
  // The metadata name that keeps `target` read-only under a writable candidate, if any.
  std::optional<std::string_view> metadata_write_denial(const PathUri& target,
                                                        const EntryResolutionContext& context) const;

  // ---- queries against a working folder (read the file system; never fail)

  std::vector<AbsolutePathBuf> get_readable_roots_with_cwd(std::string_view cwd,
                                                           const LocalHost& host = {}) const;
  std::vector<AbsolutePathBuf> get_unreadable_roots_with_cwd(std::string_view cwd,
                                                             const LocalHost& host = {}) const;
  // Denied glob patterns made absolute against `cwd`, sorted, without duplicates.
  std::vector<std::string> get_unreadable_globs_with_cwd(std::string_view cwd,
                                                         const LocalHost& host = {}) const;
  bool can_write_local_path_with_cwd(std::string_view path, std::string_view cwd,
                                     const LocalHost& host = {}) const;
  FileSystemAccessMode resolve_access_for_local_path_with_cwd(std::string_view path,
                                                              std::string_view cwd,
                                                              const LocalHost& host = {}) const;
  // Appends a read entry for every root that the policy denies so far.
  FileSystemSandboxPolicy with_additional_readable_roots(std::string_view cwd,
                                                         std::span<const AbsolutePathBuf> roots,
                                                         const LocalHost& host = {}) const;
  std::vector<WritableRoot> get_writable_roots_with_cwd_impl(std::string_view cwd,
                                                             bool preserve_mutable_paths,
                                                             bool drop_top_level_metadata_roots,
                                                             const LocalHost& host = {}) const;
  std::vector<WritableRoot> get_writable_roots_with_cwd_preserving_mutable_paths(
      std::string_view cwd, const LocalHost& host = {}) const;

  friend bool operator==(const FileSystemSandboxPolicy&, const FileSystemSandboxPolicy&) = default;
};

// The candidates of one policy under one context, worked out once and ordered deepest and
// strictest first, for resolving many targets: the same answers as
// `FileSystemSandboxPolicy::resolve_access`, which builds one of these per call.
class AccessResolver {
 public:
  AccessResolver(const FileSystemSandboxPolicy& policy, const EntryResolutionContext& context);
  FileSystemAccessMode resolve_access(const PathUri& target) const;

 private:
  struct Keyed {
    size_t depth;
    FileSystemAccessMode access;
    PathUri uri;
  };
  enum class Verdict { Decide, AllWrite, AllDeny };

  Verdict verdict_ = Verdict::Decide;
  std::optional<PathConvention> convention_;
  std::vector<Keyed> candidates_;
};

// ---- construction helpers

// Appends {candidate, Read, skip} unless an entry already names the same place.
void append_default_read_only_entry_if_no_explicit_rule(std::vector<FileSystemSandboxEntry>& entries,
                                                        const FileSystemPath& candidate);
bool file_system_paths_share_target(const FileSystemPath& a, const FileSystemPath& b,
                                    PathConvention convention);
// The metadata folders under `root` that exist now (a ".git" pointer's target first), with
// ".sarvik" listed regardless when `force_sarvik`.
std::vector<AbsolutePathBuf> default_read_only_subpaths_for_writable_root(
    const AbsolutePathBuf& root, bool force_sarvik, const LocalHost& host = {});
// Follows the "gitdir: <path>" pointer that git writes into worktree and submodule ".git"
// files; logs and gives nothing when the file does not hold one or its target is missing.
std::optional<AbsolutePathBuf> resolve_gitdir_from_file(const AbsolutePathBuf& git_file,
                                                        const LocalHost& host = {});

// ---- resolution against a working folder

std::optional<AbsolutePathBuf> resolve_file_system_special_path(
    const FileSystemSpecialPath& special, const std::optional<AbsolutePathBuf>& cwd,
    const LocalHost& host = {});
std::optional<AbsolutePathBuf> resolve_entry_path(const FileSystemPath& path,
                                                  const std::optional<AbsolutePathBuf>& cwd,
                                                  const LocalHost& host = {});
// TMPDIR as a URI, when set and not empty.
std::vector<PathUri> local_temporary_directories(const LocalHost& host = {});
// The root of the working folder's convention ("file:///", a drive, a share).
std::optional<PathUri> file_system_root(const PathUri& cwd);
// An absolute candidate as written; a relative one under the working folder ("~" under home).
std::optional<AbsolutePathBuf> resolve_candidate_path(std::string_view candidate,
                                                      std::string_view cwd,
                                                      const LocalHost& host = {});

// ---- effective paths

// The deepest existing ancestor resolved, the rest appended as written.
AbsolutePathBuf normalize_effective_absolute_path(const AbsolutePathBuf& path,
                                                  const LocalHost& host = {});
AbsolutePathBuf resolve_writable_root_path(WritableRootPathResolution resolution,
                                           const AbsolutePathBuf& path, const LocalHost& host = {});
// First occurrences in order; with `normalize`, each path made effective first.
std::vector<AbsolutePathBuf> dedup_absolute_paths(std::span<const AbsolutePathBuf> paths,
                                                  bool normalize, const LocalHost& host = {});

}  // namespace sarvik::protocol
