#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "sarvik/absolute_path/file_system.h"

namespace sarvik::uds {

// The per-user folder where the tool family's daemons put their sockets: the canonical
// temporary folder followed by "sarvik-daemon-{effective uid}". Neither created nor examined;
// the only error is failing to canonicalise "/tmp".
std::expected<std::string, absolute_path::IoError> shared_daemon_socket_directory();

// The same on the given file system for the given effective user id.
std::expected<std::string, absolute_path::IoError> shared_daemon_socket_directory(
    const absolute_path::FileSystem& fs, uid_t euid);

}  // namespace sarvik::uds
