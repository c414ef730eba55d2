/*
 * Prepares a local policy matcher whose entries are concrete, alias-normalized paths, and answers
 * access and write questions for targets. `LocalPolicyContext` captures the working folder as a
 * URI together with the temporary directories. `prepare` keeps the entries that are neither
 * concrete paths nor working-folder-dependent specials, then appends every resolved non-opaque
 * candidate as a normalized concrete path. `can_write_path` asks the resolver, then the policy's
 * full-disk and metadata-denial rules, then re-checks a letter-case-folded form of the target
 * under each writable root. Case sensitivity comes from `host.case_probe`, asked at the nearest
 * existing ancestor.
 */
#include "sarvik/protocol/local_aliases.h"

#include <cerrno>

#include <fmt/format.h>

#include "sarvik/error/error.h"

namespace sarvik::protocol {

namespace {

using Mode = FileSystemAccessMode;
using absolute_path::IoErrorKind;

// An error of kind `Other` with errno 0.
IoError other_error(std::string message) { return {IoErrorKind::Other, 0, std::move(message)}; }

// On failure the message is prefixed with the path as the caller shows it.
std::expected<AbsolutePathBuf, IoError> normalize_aliases(const AbsolutePathBuf& path,
                                                           std::string_view shown,
                                                           const LocalHost& host) {
  auto normalized = AbsolutePathBuf::normalize_system_aliases(path, *host.fs);
  if (normalized) return normalized;
  IoError e = normalized.error();
  e.message = fmt::format("failed to normalize {}: {}", shown, e.message);
  return std::unexpected(std::move(e));
}

// ASCII-only case folding: `.GIT` matches `.git`, but non-ASCII bytes must match exactly.
bool is_metadata_case_match(std::string_view component, std::string_view name) {
  if (component.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(component[i]) != lower(name[i])) return false;
  }
  return true;
}

// "/" then each name: /a/b -> ["/", "a", "b"].
std::vector<std::string_view> components(std::string_view path) {
  // Runs of slashes collapse, so `//a//b/` gives `["/", "a", "b"]`, and a relative path gets no
  // `/` element.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end;
  }
  return out;
}

// Trailing slashes are dropped first. `/a/b/` gives `/a`, `/a` gives `/`, and both `/` and a name
// with no slash give nothing.
std::optional<std::string_view> lexical_parent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string_view>("/") : std::nullopt;
  return path.substr(0, slash);
}

}  // namespace

// ---- context

std::optional<LocalPolicyContext> LocalPolicyContext::make(std::string_view cwd,
                                                           const LocalHost& host) {
  // A working folder that is not absolute produces no context.
  auto folder = AbsolutePathBuf::from_absolute_path(cwd, *host.fs);
  if (!folder) return std::nullopt;
  PathUri uri = PathUri::from_abs_path(*folder);
  return LocalPolicyContext{std::move(*folder), std::move(uri), local_temporary_directories(host)};
}

EntryResolutionContext LocalPolicyContext::entry_context() const {
  // The working-folder URI also serves as the only project root.
  return {cwd_uri, {cwd_uri}, temporary_directories};
}

// ---- matcher

std::expected<LocalFileSystemPolicyMatcher, IoError> LocalFileSystemPolicyMatcher::prepare(
    const FileSystemSandboxPolicy& policy, const EntryResolutionContext& context,
    const LocalHost& host) {
  // Keeps the policy's kind and glob depth but starts with no entries.
  FileSystemSandboxPolicy prepared{policy.kind, policy.glob_scan_max_depth, {}};
  for (const FileSystemSandboxEntry& e : policy.entries) {
    // Concrete paths and the three working-folder-dependent specials are left out of the copy.
    // Globs and other specials are kept as written.
    if (e.path.as_path()) continue;
    if (const FileSystemSpecialPath* s = e.path.as_special()) {
      using K = FileSystemSpecialPath::Kind;
      if (s->kind == K::ProjectRoots || s->kind == K::Tmpdir || s->kind == K::SlashTmp) continue;
    }
    prepared.entries.push_back(e);
  }
  // Every resolved non-opaque candidate is added back as a normalized concrete path. Any
  // conversion or normalization error aborts `prepare`.
  for (const ResolvedCandidate& c : policy.resolved_entries(context)) {
    if (c.uri.is_opaque()) continue;
    auto path = c.uri.to_abs_path();
    if (!path) return std::unexpected(path.error());
    auto normalized = normalize_aliases(*path, c.uri.as_str(), host);
    if (!normalized) return std::unexpected(normalized.error());
    prepared.entries.push_back({FileSystemPath::from(*normalized), c.access, std::nullopt});
  }
  return LocalFileSystemPolicyMatcher(std::move(prepared), context, host);
}

