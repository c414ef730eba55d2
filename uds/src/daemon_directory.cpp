/*
 * Builds the per-user daemon socket folder path from the canonical "/tmp" and an effective uid.
 * The no-argument form uses the real file system and geteuid.
 */
#include "sarvik/uds/daemon_directory.h"

#include <unistd.h>

namespace sarvik::uds {

std::expected<std::string, absolute_path::IoError> shared_daemon_socket_directory(
    const absolute_path::FileSystem& fs, uid_t euid) {
  auto tmp = fs.canonicalize("/tmp");
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  // A separator is appended only when missing, so the name never follows a doubled slash.
  if (!tmp->ends_with('/')) *tmp += '/';
  return *tmp + "sarvik-daemon-" + std::to_string(euid);
}

std::expected<std::string, absolute_path::IoError> shared_daemon_socket_directory() {
  return shared_daemon_socket_directory(absolute_path::real_file_system(), ::geteuid());
}

}  // namespace sarvik::uds
