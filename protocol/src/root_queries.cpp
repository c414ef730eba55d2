/*
 * Answers sandbox-policy questions about the local host relative to a working folder: which roots
 * are readable or denied, which deny globs apply, whether a path is writable, what access a path
 * resolves to, and which roots are writable along with their read-only subpaths. Most queries
 * first resolve the policy's entries against the working folder. They then build a
 * LocalFileSystemPolicyMatcher through local_matcher and use it to confirm or filter what each
 * entry declares. When the working folder, candidate path or matcher cannot be prepared, queries
 * return an empty list, false or Deny. Writable roots are built in stages: confirm entries, add
 * git folders reached through ".git" files, map entries to effective paths, drop top-level
 * metadata roots, deduplicate, then attach protected names and read-only subpaths to each root.
 */
#include <algorithm>

#include "sarvik/absolute_path/absolutize.h"
#include "sarvik/protocol/file_system_policy.h"
#include "sarvik/protocol/local_aliases.h"
#include "sarvik/text/utf8.h"

namespace sarvik::protocol {

namespace {

using Mode = FileSystemAccessMode;
using absolute_path::EntryKind;

// The context and the prepared matcher of one working-folder query. The matcher keeps its
// own copy of the resolution context.
std::optional<LocalFileSystemPolicyMatcher> local_matcher(const FileSystemSandboxPolicy& policy,
                                                          std::string_view cwd,
                                                          const LocalHost& host) {
  // Either step failing yields nullopt, and every caller treats that as "no answer" rather than as
  // an error.
  auto context = LocalPolicyContext::make(cwd, host);
  if (!context) return std::nullopt;
  auto matcher = LocalFileSystemPolicyMatcher::prepare(policy, context->entry_context(), host);
  if (!matcher) return std::nullopt;
  return std::move(*matcher);
}

// A matcher that cannot decide (an empty result) counts as not writable, so doubt never grants
// write access.
bool matcher_can_write(const LocalFileSystemPolicyMatcher& matcher, const AbsolutePathBuf& path) {
  return matcher.can_write_path(PathUri::from_abs_path(path)).value_or(false);
}

// Exact equality only, not a prefix test, so an entry at /a does not count as containing /a/b.
bool contains_path(std::span<const ResolvedFileSystemEntry> entries, const AbsolutePathBuf& path) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const ResolvedFileSystemEntry& e) { return e.path == path; });
}

// The part of `path` strictly below `base`, when there is one.
std::optional<std::string_view> strict_remainder(const AbsolutePathBuf& path,
                                                 const AbsolutePathBuf& base) {
  // Example: path "/w/src" with base "/w" gives "/src", and the loop below strips it to "src" so
  // that a later join treats it as relative; a path equal to base gives nullopt.
  if (path == base || !path.starts_with(base)) return std::nullopt;
  std::string_view rest = std::string_view(path.str()).substr(base.str().size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest;
}

// Pairs the effective path, which is used to group roots, with the original resolved entry, whose
// own path and access still decide aliases and subpaths.
struct PreparedFileSystemEntry {
  AbsolutePathBuf path;
  ResolvedFileSystemEntry source;
};

}  // namespace

std::vector<AbsolutePathBuf> FileSystemSandboxPolicy::get_readable_roots_with_cwd(
    std::string_view cwd, const LocalHost& host) const {
  // An empty result here can mean non-restricted, full read access, or a failed matcher; the
  // return value alone does not tell these apart.
  if (kind != FileSystemSandboxKind::Restricted || has_full_disk_read_access()) return {};
  auto matcher = local_matcher(*this, cwd, host);
  if (!matcher) return {};
  std::vector<AbsolutePathBuf> roots;
  for (const ResolvedFileSystemEntry& e : resolved_entries_with_cwd(cwd, host)) {
    if (e.access == Mode::Deny) continue;
    // Drops entries the matcher denies at their own path. For example, a Read entry and a Deny
    // entry both at /d resolve to Deny because Deny wins at equal depth.
    if (matcher->resolve_access(PathUri::from_abs_path(e.path)) == Mode::Deny) continue;
    roots.push_back(e.path);
  }
  return dedup_absolute_paths(roots, true, host);
}

