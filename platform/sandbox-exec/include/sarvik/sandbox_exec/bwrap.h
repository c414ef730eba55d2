#pragma once

// Turns a plan into the bubblewrap command line that runs the command under it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sarvik/sandbox_exec/plan.h"

namespace sarvik::sandbox_exec {

inline constexpr const char* kBwrapPath = "/usr/bin/bwrap";

// `empty_file_fd` gives a fresh readable descriptor of empty content per hidden file (bubblewrap
// consumes each one); `seccomp_fd` holds the compiled filter, when one applies.
// `pid_namespace` keeps the command's signals and process views inside the sandbox where
// Landlock cannot (it costs a namespace and a /proc mount per launch).
std::vector<std::string> bwrap_arguments(const Plan& plan, std::span<const std::string> command,
                                         const std::function<int()>& empty_file_fd,
                                         std::optional<int> seccomp_fd, bool pid_namespace);

}  // namespace sarvik::sandbox_exec
