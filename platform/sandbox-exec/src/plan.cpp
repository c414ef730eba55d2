#include "sarvik/sandbox_exec/plan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

namespace sarvik::sandbox_exec {
namespace {

using sbpl::NamedPath;
using sbpl::Profile;
using sbpl::VnodeType;

// A name no rule is written for: asking about "DIR/<probe>" tells what the profile gives
// the inside of DIR, as opposed to DIR itself (which a literal rule may single out).
constexpr std::string_view kProbeName = ".sandbox-exec-probe-5f0c2a9e";

// Folders that only exist on Linux but hold what macOS keeps in /usr/lib (the loader and the
// system libraries): they get whatever the profile gives /usr/lib.
struct Alias {
  std::string_view linux_path;
  std::string_view profile_path;
};
constexpr std::array kLinuxAliases = {
    Alias{"/lib", "/usr/lib"},       Alias{"/lib64", "/usr/lib"},     Alias{"/lib32", "/usr/lib"},
    Alias{"/libx32", "/usr/lib"},    Alias{"/usr/lib64", "/usr/lib"}, Alias{"/usr/lib32", "/usr/lib"},
    Alias{"/usr/libx32", "/usr/lib"},
};

// /dev and /proc are always fresh inside the sandbox.
constexpr std::array<std::string_view, 2> kManaged = {"/dev", "/proc"};

constexpr std::size_t kMaxScannedEntries = 4096;

bool is_subpath(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// Component-wise order: "/a" < "/a/b" < "/a-b".
bool path_less(std::string_view a, std::string_view b) {
  auto key = [](char c) { return c == '/' ? '\0' : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) {
                                        return static_cast<unsigned char>(key(x)) <
                                               static_cast<unsigned char>(key(y));
                                      });
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out != "/") out += '/';
  out += name;
  return out;
}

VnodeType vnode_of(mode_t mode) {
  if (S_ISREG(mode)) return VnodeType::RegularFile;
  if (S_ISDIR(mode)) return VnodeType::Directory;
  if (S_ISLNK(mode)) return VnodeType::Symlink;
  if (S_ISCHR(mode)) return VnodeType::CharacterDevice;
  if (S_ISBLK(mode)) return VnodeType::BlockDevice;
  if (S_ISFIFO(mode)) return VnodeType::Fifo;
  if (S_ISSOCK(mode)) return VnodeType::Socket;
  return VnodeType::Unknown;
}

Access access_of(const Profile& profile, std::string_view path, VnodeType vnode) {
  // Writing without reading cannot be bound; keep the narrower side.
  if (!profile.may_read(path, vnode)) return Access::Hidden;
  return profile.may_write(path, vnode) ? Access::ReadWrite : Access::ReadOnly;
}

// What the profile gives the inside of a folder, or a file itself.
Access access_at(const Profile& profile, std::string_view path, bool directory, VnodeType vnode) {
  if (directory) return access_of(profile, join(path, kProbeName), VnodeType::Unknown);
  Access access = access_of(profile, path, vnode);
  if (vnode == VnodeType::Socket && access != Access::Hidden && !profile.may_connect_unix(path)) {
    access = Access::Hidden;  // a read-only bind does not stop connect(); an empty file does
  }
  return access;
}

struct Candidate {
  std::string spelled;       // as the profile names it
  std::string profile_path;  // what to ask the profile (differs for Linux aliases)
};

std::optional<std::string> canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// The folder a regex starts from ("^/p/[^/]*\.key$" -> "/p"), when it is anchored.
std::optional<std::string> regex_base_folder(std::string_view regex) {
  if (!regex.starts_with('^')) return std::nullopt;
  std::string literal;
  constexpr std::string_view kMeta = ".[]()*+?{}|^$";
  for (std::size_t i = 1; i < regex.size(); ++i) {
    char c = regex[i];
    if (c == '\\') {
      if (i + 1 >= regex.size()) break;
      char e = regex[i + 1];
      if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) break;
      literal += e;
      ++i;
      continue;
    }
    if (kMeta.find(c) != std::string_view::npos) break;
    literal += c;
  }
  auto slash = literal.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  literal.resize(slash == 0 ? 1 : slash);
  return literal;
}

void add_folder_entries(const std::string& folder, std::vector<Candidate>& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::size_t count = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++count > kMaxScannedEntries) break;
    std::string path = join(folder, name);
    out.push_back({path, path});
  }
  closedir(dir);
}

std::vector<std::string> usual_folders() {
  std::vector<std::string> out;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') out.emplace_back(home);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) out.emplace_back(cwd);
  return out;
}

std::vector<Candidate> candidates(const Profile& profile) {
  std::vector<Candidate> out;
  std::set<std::string> scanned;
  for (const NamedPath& named : profile.named_paths()) {
    if (named.kind != NamedPath::Kind::Regex) {
      out.push_back({named.text, named.text});
      continue;
    }
    if (auto literal = sbpl::regex_literal_path(named.text)) {
      out.push_back({*literal, *literal});
      continue;
    }
    // A pattern denial: look at what exists right where it starts; an unanchored one can match
    // anywhere, so look where such folders usually are: the home and working folders.
    if (!named.in_deny_rule) continue;
    std::vector<std::string> folders;
    if (auto folder = regex_base_folder(named.text)) {
      folders.push_back(*folder);
    } else if (!named.text.starts_with('^')) {
      folders = usual_folders();
    }
    for (const auto& folder : folders) {
      if (scanned.insert(folder).second) add_folder_entries(folder, out);
    }
  }
  for (const Alias& alias : kLinuxAliases) {
    out.push_back({std::string(alias.linux_path), std::string(alias.profile_path)});
  }
  return out;
}

