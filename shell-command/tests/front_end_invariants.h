// Properties that hold for every script, shared by the randomized test and the fuzz target.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/shell_command/bash.h"
#include "sarvik/shell_command/command_safety/is_dangerous_command.h"
#include "sarvik/shell_command/parse_command.h"

namespace sarvik::shell_command::testing {

// Empty when every property holds, else what broke.
inline std::string check_front_end(std::string_view script) {
  const std::vector<std::string> argv{"bash", "-lc", std::string(script)};
  const auto plain = parse_shell_lc_plain_commands(argv);
  const auto literal = parse_shell_lc_literal_commands(argv);

  if (plain) {
    // A plain script is also read literally, with the same commands.
    if (!literal) return "plain reading accepted what the literal reading refused";
    auto a = *plain;
    auto b = *literal;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) return "plain and literal readings found different commands";
    for (const auto& command : *plain) {
      if (command.empty()) return "plain command without words";
    }
  }

  const auto summary = parse_command(argv);
  if (summary.empty() && !plain) return "a script that is not plain has an empty summary";

  (void)dangerous_command_match(argv);

  // Quoting gives back the words it was given.
  if (auto words = split_shell_words(script)) {
    if (auto joined = try_shell_join(*words)) {
      if (split_shell_words(*joined) != *words) return "shell_join does not split back into its words";
    }
  }
  return {};
}

}  // namespace sarvik::shell_command::testing