std::vector<AbsolutePathBuf> FileSystemSandboxPolicy::get_unreadable_roots_with_cwd(
    std::string_view cwd, const LocalHost& host) const {
  if (kind != FileSystemSandboxKind::Restricted) return {};
  std::optional<AbsolutePathBuf> root;
  // The filesystem root is found by walking parents of the working folder. When cwd is not
  // absolute, root stays empty and no entry is skipped for being the root.
  if (auto folder = AbsolutePathBuf::from_absolute_path(cwd, *host.fs)) {
    root = std::move(*folder);
    while (auto parent = root->parent()) root = std::move(*parent);
  }
  auto matcher = local_matcher(*this, cwd, host);
  std::vector<AbsolutePathBuf> denied;
  for (const ResolvedFileSystemEntry& e : resolved_entries_with_cwd(cwd, host)) {
    if (e.access != Mode::Deny) continue;
    // Unlike the readable query, a missing matcher does not abort; Deny entries are then kept
    // unconfirmed. With a matcher, Deny entries it overrides at their own path are left out.
    if (matcher && matcher->resolve_access(PathUri::from_abs_path(e.path)) != Mode::Deny) continue;
    if (root && e.path == *root) continue;
    denied.push_back(e.path);
  }
  return dedup_absolute_paths(denied, true, host);
}

std::vector<std::string> FileSystemSandboxPolicy::get_unreadable_globs_with_cwd(
    std::string_view cwd, const LocalHost& host) const {
  if (kind != FileSystemSandboxKind::Restricted) return {};
  std::vector<std::string> globs;
  for (const FileSystemSandboxEntry& e : entries) {
    // Only Deny entries that are globs count. Each pattern is home-expanded, made absolute against
    // cwd and converted lossily to UTF-8; sorting then unique collapses identical patterns that
    // come from different entries.
    const std::string* pattern = e.path.as_glob();
    if (!pattern || e.access != Mode::Deny) continue;
    std::string expanded = AbsolutePathBuf::maybe_expand_home_directory(*pattern, *host.fs);
    globs.push_back(text::to_utf8_lossy(absolute_path::absolutize_from(expanded, cwd)));
  }
  std::sort(globs.begin(), globs.end());
  globs.erase(std::unique(globs.begin(), globs.end()), globs.end());
  return globs;
}

namespace {

struct LocalQuery {
  LocalFileSystemPolicyMatcher matcher;
  PathUri target;
};

std::optional<LocalQuery> local_query(const FileSystemSandboxPolicy& policy, std::string_view path,
                                      std::string_view cwd, const LocalHost& host) {
  // The working folder must be absolute, and `path` is resolved relative to it; any failing step
  // makes the query empty.
  auto folder = AbsolutePathBuf::from_absolute_path(cwd, *host.fs);
  if (!folder) return std::nullopt;
  auto candidate = resolve_candidate_path(path, folder->str(), host);
  if (!candidate) return std::nullopt;
  auto matcher = local_matcher(policy, folder->str(), host);
  if (!matcher) return std::nullopt;
  return LocalQuery{std::move(*matcher), PathUri::from_abs_path(*candidate)};
}

}  // namespace

bool FileSystemSandboxPolicy::can_write_local_path_with_cwd(std::string_view path,
                                                            std::string_view cwd,
                                                            const LocalHost& host) const {
  auto query = local_query(*this, path, cwd, host);
  // Both an empty query and an undecided matcher give false.
  return query && query->matcher.can_write_path(query->target).value_or(false);
}

FileSystemAccessMode FileSystemSandboxPolicy::resolve_access_for_local_path_with_cwd(
    std::string_view path, std::string_view cwd, const LocalHost& host) const {
  auto query = local_query(*this, path, cwd, host);
  // A query that cannot be built answers Deny, in keeping with denying doubtful cases.
  return query ? query->matcher.resolve_access(query->target) : Mode::Deny;
}

