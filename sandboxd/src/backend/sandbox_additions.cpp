#include "backend/sandbox_additions.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "sarvik/absolute_path/absolutize.h"
#include "sarvik/error/error.h"

namespace sarvik::sandboxd {
namespace {

constexpr size_t kPasswdBuffer = 16384;
constexpr char kBrowserControlFolder[] = ".vantor/browser-control";

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with 0700 for every folder it creates.
int create_folder_tree(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return is_directory(path) ? 0 : ENOTDIR;
}

std::vector<std::string> compute_secret_homes() {
  std::vector<std::string> homes;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') homes.push_back(absolute_path::normalize_path(home));
  if (auto account = account_home(); account && !account->empty() && account->front() == '/') {
    std::string normalized = absolute_path::normalize_path(*account);
    if (homes.empty() || homes.front() != normalized) homes.push_back(std::move(normalized));
  }
  if (homes.empty()) spdlog::warn("no absolute HOME or account home folder; secret locations are not denied");
  return homes;
}

}  // namespace

bool sandboxed_launch_available() { return false; }

std::expected<PreparedSandboxExec, IoError> prepare_managed_sandbox_exec(const SandboxLaunchRequest&) {
  // The sandboxed launch is not wired up yet: every sandboxed run is refused.
  return std::unexpected(IoError{IoErrorKind::Unsupported, "sandbox-exec unavailable or unusable"});
}

std::optional<std::string> account_home() {
  passwd record{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBuffer);
  if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

const std::vector<std::string>& secret_homes() {
  static const std::vector<std::string> homes = compute_secret_homes();
  return homes;
}

void ensure_browser_control_socket_homes(const std::vector<std::string>& homes) {
  for (const auto& home : homes) {
    const std::string folder = home + "/" + kBrowserControlFolder;
    if (is_directory(folder)) continue;
    if (const int err = create_folder_tree(folder); err != 0) {
      spdlog::warn("cannot make the browser-control socket folder {}: {}", folder, error::os_error_text(err));
    }
  }
}

}  // namespace sarvik::sandboxd
