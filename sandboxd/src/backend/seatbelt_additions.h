#pragma once

// The daemon's own rules on top of the sandbox manager's `sandbox-exec` command line:
// launch-daemon sockets, the SSH agent socket, sockets inside secret locations and the
// browser automation folder. Rules go at the end of the profile after the first "-p",
// their "-D" parameters right before the first "--".

#include <optional>
#include <string>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"

namespace sarvik::sandboxd {

// The agent socket, then each folder above it, nearest first, the root left out.
std::vector<std::string> ssh_agent_socket_paths(const std::string& socket);

// The agent socket path the rules protect: SSH_AUTH_SOCK resolved, or as written when it
// does not resolve; none when unset or empty.
std::optional<std::string> ssh_agent_socket_from_env();

// Appends the four rule blocks to the profile and inserts their parameters. `ssh_socket`
// is the path from ssh_agent_socket_from_env; `secrets` the secret locations.
void add_daemon_sandbox_rules(std::vector<std::string>& command, const std::optional<std::string>& ssh_socket,
                              const std::vector<absolute_path::AbsolutePathBuf>& secrets);

}  // namespace sarvik::sandboxd
