/*
 * Works out what access a restricted file-system policy grants at a location, and answers
 * whole-policy questions about full-disk read, full-disk write and platform defaults. Each entry's
 * path is expanded into candidate URIs against the working-folder context: concrete paths stand as
 * they are, and special paths become the root, project roots or temporary folders. Candidates
 * whose path convention differs from the working folder's are dropped. AccessResolver sorts the
 * remaining candidates once, so that each lookup returns the access of the deepest containing
 * candidate. metadata_write_denial works from the same candidates and reports a protected metadata
 * name that write grants do not reach.
 */
#include "sarvik/protocol/file_system_policy.h"

#include <algorithm>

namespace sarvik::protocol {

namespace {

using Mode = FileSystemAccessMode;
using Kind = FileSystemSpecialPath::Kind;

// Calls `emit(uri)` for each candidate location of one entry's path; a `Path` entry hands
// over its own URI, the others a temporary.
template <class Emit>
void for_each_candidate(const FileSystemPath& path, const EntryResolutionContext& context,
                        const std::optional<PathConvention>& convention, Emit&& emit) {
  // A concrete path is emitted without a convention check; visit_candidates does the filtering.
  if (const PathUri* uri = path.as_path()) {
    emit(*uri);
    return;
  }
  const FileSystemSpecialPath* special = path.as_special();
  if (!special) return;
  switch (special->kind) {
    case Kind::Root:
      // No candidate when the working folder yields no file-system root.
      if (auto root = file_system_root(context.cwd)) emit(*root);
      return;
    case Kind::ProjectRoots:
      for (const PathUri& root : context.project_roots) {
        // A subpath that fails to join is skipped for that root only, and the other roots still
        // emit.
        if (!special->subpath) {
          emit(root);
        } else if (auto joined = root.join(*special->subpath)) {
          emit(*joined);
        }
      }
      return;
    case Kind::Tmpdir:
      for (const PathUri& dir : context.temporary_directories) emit(dir);
      return;
    case Kind::SlashTmp:
      // A Windows-style working folder gives this entry no candidate at all.
      if (convention == PathConvention::Posix) {
        if (auto tmp = context.cwd.join("/tmp")) emit(*tmp);
      }
      return;
    // These kinds never match in resolve_access; Minimal matters only through
    // include_platform_defaults.
    case Kind::Minimal:
    case Kind::Unknown:
      return;
  }
}

// Candidates in entry order, those of another convention than the working folder's dropped.
template <class Visit>
void visit_candidates(const FileSystemSandboxPolicy& policy, const EntryResolutionContext& context,
                      Visit&& visit) {
  const std::optional<PathConvention> convention = context.cwd.infer_path_convention();
  for (const FileSystemSandboxEntry& e : policy.entries) {
    for_each_candidate(e.path, context, convention, [&](const PathUri& uri) {
      if (uri.infer_path_convention() == convention) visit(uri, e.access);
    });
  }
}

// True when any Write entry shares a target with `path` under `convention`.
bool has_write_entry_sharing_target(const FileSystemSandboxPolicy& policy,
                                    const FileSystemPath& path, PathConvention convention) {
  for (const FileSystemSandboxEntry& e : policy.entries) {
    if (e.access == Mode::Write && file_system_paths_share_target(e.path, path, convention)) {
      return true;
    }
  }
  return false;
}

// An entry that does not take away any of the full-disk write that {Root, Write} grants.
bool harmless_for_full_write(const FileSystemSandboxPolicy& policy, const FileSystemSandboxEntry& e,
                             PathConvention convention) {
  // Glob entries always count as narrowing full write.
  if (e.path.as_glob()) return false;
  // Reached only for non-Write entries, so a Deny path always narrows full write; a Read path is
  // harmless only when a Write entry covers the same target.
  if (e.path.as_path()) {
    return e.access == Mode::Read && has_write_entry_sharing_target(policy, e.path, convention);
  }
  const FileSystemSpecialPath& special = *e.path.as_special();
  switch (special.kind) {
    case Kind::Root:
      return e.access == Mode::Read;
    case Kind::Minimal:
    case Kind::Unknown:
      return true;
    case Kind::SlashTmp:
      // The Windows case emits no candidate for SlashTmp, so the entry cannot narrow anything.
      if (convention == PathConvention::Windows) return true;
      [[fallthrough]];
    case Kind::ProjectRoots:
    case Kind::Tmpdir:
      return e.access == Mode::Read && has_write_entry_sharing_target(policy, e.path, convention);
  }
  return false;
}

}  // namespace

// Candidates in entry order; duplicates are kept.
std::vector<ResolvedCandidate> FileSystemSandboxPolicy::resolved_entries(
    const EntryResolutionContext& context) const {
  std::vector<ResolvedCandidate> out;
  visit_candidates(*this, context,
                   [&](const PathUri& uri, Mode access) { out.push_back({uri, access}); });
  return out;
}

AccessResolver::AccessResolver(const FileSystemSandboxPolicy& policy,
                               const EntryResolutionContext& context) {
  // Any kind other than Restricted answers Write for every target.
  if (policy.kind != FileSystemSandboxKind::Restricted) {
    verdict_ = Verdict::AllWrite;
    return;
  }
  convention_ = context.cwd.infer_path_convention();
  // Without a convention or depth for the working folder, no containment test can be trusted.
  if (!convention_ || !context.cwd.lexical_depth()) {
    verdict_ = Verdict::AllDeny;
    return;
  }
  visit_candidates(policy, context, [&](const PathUri& uri, Mode access) {
    // Once everything is denied, the remaining candidates are ignored.
    if (verdict_ == Verdict::AllDeny) return;
    const std::optional<size_t> depth = uri.lexical_depth();
    if (depth) {
      candidates_.push_back({*depth, access, uri});
    } else if (!uri.is_opaque()) {
      // Opaque entries cannot contain anything but themselves and are skipped; any other
      // candidate without a depth makes every answer doubtful.
      verdict_ = Verdict::AllDeny;
    }
  });
  // The greatest (depth, access) key among the candidates that contain a target wins, so
  // the containment test runs deepest and strictest first and stops at the first hit.
  std::stable_sort(candidates_.begin(), candidates_.end(), [](const Keyed& a, const Keyed& b) {
    // Example: (/a, Write), (/a/b, Read), (/a/b, Deny) sort as /a/b Deny, /a/b Read, /a Write. A
    // target /a/b/c then gets Deny, and /a/x gets Write.
    return std::pair(a.depth, a.access) > std::pair(b.depth, b.access);
  });
}

FileSystemAccessMode AccessResolver::resolve_access(const PathUri& target) const {
  if (verdict_ == Verdict::AllWrite) return Mode::Write;
  if (verdict_ == Verdict::AllDeny) return Mode::Deny;
  // A target in another convention, or one without a convention when the resolver has one, is
  // denied.
  if (target.infer_path_convention() != convention_) return Mode::Deny;
  const std::optional<size_t> target_depth = target.lexical_depth();
  if (!target_depth) return Mode::Deny;
  for (const Keyed& k : candidates_) {
    // A base with more segments than the target cannot contain it.
    if (k.depth <= *target_depth && target.starts_with(k.uri)) return k.access;
  }
  return Mode::Deny;
}

FileSystemAccessMode FileSystemSandboxPolicy::resolve_access(
    const PathUri& target, const EntryResolutionContext& context) const {
  // A resolver is built on every call; for many lookups, build one AccessResolver and reuse it.
  return AccessResolver(*this, context).resolve_access(target);
}

bool FileSystemSandboxPolicy::has_full_disk_read_access() const {
  if (kind != FileSystemSandboxKind::Restricted) return true;
  bool root_readable = false;
  for (const FileSystemSandboxEntry& e : entries) {
    // A Deny entry anywhere, even on an unrelated path, rules out full read; a Root entry with
    // Read or Write counts.
    if (e.access == Mode::Deny) return false;
    const FileSystemSpecialPath* s = e.path.as_special();
    if (s && s->kind == Kind::Root) root_readable = true;
  }
  return root_readable;
}

bool FileSystemSandboxPolicy::has_full_disk_write_access_for_convention(
    std::optional<PathConvention> convention) const {
  if (kind != FileSystemSandboxKind::Restricted) return true;
  // Without a convention, entries cannot be compared, so full write is refused.
  if (!convention) return false;
  bool root_writable = false;
  for (const FileSystemSandboxEntry& e : entries) {
    const FileSystemSpecialPath* s = e.path.as_special();
    if (s && s->kind == Kind::Root && e.access == Mode::Write) root_writable = true;
  }
  if (!root_writable) return false;
  for (const FileSystemSandboxEntry& e : entries) {
    // Every entry that is not Write must leave the Root write untouched.
    if (e.access != Mode::Write && !harmless_for_full_write(*this, e, *convention)) return false;
  }
  return true;
}

bool FileSystemSandboxPolicy::has_full_disk_write_access() const {
  // The Posix convention is assumed here.
  return has_full_disk_write_access_for_convention(PathConvention::Posix);
}

bool FileSystemSandboxPolicy::include_platform_defaults() const {
  // Only restricted policies that lack full read, and that have a non-Deny Minimal entry, get
  // platform defaults.
  if (kind != FileSystemSandboxKind::Restricted || has_full_disk_read_access()) return false;
  for (const FileSystemSandboxEntry& e : entries) {
    const FileSystemSpecialPath* s = e.path.as_special();
    if (s && s->kind == Kind::Minimal && e.access != Mode::Deny) return true;
  }
  return false;
}

std::optional<std::string_view> FileSystemSandboxPolicy::metadata_write_denial(
    const PathUri& target, const EntryResolutionContext& context) const {
  if (kind != FileSystemSandboxKind::Restricted) return std::nullopt;
  const std::vector<ResolvedCandidate> candidates = resolved_entries(context);
  std::optional<std::pair<std::string_view, PathUri>> hit;
  for (const ResolvedCandidate& c : candidates) {
    if (c.access != Mode::Write) continue;
    // The first protected name found under the first Write candidate that contains the target is
    // the one reported.
    for (std::string_view name : kProtectedMetadataNames) {
      auto metadata = c.uri.join_descendant(name);
      if (metadata && target.starts_with(*metadata)) {
        hit.emplace(name, std::move(*metadata));
        break;
      }
    }
    if (hit) break;
  }
  if (!hit) return std::nullopt;
  // An explicit write grant at or below the metadata folder that covers the target.
  for (const ResolvedCandidate& c : candidates) {
    // Example: with Write on /w and target /w/M/x, where M is a protected name, M is returned
    // unless another Write candidate such as /w/M or /w/M/x is a prefix of the target.
    if (c.access == Mode::Write && target.starts_with(c.uri) && c.uri.starts_with(hit->second)) {
      return std::nullopt;
    }
  }
  return hit->first;
}

}  // namespace sarvik::protocol