std::expected<AbsolutePathBuf, IoError> LocalFileSystemPolicyMatcher::local_target(
    const PathUri& target) const {
  auto path = target.to_abs_path();
  if (!path) return std::unexpected(path.error());
  return normalize_aliases(*path, target.as_str(), host_);
}

// A target that cannot be converted or normalized is denied rather than reported as an error.
FileSystemAccessMode LocalFileSystemPolicyMatcher::resolve_access(const PathUri& target) const {
  auto path = local_target(target);
  if (!path) return Mode::Deny;
  return resolver_.resolve_access(PathUri::from_abs_path(*path));
}

// Errors from path conversion or the case probe are returned as errors. `false` means the policy
// refuses the write.
std::expected<bool, IoError> LocalFileSystemPolicyMatcher::can_write_path(
    const PathUri& target) const {
  auto path = local_target(target);
  if (!path) return std::unexpected(path.error());
  const PathUri target_uri = PathUri::from_abs_path(*path);
  if (resolver_.resolve_access(target_uri) != Mode::Write) return false;

  const std::optional<PathConvention> convention = context_.cwd.infer_path_convention();
  if (policy_.has_full_disk_write_access_for_convention(convention)) return true;
  // Only reached when the policy lacks full-disk write for the working folder's convention.
  if (policy_.metadata_write_denial(target_uri, context_)) return false;

  // A metadata folder reached under another letter case on a volume that ignores case.
  for (const ResolvedCandidate& c : policy_.resolved_entries(context_)) {
    // Only write grants with a local path can host a case-folded metadata alias.
    if (c.access != Mode::Write || c.uri.is_opaque()) continue;
    auto root = c.uri.to_abs_path();
    if (!root) return std::unexpected(root.error());
    auto alias = normalize_metadata_case_alias(*path, *root, host_);
    if (!alias) return std::unexpected(alias.error());
    // No alias means the target is not inside a protected metadata folder directly under this
    // root.
    if (!*alias) continue;

    // Entries under the same root are folded the same way, so an entry and the alias are compared
    // in one spelling.
    FileSystemSandboxPolicy folded = policy_;
    for (FileSystemSandboxEntry& e : folded.entries) {
      const PathUri* uri = e.path.as_path();
      if (!uri) continue;
      auto entry_path = uri->to_abs_path();
      if (!entry_path) continue;
      auto entry_alias = normalize_metadata_case_alias(*entry_path, *root, host_);
      if (!entry_alias) return std::unexpected(entry_alias.error());
      if (*entry_alias) e.path = FileSystemPath::from(**entry_alias);
    }
    const PathUri alias_uri = PathUri::from_abs_path(**alias);
    // Any root whose folded check refuses the write denies the whole request.
    if (folded.resolve_access(alias_uri, context_) != Mode::Write) return false;
    if (!folded.has_full_disk_write_access_for_convention(convention) &&
        folded.metadata_write_denial(alias_uri, context_)) {
      return false;
    }
  }
  return true;
}

// ---- letter case

