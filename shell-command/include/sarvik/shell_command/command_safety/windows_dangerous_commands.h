// Recognises Windows command lines that must not run without the user's say-so: PowerShell
// scripts that delete with force or launch URLs, `cmd` forced deletes and URL starts, and
// direct launches of browsers, explorer, mshta or rundll32 with a URL.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik::shell_command {

bool is_dangerous_command_windows(std::span<const std::string> argv);

// The program text after its last "/" or backslash, without a drive prefix, ASCII-lowered;
// none when nothing is left.
std::optional<std::string> executable_basename(std::string_view program);
bool is_powershell_executable(std::string_view program);
// Expects a lowered base name or word.
bool is_browser_executable(std::string_view name);
// Whether some word holds an http or https URL.
bool args_have_url(std::span<const std::string> words);

// Classifies the words of one PowerShell command line; `later_words_are_args` says the
// first word is the program and the rest are its arguments.
bool classify_powershell_words(std::span<const std::string> words, bool later_words_are_args);
bool is_dangerous_powershell_literal_words(std::span<const std::string> command);
// Whether each lowered command can be judged on its own (no pipes, no aliases or items that
// change what later commands mean, no launches hidden in arguments).
bool powershell_commands_are_independent(std::string_view script,
                                         std::span<const std::vector<std::string>> commands);
// "a&&b|c" -> "a", "&&", "b", "|", "c"; blank pieces are dropped.
std::vector<std::string> split_embedded_cmd_operators(std::string_view word);

// A PowerShell invocation: the words it runs, and the script when one was given with -Command.
struct ParsedPowershell {
  std::vector<std::string> words;
  std::optional<std::string_view> script;  // a view into the argument vector
};
std::optional<ParsedPowershell> parse_powershell_invocation(std::span<const std::string> argv);

}  // namespace sarvik::shell_command
