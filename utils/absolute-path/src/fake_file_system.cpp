/*
 * An in-memory FileSystem for tests, holding entries in a map keyed by normalized path. add and
 * fail_at fill the map and create any missing ancestor folders. resolve walks a path one name at a
 * time, following links the way the kernel does. status, symlink_status and canonicalize are thin
 * calls into that walk. current_dir reports ENOENT when no current folder is set.
 */
#include "sarvik/absolute_path/fake_file_system.h"

#include <cerrno>
#include <vector>

#include "sarvik/absolute_path/absolutize.h"

namespace sarvik::absolute_path {

namespace {

std::string join_name(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// Drops the last name. "/a" gives "/", and so does a name with no slash at all.
std::string parent_dir(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return dir.substr(0, slash);
}

// Unlike normalize_path, this keeps "..", so resolve can step up from the folder it has actually
// reached after following links.
std::vector<std::string_view> split_names(std::string_view path) {
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    if (!name.empty() && name != ".") names.push_back(name);
    pos = end + 1;
  }
  return names;
}

}  // namespace

// The root starts out as a folder, so a walk from "/" always has somewhere to begin.
FakeFileSystem::FakeFileSystem() { entries_["/"] = Entry{EntryKind::Directory, {}}; }

void FakeFileSystem::add(const std::string& path, Entry entry) {
  std::string clean = normalize_path(path);
  // Ancestors are added as folders only when absent, through try_emplace, so an existing link such
  // as /tmp is not overwritten. For example, adding /a/b/c inserts /a/b and then /a, and the loop
  // stops at "/".
  for (std::string dir = parent_dir(clean); dir != "/"; dir = parent_dir(dir)) {
    entries_.try_emplace(dir, Entry{EntryKind::Directory, {}});
  }
  entries_[clean] = std::move(entry);
}

void FakeFileSystem::add_dir(const std::string& path) { add(path, {EntryKind::Directory, {}}); }
void FakeFileSystem::add_file(const std::string& path) { add(path, {EntryKind::File, {}}); }
void FakeFileSystem::add_symlink(const std::string& path, std::string target) {
  add(path, {EntryKind::Symlink, std::move(target)});
}

// Marks an entry so that any walk reaching it fails with errno_value. A missing entry is first
// created as a folder; an existing entry keeps its kind.
void FakeFileSystem::fail_at(const std::string& path, int errno_value) {
  std::string clean = normalize_path(path);
  auto [it, inserted] = entries_.try_emplace(clean, Entry{EntryKind::Directory, {}});
  it->second.error = errno_value;
}

// The kernel's walk: each name is looked up in the folder reached so far; a link met on
// the way (or at the end, when following) restarts the walk from its target.
std::expected<std::string, IoError> FakeFileSystem::resolve(std::string_view path,
                                                            bool follow_last,
                                                            int& hops_left) const {
  // Relative paths start from the current folder, so they fail the same way current_dir does when
  // none is set. That check comes before the empty-path check.
  std::string start = "/";
  if (!path.starts_with('/')) {
    auto cwd = current_dir();
    if (!cwd) return std::unexpected(cwd.error());
    start = *cwd;
  }
  if (path.empty()) return std::unexpected(IoError::from_errno(ENOENT));
  std::string current = start;
  auto names = split_names(path);
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    // ".." leaves the folder reached so far, which after a followed link is the link target's real
    // location. At the root it stays at "/".
    if (names[i] == "..") {
      current = parent_dir(current);
      continue;
    }
    std::string next = join_name(current, names[i]);
    auto it = entries_.find(next);
    if (it == entries_.end()) return std::unexpected(IoError::from_errno(ENOENT));
    if (it->second.error != 0) return std::unexpected(IoError::from_errno(it->second.error));
    // Links are always followed in the middle of a path, and at the end only when follow_last is
    // set. A relative target is taken from the link's own folder.
    if (it->second.kind == EntryKind::Symlink && (!last || follow_last)) {
      // Each followed link spends one hop from a budget shared through the recursion. Running out
      // gives ELOOP, as with the /loop/a and /loop/b cycle in the tests.
      if (--hops_left < 0) return std::unexpected(IoError::from_errno(ELOOP));
      const std::string& target = it->second.target;
      std::string from = target.starts_with('/') ? target : join_name(current, target);
      auto resolved = resolve(from, true, hops_left);
      if (!resolved) return resolved;
      next = *resolved;
    }
    // Any name before the last must reach a folder; otherwise the walk gives ENOTDIR, as with
    // /etc/hosts/x in the tests.
    if (!last && entries_.at(next).kind != EntryKind::Directory) {
      return std::unexpected(IoError::from_errno(ENOTDIR));
    }
    current = std::move(next);
  }
  return current;
}

std::expected<EntryKind, IoError> FakeFileSystem::kind_of(std::string_view path,
                                                          bool follow_last) const {
  // Each query gets its own budget of 40 followed links.
  int hops = 40;
  auto resolved = resolve(path, follow_last, hops);
  if (!resolved) {
    // NotFound anywhere on the walk is reported as the kind Missing rather than as an error, the
    // same way the real stat result maps ENOENT.
    if (resolved.error().kind == IoErrorKind::NotFound) return EntryKind::Missing;
    return std::unexpected(resolved.error());
  }
  return entries_.at(*resolved).kind;
}

std::expected<EntryKind, IoError> FakeFileSystem::symlink_status(std::string_view path) const {
  return kind_of(path, false);
}

std::expected<EntryKind, IoError> FakeFileSystem::status(std::string_view path) const {
  return kind_of(path, true);
}

std::expected<std::string, IoError> FakeFileSystem::canonicalize(std::string_view path) const {
  int hops = 40;
  return resolve(path, true, hops);
}

std::expected<std::string, IoError> FakeFileSystem::current_dir() const {
  if (!current_dir_) return std::unexpected(IoError::from_errno(ENOENT));
  return *current_dir_;
}

}  // namespace sarvik::absolute_path
