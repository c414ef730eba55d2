/*
 * Reports whether sandboxed commands can run, using the same checks in the same order as the
 * sandboxed spawn: an inherited sandbox first, then the launcher's presence and the probe that
 * applies a profile. It also gives the browser-control socket folder of the first secret home,
 * creating the folders before looking.
 */
#include "backend/runtime_status.h"

#include <sys/stat.h>

#include "backend/secret_paths.h"
#include "backend/spawner.h"

namespace sarvik::sandboxd {
namespace {

RuntimeStatus unsupported(std::string reason) {
  return RuntimeStatus{std::move(reason), "unsupported", "none", true, false};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

RuntimeStatus get_runtime_status() {
  if (auto reason = inherited_sandbox_reason()) return unsupported(*reason);
  if (!exists(sandbox_exec_path()) || !can_apply_macos_seatbelt()) {
    return unsupported("sandbox-exec unavailable or unusable on this host");
  }
  return RuntimeStatus{std::nullopt, "workspace-write", "macos_seatbelt_policy", true, true};
}

std::optional<std::string> browser_control_socket_root() {
  const auto& homes = secret_homes();
  ensure_browser_control_socket_homes(homes);
  if (homes.empty()) return std::nullopt;
  const std::string folder = homes.front().join(kBrowserControlFolder).str();
  struct stat st {};
  // A missing path and a path that is not a folder both give none.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

}  // namespace sarvik::sandboxd