struct Resolved {
  std::string path;
  Access access;
  bool directory;
  bool self_writable;  // whether the path itself (not its contents) may be written
};

std::optional<Resolved> resolve(const Profile& profile, const Candidate& candidate) {
  auto real = canonical(candidate.spelled);
  if (!real || *real == "/") return std::nullopt;
  for (auto managed : kManaged) {
    if (is_subpath(*real, managed)) return std::nullopt;
  }
  struct stat info {};
  if (stat(real->c_str(), &info) != 0) return std::nullopt;
  bool directory = S_ISDIR(info.st_mode);
  VnodeType vnode = vnode_of(info.st_mode);
  bool aliased = candidate.profile_path != candidate.spelled;
  const std::string& asked = aliased ? candidate.profile_path : *real;
  Access access = access_at(profile, asked, directory, vnode);
  bool self_writable = profile.may_write(asked, vnode);
  // Seatbelt judges the resolved path; a rule written for the spelled one still holds.
  if (!aliased && *real != candidate.spelled) {
    access = std::min(access, access_at(profile, candidate.spelled, directory, vnode));
    self_writable = self_writable && profile.may_write(candidate.spelled, vnode);
  }
  return Resolved{*real, access, directory, self_writable};
}

// Merged-/usr systems reach /bin, /lib and friends through links at the top; they grant
// nothing by themselves, so a sandbox without "/" keeps them.
std::vector<Symlink> top_level_symlinks() {
  std::vector<Symlink> out;
  DIR* dir = opendir("/");
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    std::string path = join("/", entry->d_name);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    out.push_back({std::string(target, n), path});
  }
  closedir(dir);
  std::ranges::sort(out, {}, &Symlink::path);
  return out;
}

}  // namespace

Plan derive_plan(const Profile& profile) {
  Plan plan;
  plan.root = access_of(profile, join("/", kProbeName), VnodeType::Unknown);

  if (plan.root == Access::Hidden) plan.root_symlinks = top_level_symlinks();

  std::vector<Resolved> resolved;
  for (const Candidate& candidate : candidates(profile)) {
    auto r = resolve(profile, candidate);
    if (!r) continue;
    auto same = std::ranges::find(resolved, r->path, &Resolved::path);
    if (same == resolved.end()) {
      resolved.push_back(*r);
    } else {
      same->access = std::min(same->access, r->access);
      same->self_writable = same->self_writable && r->self_writable;
    }
  }
  std::ranges::sort(resolved, path_less, &Resolved::path);

  for (const Resolved& r : resolved) {
    Access inherited = plan.root;
    for (auto it = plan.mounts.rbegin(); it != plan.mounts.rend(); ++it) {
      if (is_subpath(r.path, it->path)) {
        inherited = it->access;
        break;
      }
    }
    if (r.access == inherited) {
      // A folder that may not be written itself but sits in a writable area could still be
      // renamed or removed (and a look-alike put in its place); a mount point cannot be.
      if (r.directory && !r.self_writable && r.access == Access::ReadWrite) {
        plan.mounts.push_back({r.path, Access::ReadWrite, true, false});
      }
      continue;
    }
    for (auto& parent : plan.mounts) {
      if (parent.access == Access::Hidden && r.access != Access::Hidden && is_subpath(r.path, parent.path)) {
        parent.has_visible_child = true;
      }
    }
    plan.mounts.push_back({r.path, r.access, r.directory, false});
  }

  // Network: a non-loopback peer on a port no rule names stands for "any address".
  std::set<std::uint16_t> ports(profile.named_ports().begin(), profile.named_ports().end());
  std::uint16_t unnamed = 1;
  while (ports.contains(unnamed)) ++unnamed;
  constexpr std::string_view kOtherHost = "192.0.2.1";
  if (profile.may_connect_tcp(kOtherHost, unnamed)) {
    plan.network = Network::Full;
  } else if (profile.may_connect_tcp("localhost", unnamed)) {
    plan.network = Network::Loopback;
  } else {
    for (auto port : ports) {
      if (profile.may_connect_tcp("localhost", port) || profile.may_connect_tcp(kOtherHost, port)) {
        plan.tcp_connect_ports.push_back(port);
      }
    }
    plan.network = plan.tcp_connect_ports.empty() ? Network::None : Network::Ports;
  }
  plan.tcp_bind = profile.may_bind_tcp("localhost", unnamed) || profile.may_bind_tcp(kOtherHost, unnamed) ||
                  std::ranges::any_of(ports, [&](auto p) { return profile.may_bind_tcp("localhost", p); });
  plan.unix_sockets = profile.may_create_socket("AF_UNIX");
  return plan;
}

}  // namespace sarvik::sandbox_exec