FileSystemSandboxPolicy FileSystemSandboxPolicy::with_additional_readable_roots(
    std::string_view cwd, std::span<const AbsolutePathBuf> roots, const LocalHost& host) const {
  FileSystemSandboxPolicy out = *this;
  // Non-restricted and full-read policies are returned unchanged, because every root is already
  // readable.
  if (kind != FileSystemSandboxKind::Restricted || has_full_disk_read_access()) return out;
  for (const AbsolutePathBuf& root : roots) {
    // Each root is checked against the growing `out`, not `*this`, so a root below one added
    // earlier already resolves to Read and gets no second entry.
    if (out.resolve_access_for_local_path_with_cwd(root.str(), cwd, host) == Mode::Deny) {
      out.entries.push_back({FileSystemPath::from(root), Mode::Read, std::nullopt});
    }
  }
  return out;
}

std::vector<WritableRoot> FileSystemSandboxPolicy::get_writable_roots_with_cwd_preserving_mutable_paths(
    std::string_view cwd, const LocalHost& host) const {
  // Preserves mutable paths and keeps top-level metadata roots.
  return get_writable_roots_with_cwd_impl(cwd, true, false, host);
}

std::vector<WritableRoot> FileSystemSandboxPolicy::get_writable_roots_with_cwd_impl(
    std::string_view cwd, bool preserve_mutable_paths, bool drop_top_level_metadata_roots,
    const LocalHost& host) const {
  const WritableRootPathResolution resolution = preserve_mutable_paths
                                                    ? WritableRootPathResolution::PreserveMutablePaths
                                                    : WritableRootPathResolution::EffectivePath;
  auto through = [&](const AbsolutePathBuf& p) {
    return resolve_writable_root_path(resolution, p, host);
  };
  auto is_write = [](const ResolvedFileSystemEntry& e) { return e.access == Mode::Write; };

  // Full disk write access lists no roots; the same empty result is returned when no entry is
  // Write.
  if (has_full_disk_write_access()) return {};
  const std::vector<ResolvedFileSystemEntry> resolved = resolved_entries_with_cwd(cwd, host);
  if (std::none_of(resolved.begin(), resolved.end(), is_write)) return {};
  auto matcher = local_matcher(*this, cwd, host);
  if (!matcher) return {};

  // Entries whose declared write access the matcher confirms at their own path.
  std::vector<ResolvedFileSystemEntry> consistent;
  for (const ResolvedFileSystemEntry& e : resolved) {
    // Keeps an entry only when its declared write-ness matches the matcher at its path. A Write
    // entry the matcher denies is dropped. So is a Read entry at /d that sits beside a Write entry
    // at /d, since Write wins at equal depth.
    if (is_write(e) == matcher_can_write(*matcher, e.path)) consistent.push_back(e);
  }
  if (std::none_of(consistent.begin(), consistent.end(), is_write)) return {};

  // The git folders that ".git" pointer files in writable roots lead to.
  std::vector<ResolvedFileSystemEntry> extra;
  if (preserve_mutable_paths) {
    for (const ResolvedFileSystemEntry& e : consistent) {
      if (!is_write(e)) continue;
      // The ".git" entry is looked up at the effective path, and it only counts when it is a
      // regular file rather than a folder.
      const AbsolutePathBuf git = through(e.path).join(".git");
      auto kind = host.fs->status(git.str());
      if (!kind || *kind != EntryKind::File) continue;
      auto gitdir = resolve_gitdir_from_file(git, host);
      // The git folder it points to is added as a Read entry unless an entry already covers that
      // exact path; as a non-write entry it can later become a read-only subpath of a root.
      if (gitdir && !contains_path(resolved, *gitdir)) extra.push_back({*gitdir, Mode::Read});
    }
  }

  std::vector<PreparedFileSystemEntry> prepared;
  for (const ResolvedFileSystemEntry& e : consistent) prepared.push_back({through(e.path), e});
  for (const ResolvedFileSystemEntry& x : extra) {
    std::optional<AbsolutePathBuf> path;
    if (auto canonical = host.fs->canonicalize(x.path.str())) {
      if (auto abs = AbsolutePathBuf::from_absolute_path(*canonical, *host.fs)) path = std::move(*abs);
    }
    // Canonicalizing can fail, for example on a missing folder; the effective normalization then
    // supplies the path instead.
    if (!path) path = normalize_effective_absolute_path(x.path, host);
    prepared.push_back({std::move(*path), x});
  }

  // True only when the drop flag is set and some Write entry's original path has no parent,
  // meaning it is the filesystem root itself.
  const bool root_writable =
      drop_top_level_metadata_roots &&
      std::any_of(prepared.begin(), prepared.end(), [&](const PreparedFileSystemEntry& p) {
        return is_write(p.source) && !p.source.path.parent();
      });
  // Matches a path one level below the root whose name is in kProtectedMetadataNames; a path at
  // the root itself or deeper is not matched.
  auto top_level_metadata = [](const AbsolutePathBuf& path) {
    auto parent = path.parent();
    if (!parent || parent->parent()) return false;
    auto name = path.file_name();
    return name && std::find(kProtectedMetadataNames.begin(), kProtectedMetadataNames.end(),
                             *name) != kProtectedMetadataNames.end();
  };
  // These pointers point into `prepared`, which must not grow or be reordered after this point.
  std::vector<const PreparedFileSystemEntry*> candidates;
  for (const PreparedFileSystemEntry& p : prepared) {
    if (!is_write(p.source)) continue;
    if (root_writable && top_level_metadata(p.source.path)) continue;
    candidates.push_back(&p);
  }

  std::optional<AbsolutePathBuf> working_folder;
  if (auto folder = AbsolutePathBuf::from_absolute_path(cwd, *host.fs)) {
    // The working folder goes through the same resolution so that it can be compared with the
    // effective root paths.
    working_folder = through(*folder);
  }

  std::vector<AbsolutePathBuf> root_paths;
  for (const PreparedFileSystemEntry* c : candidates) root_paths.push_back(c->path);
  root_paths = dedup_absolute_paths(root_paths, false, host);

  std::vector<WritableRoot> out;
  for (const AbsolutePathBuf& root : root_paths) {
    // Aliases are the original paths of all candidates that share this effective root, such as a
    // link path and its target.
    std::vector<AbsolutePathBuf> aliases;
    for (const PreparedFileSystemEntry* c : candidates) {
      if (c->path == root) aliases.push_back(c->source.path);
    }
    std::vector<std::string> names =
        protected_metadata_names_for_writable_root(*matcher, root, aliases);

    std::vector<AbsolutePathBuf> subpaths;
    // True only when this root is the working folder's effective path.
    const bool force_sarvik = working_folder && *working_folder == root;
    for (AbsolutePathBuf& sub : default_read_only_subpaths_for_writable_root(root, force_sarvik, host)) {
      // A default read-only subpath that an explicit entry already names is left out, so the
      // explicit entry's access applies instead.
      if (!contains_path(resolved, sub)) subpaths.push_back(std::move(sub));
    }
    for (const PreparedFileSystemEntry& p : prepared) {
      if (is_write(p.source)) continue;
      std::optional<AbsolutePathBuf> inner;
      // Non-write entries strictly below the root become read-only subpaths. The filesystem root
      // (no parent) skips this and relies on the effective-path test below. Example: alias /link,
      // root /real, entry /link/secret gives /real/secret.
      if (root.parent() && p.source.path != root) {
        if (p.source.path.starts_with(root)) {
          inner = p.source.path;
        } else {
          for (const AbsolutePathBuf& alias : aliases) {
            if (auto rest = strict_remainder(p.source.path, alias)) {
              inner = root.join(*rest);
              break;
            }
          }
        }
      }
      // Falls back to the entry's effective path when that lies strictly below the root.
      if (!inner && p.path != root && p.path.starts_with(root)) inner = p.path;
      if (inner) subpaths.push_back(std::move(*inner));
    }
    out.push_back({root, dedup_absolute_paths(subpaths, false, host), std::move(names)});
  }
  return out;
}

}  // namespace sarvik::protocol
