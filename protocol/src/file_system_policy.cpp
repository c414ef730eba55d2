/*
 * Builds file-system sandbox policies from legacy sandbox settings and resolves their entries into
 * concrete absolute paths. `FileSystemSandboxPolicy::from` picks a policy shape from the legacy
 * variant. The workspace-write shape grants explicit write access first, then appends read-only
 * defaults for protected metadata names and for repository and tool folders under each writable
 * root, unless an earlier entry already names the same target. When entries are resolved against a
 * working folder, concrete paths pass through, globs drop out, and special paths map to `TMPDIR`,
 * `/tmp`, the working folder or the top of its ancestor chain. The effective-path helpers
 * canonicalize the deepest existing ancestor, and dedup keeps the first occurrence of each path in
 * input order.
 */
#include "sarvik/protocol/file_system_policy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "permissions_log.h"
#include "sarvik/absolute_path/absolutize.h"
#include "sarvik/error/error.h"
#include "sarvik/text/utf8.h"

namespace sarvik::protocol {

namespace {

using absolute_path::EntryKind;

// A special-path entry with the given access and no missing-path behavior set.
FileSystemSandboxEntry special_entry(FileSystemSpecialPath special, FileSystemAccessMode access) {
  return {FileSystemPath::special(std::move(special)), access, std::nullopt};
}

// Follows symlinks through `status`, and treats any failure to stat as `Missing`, so callers
// handle unreadable entries the same way as absent ones.
EntryKind kind_following_links(const LocalHost& host, const AbsolutePathBuf& path) {
  auto kind = host.fs->status(path.str());
  return kind ? *kind : EntryKind::Missing;
}

// The whole file, or the errno of the failed step.
std::expected<std::string, int> read_small_file(const std::string& path) {
  // `O_CLOEXEC` keeps the descriptor from leaking into child processes across exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string content;
  char buffer[4096];
  // Reads in 4096-byte chunks until `read` returns 0 at end of file.
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of being reported as a failure.
      if (errno == EINTR) continue;
      // `errno` is saved before `close`, which may overwrite it.
      int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

// ---- construction

FileSystemSandboxPolicy FileSystemSandboxPolicy::from(const SandboxPolicy& policy,
                                                      const LocalHost& host) {
  // The final `else` branch takes every remaining variant and reads its `writable_roots`,
  // `tmpdir_excluded` and `slash_tmp_excluded` members.
  return std::visit(
      [&](const auto& v) -> FileSystemSandboxPolicy {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SandboxPolicy::DangerFullAccess>) {
          return unrestricted();
        } else if constexpr (std::is_same_v<T, SandboxPolicy::ReadOnly>) {
          // Read-only grants read on the whole root and nothing writable.
          return restricted(
              {special_entry(FileSystemSpecialPath::root(), FileSystemAccessMode::Read)});
        } else if constexpr (std::is_same_v<T, SandboxPolicy::ExternalSandbox>) {
          return external_sandbox();
        } else {
          return workspace_write(v.writable_roots, v.tmpdir_excluded, v.slash_tmp_excluded, host);
        }
      },
      policy.value);
}

// Explicit grants go in first so that the read-only defaults added later are suppressed for any
// target already covered. For example, with writable roots `/w` and `/w/.git`, the `/w/.git`
// default from the subpath scan matches the existing write entry and is not added.
FileSystemSandboxPolicy FileSystemSandboxPolicy::workspace_write(
    std::span<const AbsolutePathBuf> writable_roots, bool tmpdir_excluded,
    bool slash_tmp_excluded, const LocalHost& host) {
  using Mode = FileSystemAccessMode;
  std::vector<FileSystemSandboxEntry> entries;
  entries.push_back(special_entry(FileSystemSpecialPath::root(), Mode::Read));
  entries.push_back(special_entry(FileSystemSpecialPath::project_roots(), Mode::Write));
  if (!slash_tmp_excluded) {
    entries.push_back(special_entry(FileSystemSpecialPath::slash_tmp(), Mode::Write));
  }
  if (!tmpdir_excluded) entries.push_back(special_entry(FileSystemSpecialPath::tmpdir(), Mode::Write));
  for (const AbsolutePathBuf& root : writable_roots) {
    entries.push_back({FileSystemPath::from(root), Mode::Write, std::nullopt});
  }
  // Each protected name becomes a project-roots subpath with read access, unless an entry for that
  // exact special path already exists.
  for (std::string_view name : kProtectedMetadataNames) {
    append_default_read_only_entry_if_no_explicit_rule(
        entries, FileSystemPath::special(FileSystemSpecialPath::project_roots(std::string(name))));
  }
  for (const AbsolutePathBuf& root : writable_roots) {
    // `force_sarvik` is false here, so `.sarvik` is protected only when it already exists as a
    // directory.
    for (const AbsolutePathBuf& sub : default_read_only_subpaths_for_writable_root(root, false, host)) {
      append_default_read_only_entry_if_no_explicit_rule(entries, FileSystemPath::from(sub));
    }
  }
  return restricted(std::move(entries));
}

// Linear scan over all current entries. A default is appended as read-only with `Skip` as its
// missing-path behavior, and only when no existing entry shares its target.
void append_default_read_only_entry_if_no_explicit_rule(std::vector<FileSystemSandboxEntry>& entries,
                                                        const FileSystemPath& candidate) {
  for (const FileSystemSandboxEntry& e : entries) {
    if (file_system_paths_share_target(e.path, candidate, PathConvention::Posix)) return;
  }
  entries.push_back(
      {candidate, FileSystemAccessMode::Read, FileSystemSandboxEntryMissingPathBehavior::Skip});
}

namespace {

// Only `Root` and `SlashTmp` can equal a concrete URI, and only under the same path convention.
// Root matches a URI that has a lexical depth but no parent, and `SlashTmp` matches a POSIX URI of
// depth 1 named `tmp`. Every other kind depends on the working folder or the environment, so it
// never matches lexically.
bool special_matches_uri(const FileSystemSpecialPath& special, const PathUri& uri,
                         PathConvention convention) {
  if (uri.infer_path_convention() != convention) return false;
  switch (special.kind) {
    case FileSystemSpecialPath::Kind::Root:
      return uri.lexical_depth().has_value() && !uri.parent().has_value();
    case FileSystemSpecialPath::Kind::SlashTmp:
      return convention == PathConvention::Posix && uri.lexical_depth() == size_t{1} &&
             uri.basename() == std::optional<std::string>("tmp");
    default:
      return false;
  }
}

}  // namespace

// Concrete paths compare by equality, and a concrete path against a special path (in either order)
// goes through `special_matches_uri`. A glob matches only an identical glob.
bool file_system_paths_share_target(const FileSystemPath& a, const FileSystemPath& b,
                                    PathConvention convention) {
  if (const PathUri* ua = a.as_path()) {
    if (const PathUri* ub = b.as_path()) return *ua == *ub;
    if (const FileSystemSpecialPath* sb = b.as_special()) {
      return special_matches_uri(*sb, *ua, convention);
    }
    return false;
  }
  if (const std::string* ga = a.as_glob()) {
    const std::string* gb = b.as_glob();
    return gb && *ga == *gb;
  }
  // Neither a path nor a glob, so `a` is special here.
  const FileSystemSpecialPath* sa = a.as_special();
  if (const PathUri* ub = b.as_path()) return special_matches_uri(*sa, *ub, convention);
  const FileSystemSpecialPath* sb = b.as_special();
  // Same variant; the members that variant does not carry are always empty.
  return sb && *sa == *sb;
}

// Collects the existing protected subpaths of one writable root, following symlinks when checking
// what kind each one is.
std::vector<AbsolutePathBuf> default_read_only_subpaths_for_writable_root(
    const AbsolutePathBuf& root, bool force_sarvik, const LocalHost& host) {
  std::vector<AbsolutePathBuf> out;
  const AbsolutePathBuf git = root.join(".git");
  const EntryKind git_kind = kind_following_links(host, git);
  // A `.git` file is a gitdir pointer, and its target is protected ahead of the pointer file
  // itself.
  if (git_kind == EntryKind::File) {
    if (auto gitdir = resolve_gitdir_from_file(git, host)) out.push_back(std::move(*gitdir));
  }
  // `.git` is protected whether it is a file or a directory; any other kind, including `Missing`,
  // is skipped.
  if (git_kind == EntryKind::File || git_kind == EntryKind::Directory) out.push_back(git);
  for (std::string_view name : {".agents", ".sarvik", ".aws"}) {
    AbsolutePathBuf sub = root.join(name);
    if (kind_following_links(host, sub) == EntryKind::Directory ||
        (force_sarvik && name == ".sarvik")) {
      out.push_back(std::move(sub));
    }
  }
  // Exact duplicates are removed without normalizing, for example a gitdir pointer that resolves
  // back to `root/.git`.
  return dedup_absolute_paths(out, false, host);
}

// Parses a `gitdir: <path>` pointer file. Every failure is logged and yields no path.
std::optional<AbsolutePathBuf> resolve_gitdir_from_file(const AbsolutePathBuf& git_file,
                                                        const LocalHost& host) {
  const std::string& file = git_file.str();
  auto content = read_small_file(file);
  if (!content) {
    log_permissions_error(fmt::format("Failed to read {} for gitdir pointer: {}", file,
                                      error::os_error_text(content.error())));
    return std::nullopt;
  }
  if (!text::is_valid_utf8(*content)) {
    log_permissions_error(fmt::format("Failed to read {} for gitdir pointer: {}", file,
                                      "stream did not contain valid UTF-8"));
    return std::nullopt;
  }
  const std::string not_a_pointer = fmt::format(
      "Expected {} to contain a gitdir pointer, but it did not match `gitdir: <path>`.", file);
  std::string_view trimmed = text::trim(*content);
  // Only the first colon splits key from value, so the target itself may contain colons, and the
  // key is trimmed, so `gitdir : x` is accepted.
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos || text::trim(trimmed.substr(0, colon)) != "gitdir") {
    log_permissions_error(not_a_pointer);
    return std::nullopt;
  }
  std::string_view target = text::trim(trimmed.substr(colon + 1));
  if (target.empty()) {
    log_permissions_error(
        fmt::format("Expected {} to contain a gitdir pointer, but it was empty.", file));
    return std::nullopt;
  }
  auto base = git_file.parent();
  if (!base) {
    log_permissions_error(fmt::format("Unable to resolve parent directory for {}.", file));
    return std::nullopt;
  }
  // A relative target resolves against the folder holding `.git`, for example
  // `../.git/modules/sub` read from `/w/sub/.git` resolves against `/w/sub`.
  AbsolutePathBuf resolved =
      AbsolutePathBuf::resolve_path_against_base(target, base->str(), *host.fs);
  // A stat failure is handled like a missing target.
  auto kind = host.fs->status(resolved.str());
  if (!kind || *kind == EntryKind::Missing) {
    log_permissions_error(fmt::format("Resolved gitdir path {} does not exist.", resolved.str()));
    return std::nullopt;
  }
  return resolved;
}

// ---- resolution against a working folder

std::optional<AbsolutePathBuf> resolve_file_system_special_path(
    const FileSystemSpecialPath& special, const std::optional<AbsolutePathBuf>& cwd,
    const LocalHost& host) {
  using K = FileSystemSpecialPath::Kind;
  // `Tmpdir` yields nothing when `TMPDIR` is unset, empty or refused by `from_absolute_path`.
  // `SlashTmp` yields `/tmp` only when it is a directory after following links. `Root` is resolved
  // by `resolve_entry_path`, not here.
  switch (special.kind) {
    case K::Tmpdir: {
      const char* tmpdir = std::getenv("TMPDIR");
      if (!tmpdir || !*tmpdir) return std::nullopt;
      auto path = AbsolutePathBuf::from_absolute_path(tmpdir, *host.fs);
      if (!path) return std::nullopt;
      return std::move(*path);
    }
    case K::SlashTmp: {
      auto tmp = AbsolutePathBuf::from_absolute_path("/tmp", *host.fs);
      if (!tmp || kind_following_links(host, *tmp) != EntryKind::Directory) return std::nullopt;
      return std::move(*tmp);
    }
    case K::ProjectRoots:
      if (!cwd) return std::nullopt;
      if (!special.subpath) return *cwd;
      return AbsolutePathBuf::resolve_path_against_base(*special.subpath, cwd->str(), *host.fs);
    case K::Root:
    case K::Minimal:
    case K::Unknown:
      return std::nullopt;
  }
  // Reached only for values outside the listed enumerators.
  return std::nullopt;
}

// Returns no path for globs, for a URI that cannot be converted, and for special paths that do not
// resolve.
std::optional<AbsolutePathBuf> resolve_entry_path(const FileSystemPath& path,
                                                  const std::optional<AbsolutePathBuf>& cwd,
                                                  const LocalHost& host) {
  if (const PathUri* uri = path.as_path()) {
    auto abs = uri->to_abs_path();
    if (!abs) return std::nullopt;
    return std::move(*abs);
  }
  if (path.as_glob()) return std::nullopt;
  const FileSystemSpecialPath& special = *path.as_special();
  // The root is found by walking up the working folder's parents, for example `/home/u/p` then
  // `/home` then `/`. With no working folder there is no root.
  if (special.kind == FileSystemSpecialPath::Kind::Root) {
    if (!cwd) return std::nullopt;
    AbsolutePathBuf top = *cwd;
    while (auto parent = top.parent()) top = std::move(*parent);
    return top;
  }
  return resolve_file_system_special_path(special, cwd, host);
}

// A non-absolute `cwd` leaves `folder` empty, so project-root and root entries drop out. Entries
// that fail to resolve are skipped, and the rest keep their order and access.
std::vector<ResolvedFileSystemEntry> FileSystemSandboxPolicy::resolved_entries_with_cwd(
    std::string_view cwd, const LocalHost& host) const {
  std::optional<AbsolutePathBuf> folder;
  if (auto abs = AbsolutePathBuf::from_absolute_path(cwd, *host.fs)) folder = std::move(*abs);
  std::vector<ResolvedFileSystemEntry> out;
  for (const FileSystemSandboxEntry& e : entries) {
    if (auto path = resolve_entry_path(e.path, folder, host)) {
      out.push_back({std::move(*path), e.access});
    }
  }
  return out;
}

// Holds at most one element: the resolved `TMPDIR`, if any.
std::vector<PathUri> local_temporary_directories(const LocalHost& host) {
  std::vector<PathUri> out;
  if (auto tmpdir = resolve_file_system_special_path(FileSystemSpecialPath::tmpdir(), std::nullopt,
                                                     host)) {
    out.push_back(PathUri::from_abs_path(*tmpdir));
  }
  return out;
}

// A URI without a lexical depth has no root; otherwise parents are followed to the top.
std::optional<PathUri> file_system_root(const PathUri& cwd) {
  if (!cwd.lexical_depth()) return std::nullopt;
  PathUri top = cwd;
  while (auto parent = top.parent()) top = std::move(*parent);
  return top;
}

// A leading `/` marks the candidate as absolute. Anything else is joined onto `cwd`, which must
// itself be absolute.
std::optional<AbsolutePathBuf> resolve_candidate_path(std::string_view candidate,
                                                      std::string_view cwd,
                                                      const LocalHost& host) {
  if (candidate.starts_with('/')) {
    auto abs = AbsolutePathBuf::from_absolute_path(candidate, *host.fs);
    if (!abs) return std::nullopt;
    return std::move(*abs);
  }
  auto folder = AbsolutePathBuf::from_absolute_path(cwd, *host.fs);
  if (!folder) return std::nullopt;
  return AbsolutePathBuf::resolve_path_against_base(candidate, folder->str(), *host.fs);
}

// ---- effective paths

AbsolutePathBuf normalize_effective_absolute_path(const AbsolutePathBuf& path,
                                                  const LocalHost& host) {
  // Walks from the path up through its ancestors to the first one that exists without following a
  // final symlink, canonicalizes it, and reattaches the remaining suffix. For example, for
  // `/a/b/new` where only `/a/b` exists, `new` is appended to the canonical form of `/a/b`. If
  // every step fails, the path comes back unchanged.
  std::optional<AbsolutePathBuf> ancestor = path;
  while (ancestor) {
    auto kind = host.fs->symlink_status(ancestor->str());
    if (kind && *kind != EntryKind::Missing) {
      if (auto canonical = absolute_path::canonicalize_preserving_symlinks(ancestor->str(), *host.fs)) {
        // Each ancestor's string is a prefix of `path`, so the rest is the part below that
        // ancestor.
        std::string_view rest = std::string_view(path.str()).substr(ancestor->str().size());
        while (rest.starts_with('/')) rest.remove_prefix(1);
        std::string joined = rest.empty() ? *canonical : absolute_path::absolutize_from(rest, *canonical);
        if (auto result = AbsolutePathBuf::from_absolute_path(joined, *host.fs)) {
          return std::move(*result);
        }
      }
    }
    ancestor = ancestor->parent();
  }
  return path;
}

AbsolutePathBuf resolve_writable_root_path(WritableRootPathResolution resolution,
                                           const AbsolutePathBuf& path, const LocalHost& host) {
  if (resolution == WritableRootPathResolution::EffectivePath) {
    return normalize_effective_absolute_path(path, host);
  }
  // If alias normalization fails, the path is used as given.
  auto normalized = AbsolutePathBuf::normalize_system_aliases(path, *host.fs);
  return normalized ? std::move(*normalized) : path;
}

// Quadratic pass that keeps the first occurrence. When `normalize` is set, paths are compared
// after effective normalization, so two spellings of the same target collapse into one.
std::vector<AbsolutePathBuf> dedup_absolute_paths(std::span<const AbsolutePathBuf> paths,
                                                  bool normalize, const LocalHost& host) {
  std::vector<AbsolutePathBuf> out;
  for (const AbsolutePathBuf& p : paths) {
    AbsolutePathBuf candidate = normalize ? normalize_effective_absolute_path(p, host) : p;
    bool seen = false;
    for (const AbsolutePathBuf& q : out) {
      if (q.str() == candidate.str()) {
        seen = true;
        break;
      }
    }
    if (!seen) out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace sarvik::protocol
