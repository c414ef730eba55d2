// Lowers a PowerShell script into plain commands of literal words, or refuses it.
//
// Only scripts made of commands whose elements are literal words, strings and numbers are
// lowered; anything that could run code a reader of the words would not see is refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace sarvik::shell_command {

using PowershellCommand = std::vector<std::string>;

// Why a script was refused. Three reasons carry a detail (the runtime's error text, a node
// kind, a character); the rest are fixed.
enum class PowershellRejection {
  UnicodeSyntaxAlias,
  LoadGrammar,
  MaskedSourceNotUtf8,
  NoTree,
  TreeHasErrors,
  RequiresDirective,
  UnrecognizedNamedNode,
  NoCommandNodes,
  CommandSourceNotUtf8,
  ExpandableStringVariable,
  VersionDependentEscape,
  UnicodeEscape,
  TrailingEscape,
  UnterminatedDoubleQuoted,
  UnterminatedSingleQuoted,
  DynamicBareCharacter,
  EmptyBareWord,
  AdjacentElements,
  EmptyWord,
  AttachedParameterValue,
  NonCanonicalNumericWord,
  CommandWithoutWords,
  SourceOutsideCommands,
  UsingDeclaration,
  EmptyCommandOrWord,
};

// The fixed text of a reason; for the three with a detail, the text before it.
std::string_view message(PowershellRejection reason);

struct PowershellLoweringError {
  PowershellRejection reason;
  std::string detail;  // empty for reasons without one

  // The full reason text, such as "unrecognized named node: variable".
  std::string text() const;
  friend bool operator==(const PowershellLoweringError&, const PowershellLoweringError&) = default;
};

// The commands of the script in source order, or why it was refused.
std::expected<std::vector<PowershellCommand>, PowershellLoweringError> lower_with_tree_sitter(
    std::string_view script);

// The commands, or nothing for every refusal.
std::optional<std::vector<PowershellCommand>> try_parse_powershell_commands(std::string_view script);

// Steps of the lowering, exposed for their own tests.

// Every `command` node in source order; the inside of a command is not searched.
std::vector<TSNode> collect_command_nodes(TSNode root);

// Records the position of the "=" of a word such as --name=value (between byte `start` and
// byte `end` of `script`), so the parser sees the name and the value as two tokens.
void push_inline_parameter_equals(std::vector<std::size_t>& positions, std::string_view script,
                                  std::size_t start, std::size_t end);

// The kind of the first named node outside the literal-command subset of the grammar.
std::optional<std::string> first_unrecognized_named_kind(TSNode root);

// The words of one command's text, read by PowerShell's quoting and escape rules.
std::expected<PowershellCommand, PowershellLoweringError> lex_powershell_command(
    std::string_view command_text);

struct CommandRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Whether everything outside the command ranges is blanks, comments and the separators
// ";", "|", "||", "&&" (and balanced parentheses not glued to a command).
bool source_is_covered_by_commands(std::string_view script, std::span<const CommandRange> ranges);

}  // namespace sarvik::shell_command
