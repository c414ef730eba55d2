/*
 * Finds the user's secret locations and removes sandbox grants that would reach them. Home folders
 * come from HOME and the user database and are computed once per process. Each home's fixed
 * relative paths and the entries of the application folder are resolved, and only those that exist
 * are kept, sorted and without duplicates. A grant is checked by resolving the deepest existing
 * ancestor of its path and comparing the result with those locations, so a link into a secret is
 * judged by where it leads.
 */
#include "backend/secret_paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include "sarvik/error/error.h"

namespace sarvik::sandboxd {
namespace {

using protocol::FileSystemAccessMode;
using protocol::FileSystemPath;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSpecialPath;

constexpr size_t kPasswdBuffer = 16384;
constexpr std::string_view kVantorHome = ".vantor";
constexpr std::string_view kTerminalEntry = "terminal";

const absolute_path::FileSystem& fs() { return absolute_path::real_file_system(); }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; every folder it makes gets 0700 (less the creation mask).
int create_folder_tree(const std::string& path) {
  // For "/a/b" this makes "/a" and then "/a/b". Index 0 is skipped so the root is never made, and
  // a folder that already exists counts as success.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  // An existing non-folder at the end, such as a plain file, gives ENOTDIR even though every mkdir
  // call passed.
  return is_directory(path) ? 0 : ENOTDIR;
}

std::optional<AbsolutePathBuf> absolute_only(std::string_view text) {
  if (text.empty() || text.front() != '/') return std::nullopt;
  auto path = AbsolutePathBuf::from_absolute_path_checked(text);
  if (!path) return std::nullopt;
  return *path;
}

std::optional<AbsolutePathBuf> resolved(const AbsolutePathBuf& path) {
  auto real = fs().canonicalize(path.as_str());
  if (!real) return std::nullopt;
  // A path that does not resolve gives none; this is what limits the secret list to existing
  // locations.
  return absolute_only(*real);
}

// Every entry of the application's own home folder but its terminal folder.
std::vector<AbsolutePathBuf> vantor_home_secret_entries(const AbsolutePathBuf& home) {
  std::vector<AbsolutePathBuf> entries;
  const AbsolutePathBuf folder = home.join(kVantorHome);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.str().c_str()), ::closedir);
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // The browser-control folder appears both here and in kHomeSecretPaths; the duplicate is
    // removed after resolution.
    if (name == "." || name == ".." || name == kTerminalEntry) continue;
    entries.push_back(folder.join(name));
  }
  return entries;
}

std::vector<AbsolutePathBuf> compute_secret_homes() {
  const char* home = std::getenv("HOME");
  const std::optional<std::string> account = account_home();
  auto homes = home_list(home ? std::optional<std::string_view>(home) : std::nullopt,
                         account ? std::optional<std::string_view>(*account) : std::nullopt);
  // An empty list leaves the later steps with no secrets, so nothing is denied.
  if (homes.empty()) spdlog::warn("no absolute HOME or account home folder; secret locations are not denied");
  return homes;
}

// Resolves a grant's path and says whether it must go.
struct GrantCheck {
  AbsolutePathBuf canonical;
  bool dropped = false;
};
GrantCheck check_grant(FileSystemAccessMode access, const AbsolutePathBuf& path,
                       std::span<const AbsolutePathBuf> secrets) {
  AbsolutePathBuf canonical = canonical_path(path);
  // The check uses the canonical form, while the log also names the grant's path as written.
  const bool dropped = reopens_a_secret(access, path, canonical, secrets);
  return {std::move(canonical), dropped};
}

}  // namespace

std::vector<AbsolutePathBuf> home_list(std::optional<std::string_view> home_env,
                                       std::optional<std::string_view> account) {
  std::vector<AbsolutePathBuf> homes;
  if (home_env) {
    if (auto home = absolute_only(*home_env)) homes.push_back(std::move(*home));
  }
  if (account) {
    auto home = absolute_only(*account);
    // The account home is dropped only when it equals the single HOME entry. With HOME="/Users/a"
    // and an account home of "/Users/a" the list has one entry; with a relative HOME only the
    // account home remains.
    if (home && (homes.empty() || homes.front() != *home)) homes.push_back(std::move(*home));
  }
  return homes;
}

const std::vector<AbsolutePathBuf>& secret_homes() {
  // Set on the first call; later changes to HOME are not seen.
  static const std::vector<AbsolutePathBuf> homes = compute_secret_homes();
  return homes;
}

