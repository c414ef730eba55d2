/*
 * Classifies an argv as dangerous when it is a forced rm, or when a command it runs is dangerous:
 * the command after sudo, the command after env's flags and assignments, a trap action read as an
 * sh -c script, and each command that parse_shell_lc_literal_commands extracts. Each of these
 * wrappers recurses with depth + 1, and nesting past kMaxDangerNesting is itself reported as
 * danger. On Windows, program names are normalized first and is_dangerous_command_windows is
 * consulted last.
 */
#include "sarvik/shell_command/command_safety/is_dangerous_command.h"

#include <string_view>

#include "sarvik/shell_command/bash.h"
#include "sarvik/shell_command/command_safety/windows_dangerous_commands.h"

namespace sarvik::shell_command {
namespace {

using Args = std::span<const std::string>;

// Basename used for matching. On Windows it also drops a drive prefix, lowercases ASCII and strips
// one launcher extension, so "C:\Tools\RM.EXE" becomes "rm".
std::string program_name(std::string_view program, bool windows) {
  const size_t cut = windows ? program.find_last_of("/\\") : program.rfind('/');
  std::string name(cut == std::string_view::npos ? program : program.substr(cut + 1));
  if (!windows) return name;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.size() >= 2 && name[1] == ':' && is_letter(name[0])) name.erase(0, 2);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.size() >= 4) {
    for (std::string_view ext : {".exe", ".cmd", ".bat", ".com"}) {
      if (name.ends_with(ext)) {
        name.resize(name.size() - ext.size());
        break;
      }
    }
  }
  return name;
}

bool rm_is_forced(Args args) {
  for (const auto& arg : args) {
    // "--" ends option parsing, so rm -- -f removes a file named -f and is not forced.
    if (arg == "--") return false;
    if (arg == "--force") return true;
    // Any short-option cluster holding f counts, e.g. -rf or -fi.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && arg.find('f', 1) != std::string::npos) return true;
  }
  return false;
}

// Where the command of `env ...` starts.
size_t env_command_start(Args argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-i" || a == "--ignore-environment") continue;
    if (a == "--") return i + 1;
    const size_t eq = a.find('=');
    // Skips NAME=VALUE assignments, so env -i A=1 rm -f x returns 3. A word with no '=', or one
    // starting with '-' other than -i, is taken as the command.
    if (eq != std::string::npos && eq != 0 && !a.starts_with('-')) continue;
    return i;
  }
  return argv.size();
}

}  // namespace

std::optional<DangerKind> dangerous_command_match(Args argv) {
  return dangerous_command_match_with_depth(argv, 0, false);
}

std::optional<DangerKind> dangerous_command_match_with_depth(Args argv, uint32_t depth, bool windows) {
  if (depth > kMaxDangerNesting) return DangerKind::OtherDanger;

  if (!argv.empty()) {
    const std::string name = program_name(argv[0], windows);
    if (name == "rm") {
      if (rm_is_forced(argv.subspan(1))) return DangerKind::ForcedRemoval;
    } else if (name == "sudo") {
      if (auto match = dangerous_command_match_with_depth(argv.subspan(1), depth + 1, windows)) return match;
    } else if (name == "env") {
      if (auto match = dangerous_command_match_with_depth(argv.subspan(env_command_start(argv)), depth + 1, windows)) {
        return match;
      }
    } else if (name == "trap") {
      // trap -- 'rm -rf /' EXIT checks argv[2]. An option-like first word such as -p is not
      // treated as an action.
      const size_t action_at = argv.size() > 1 && argv[1] == "--" ? 2 : 1;
      if (action_at < argv.size() && !argv[action_at].starts_with('-')) {
        const std::string script[] = {"sh", "-c", argv[action_at]};
        if (auto match = dangerous_command_match_with_depth(script, depth + 1, windows)) return match;
      }
    }
  }

  if (auto commands = parse_shell_lc_literal_commands(argv)) {
    for (const auto& command : *commands) {
      if (auto match = dangerous_command_match_with_depth(command, depth + 1, windows)) return match;
    }
  }
  if (windows && is_dangerous_command_windows(argv)) return DangerKind::OtherDanger;
  return std::nullopt;
}

}  // namespace sarvik::shell_command
