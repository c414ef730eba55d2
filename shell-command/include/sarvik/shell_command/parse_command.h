#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/protocol/parse_command.h"

namespace sarvik::shell_command {

using protocol::ParsedCommand;
using Words = std::vector<std::string>;

// ---- Text functions shared by the summarisers ----

// Used in place of a join when a word holds a NUL byte.
inline constexpr std::string_view kNulCommandText = "<command included NUL byte>";

// The words quoted so that a POSIX shell splits the text back into the same words; none when
// a word holds a NUL byte.
std::optional<std::string> try_shell_join(std::span<const std::string> words);
// As above, with kNulCommandText for a word holding a NUL byte.
std::string shell_join(std::span<const std::string> words);
// POSIX shell word splitting (blanks, quotes, backslashes, "#" comments); none on an
// unterminated quote or a trailing backslash.
std::optional<Words> split_shell_words(std::string_view text);

std::string join_paths(std::string_view base, std::string_view path);
// "/repo/src/" -> "repo", "a\b.txt" -> "b.txt": the last piece that is not a build folder.
std::string short_display_path(std::string_view path);
bool is_pathish(std::string_view word);
// The words before the first ";", "|", "&&" or "||".
std::span<const std::string> trim_at_connector(std::span<const std::string> words);

// Splits a PowerShell script for the Get-Content summary; empty when the split changed a word.
Words tokenize_powershell_command(std::string_view script);

// ---- Per-program summarisers ----

ParsedCommand summarize_main_tokens(std::span<const std::string> words);
// Commands of a script that only shape output ("wc -l", "head -n 5", "xargs rm").
bool is_small_formatting_command(std::span<const std::string> words);

using OptionTable = std::span<const std::string_view>;
Words skip_flag_values(std::span<const std::string> args, OptionTable takes_value);
Words positional_operands(std::span<const std::string> args, OptionTable takes_value);
std::optional<std::string> single_non_flag_operand(std::span<const std::string> args,
                                                   OptionTable takes_value);
std::optional<std::string> first_non_flag_operand(std::span<const std::string> args);
ParsedCommand parse_grep_like(std::span<const std::string> words, std::span<const std::string> args);
std::optional<std::string> sed_read_path(std::span<const std::string> args);
bool is_valid_sed_n_arg(std::optional<std::string_view> arg);
bool sed_has_in_place_flag(std::span<const std::string> args);
std::optional<std::string> awk_data_file_operand(std::span<const std::string> args);

// ---- Driver ----

// The summary shown with an approval request for `argv`.
std::vector<ParsedCommand> parse_command(std::span<const std::string> argv);
std::vector<ParsedCommand> parse_command_impl(std::span<const std::string> argv);
std::vector<ParsedCommand> parse_shell_script(std::string_view script);
std::optional<std::vector<ParsedCommand>> simplify_once(const std::vector<ParsedCommand>& commands);
std::vector<Words> drop_small_formatting_commands(std::vector<Words> commands);
std::optional<std::string> cd_target(std::span<const std::string> args);

}  // namespace sarvik::shell_command