std::expected<std::optional<AbsolutePathBuf>, IoError> normalize_metadata_case_alias(
    const AbsolutePathBuf& target, const AbsolutePathBuf& root, const LocalHost& host) {
  using Result = std::optional<AbsolutePathBuf>;
  // For root `/w` and target `/w/.X/f`, where `.X` case-folds to a protected name `n`, the result
  // is `/w/n/f` resolved against the root. A result is returned even when the spelling already
  // matches, so a result means the target lies under a protected folder of this root.
  const std::vector<std::string_view> root_parts = components(root.str());
  const std::vector<std::string_view> target_parts = components(target.str());
  const size_t k = root_parts.size();
  // The target must be strictly deeper than the root.
  if (target_parts.size() <= k) return Result();
  const std::string_view x = target_parts[k];
  std::optional<std::string_view> name;
  for (std::string_view n : kProtectedMetadataNames) {
    if (is_metadata_case_match(x, n)) {
      name = n;
      break;
    }
  }
  if (!name) return Result();

  std::string held;  // the folder holding the component being compared
  for (size_t i = 0; i < k; ++i) {
    const std::string_view r = root_parts[i];
    const std::string_view t = target_parts[i];
    // A prefix component that differs from the root's only by letter case is accepted only when
    // the folder holding it ignores case. `/` never matches a name.
    if (r != t) {
      if (r == "/" || t == "/" || !is_metadata_case_match(t, r)) return Result();
      auto insensitive = is_case_insensitive_filesystem(held, host);
      if (!insensitive) return std::unexpected(insensitive.error());
      if (!*insensitive) return Result();
    }
    // `held` follows the root's spelling, so each probe asks about a folder the root names.
    if (r == "/") {
      held = "/";
    } else {
      if (!held.ends_with('/')) held += '/';
      held += r;
    }
  }
  // The volume is probed only when the metadata component differs in case from the canonical name.
  if (x != *name) {
    auto insensitive = is_case_insensitive_filesystem(root.str(), host);
    if (!insensitive) return std::unexpected(insensitive.error());
    if (!*insensitive) return Result();
  }
  // Rebuilds the rest of the target below the root, with the canonical name in the first position.
  std::string rest(*name);
  for (size_t i = k + 1; i < target_parts.size(); ++i) {
    rest += '/';
    rest += target_parts[i];
  }
  return Result(AbsolutePathBuf::resolve_path_against_base(rest, root.str(), *host.fs));
}

// Probe answers map as follows: 0 means case-insensitive, 1 means case-sensitive, and -1 carries
// an error. `ENOENT` moves up to the lexical parent, so a path that does not exist yet takes its
// answer from the nearest existing ancestor.
std::expected<bool, IoError> is_case_insensitive_filesystem(std::string_view path,
                                                            const LocalHost& host) {
  // NUL bytes are refused before the probe sees the path.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, 0, "file name contained an unexpected NUL byte"});
  }
  std::optional<std::string_view> current = path;
  while (current) {
    const volume_case::CaseAnswer answer = host.case_probe->case_sensitive(*current);
    if (answer.value == 0) return true;
    if (answer.value == 1) return false;
    if (answer.value != -1) {
      return std::unexpected(
          other_error(fmt::format("unexpected filesystem case sensitivity: {}", answer.value)));
    }
    // A failure that reports no error code is treated as the probe being unavailable.
    if (answer.error == 0) return std::unexpected(other_error("filesystem case sensitivity is unavailable"));
    if (answer.error != ENOENT) return std::unexpected(IoError::from_errno(answer.error));
    current = lexical_parent(*current);
  }
  // Reached when every ancestor, up to the lexical top, was missing.
  return std::unexpected(IoError{IoErrorKind::NotFound, 0, "no existing metadata parent"});
}

// Returns the protected names that are writable neither under the root nor under any of its
// aliases. Errors count as not writable, so those names are kept in the result.
std::vector<std::string> protected_metadata_names_for_writable_root(
    const LocalFileSystemPolicyMatcher& matcher, const AbsolutePathBuf& root,
    std::span<const AbsolutePathBuf> aliases) {
  std::vector<std::string> out;
  for (std::string_view name : kProtectedMetadataNames) {
    bool writable = matcher.can_write_path(PathUri::from_abs_path(root.join(name))).value_or(false);
    for (const AbsolutePathBuf& alias : aliases) {
      if (writable) break;
      writable = matcher.can_write_path(PathUri::from_abs_path(alias.join(name))).value_or(false);
    }
    if (!writable) out.emplace_back(name);
  }
  return out;
}

}  // namespace sarvik::protocol