std::optional<std::string> account_home() {
  passwd record{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBuffer);
  // Any failure gives none, including a record too large for the fixed buffer. The home text is
  // returned as stored, and home_list drops it if it is relative.
  if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

void ensure_browser_control_socket_homes(std::span<const AbsolutePathBuf> homes) {
  for (const auto& home : homes) {
    const std::string folder = home.join(kBrowserControlFolder).str();
    // A folder that cannot be made is logged, and the loop goes on to the next home.
    if (is_directory(folder)) continue;
    if (const int err = create_folder_tree(folder); err != 0) {
      spdlog::warn("cannot make the browser-control socket folder {}: {}", folder, error::os_error_text(err));
    }
  }
}

std::vector<AbsolutePathBuf> secret_read_deny_paths(std::span<const AbsolutePathBuf> homes) {
  std::vector<AbsolutePathBuf> secrets;
  const auto add = [&](const AbsolutePathBuf& candidate) {
    if (auto real = resolved(candidate)) secrets.push_back(std::move(*real));
  };
  for (const auto& home : homes) {
    for (std::string_view relative : kHomeSecretPaths) add(home.join(relative));
    for (std::string_view relative : kHomeLibrarySecretPaths) add(home.join(relative));
    for (const auto& entry : vantor_home_secret_entries(home)) add(entry);
  }
  // Sorting brings duplicates together so that unique can drop them, for example when HOME and the
  // account home resolve to the same folder.
  std::ranges::sort(secrets);
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

AbsolutePathBuf canonical_path(const AbsolutePathBuf& path) {
  std::string below;  // the part under the ancestor being tried, with a leading "/"
  // Example: for "/h/link/new/f" where only "/h/link" resolves, to "/v", below grows to "/f" and
  // then "/new/f", and the result is "/v/new/f".
  for (std::optional<AbsolutePathBuf> ancestor = path; ancestor; ancestor = ancestor->parent()) {
    if (auto real = fs().canonicalize(ancestor->as_str())) {
      // When the resolved ancestor is the root, the text under it is used alone so the result does
      // not begin with "//".
      if (auto joined = absolute_only(*real == "/" && !below.empty() ? below : *real + below)) return *joined;
    }
    if (auto name = ancestor->file_name()) below = "/" + std::string(*name) + below;
  }
  return path;
}

bool reopens_a_secret(FileSystemAccessMode access, const AbsolutePathBuf& path, const AbsolutePathBuf& canonical,
                      std::span<const AbsolutePathBuf> secrets) {
  // The first matching secret ends the search, so a grant is logged at most once.
  for (const auto& secret : secrets) {
    if (!canonical.starts_with(secret)) continue;
    spdlog::warn("dropped the {} grant on {} ({}): it is inside the blocked location {}",
                 protocol::debug_name(access), path.to_string_lossy(), canonical.to_string_lossy(),
                 secret.to_string_lossy());
    return true;
  }
  return false;
}

std::vector<FileSystemSandboxEntry> grants_confined_to_non_secret_paths(std::vector<FileSystemSandboxEntry> entries,
                                                                        std::span<const AbsolutePathBuf> secrets,
                                                                        const AbsolutePathBuf& sandbox_policy_cwd) {
  std::vector<FileSystemSandboxEntry> kept;
  kept.reserve(entries.size());
  for (auto& entry : entries) {
    // Deny entries are always kept as they are, since only grants can reopen a secret.
    if (entry.access == FileSystemAccessMode::Deny) {
      kept.push_back(std::move(entry));
      continue;
    }
    const bool is_read = entry.access == FileSystemAccessMode::Read;
    if (const auto* uri = entry.path.as_path()) {
      auto path = uri->to_abs_path();
      // A path entry that cannot be turned into an absolute path is kept without a check.
      if (!path) {
        kept.push_back(std::move(entry));
        continue;
      }
      auto check = check_grant(entry.access, *path, secrets);
      if (check.dropped) continue;
      // A read grant that survives is rewritten to the resolved path that was checked; other
      // grants keep the path as written.
      if (is_read) entry.path = FileSystemPath::from(check.canonical);
      kept.push_back(std::move(entry));
      continue;
    }
    const auto* special = entry.path.as_special();
    if (special == nullptr || special->kind != FileSystemSpecialPath::Kind::ProjectRoots) {
      kept.push_back(std::move(entry));
      continue;
    }
    // A project-roots subpath is resolved against the policy's working folder and stored as that
    // absolute path; for reads it is stored in its canonical form.
    if (special->subpath) {
      const AbsolutePathBuf path =
          AbsolutePathBuf::resolve_path_against_base(*special->subpath, sandbox_policy_cwd.as_str());
      auto check = check_grant(entry.access, path, secrets);
      if (check.dropped) continue;
      entry.path = FileSystemPath::from(is_read ? check.canonical : path);
      kept.push_back(std::move(entry));
      continue;
    }
    // Project roots with no subpath stand for the policy's working folder. The grant is dropped
    // when that folder lies in a secret location and otherwise stays unchanged.
    if (check_grant(entry.access, sandbox_policy_cwd, secrets).dropped) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace sarvik::sandboxd
