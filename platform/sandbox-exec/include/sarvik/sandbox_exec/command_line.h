#pragma once

// The command line of sandbox-exec:
//   sandbox-exec (-p PROFILE | -f FILE) [-D NAME=VALUE | -DNAME=VALUE]... [--] COMMAND [ARG]...

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/sbpl/profile.h"

namespace sarvik::sandbox_exec {

struct Invocation {
  std::optional<std::string> profile_text;  // -p
  std::optional<std::string> profile_file;  // -f
  sbpl::Params params;
  std::vector<std::string> command;
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

// A refusal, worded for standard error.
std::expected<Invocation, std::string> parse_command_line(std::span<const std::string_view> args);

}  // namespace sarvik::sandbox_exec
