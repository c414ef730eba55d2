/*
 * Pins the PowerShell lowering that turns a script into lists of literal command words through a
 * tree-sitter parse. Scripts with variables, expressions, version-dependent escapes or unaccounted
 * text are refused. lower_with_tree_sitter returns the commands or an error whose text names the
 * reason, and try_parse_powershell_commands must agree as an optional. Further tests drive the
 * lexer alone, the masking of --name=value words, the check that command ranges cover the source,
 * and random and long input.
 */
#include "sarvik/shell_command/command_safety/powershell_tree_sitter.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sarvik::shell_command {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// A script with the commands it must lower to, one word vector per command.
struct Lowered {
  std::string_view script;
  Commands want;
};

TEST(PowershellLowering, LowersLiteralCommands) {
  // Newlines, semicolons and pipes each end a command, and comments vanish. '' inside single
  // quotes is one quote and backquote escapes are applied, with `u not followed by a brace read as
  // a plain u. A quoted string passed to cmd /c stays one word.
  const Lowered cases[] = {
      {"Get-ChildItem -Force C:\\tmp", {{"Get-ChildItem", "-Force", "C:\\tmp"}}},
      {"ls\ncat a.txt", {{"ls"}, {"cat", "a.txt"}}},
      {"ls; cat a.txt", {{"ls"}, {"cat", "a.txt"}}},
      {"ls | Select-String foo | Out-Null", {{"ls"}, {"Select-String", "foo"}, {"Out-Null"}}},
      {"echo 'it''s'", {{"echo", "it's"}}},
      {"echo \"a`tb\"", {{"echo", "a\tb"}}},
      {"echo 0 10", {{"echo", "0", "10"}}},
      {"npm --prefix=foo install", {{"npm", "--prefix=foo", "install"}}},
      {"git status # what changed", {{"git", "status"}}},
      {"<# block #> git status", {{"git", "status"}}},
      {"# only a note\ngit status", {{"git", "status"}}},
      {"echo \"He said `\"hi`\"\"", {{"echo", "He said \"hi\""}}},
      {"echo \"`$HOME\"", {{"echo", "$HOME"}}},
      // A backquote at the end of a line continues the command.
      {"Remove-Item x `\n  -Force", {{"Remove-Item", "x", "-Force"}}},
      {"Remove-Item x `\r\n-Force", {{"Remove-Item", "x", "-Force"}}},
      {"echo \"a`\nb\"", {{"echo", "a\nb"}}},
      {"echo a`0b \"`a`b`f`n`r`v\"", {{"echo", std::string("a\0b", 3), "\a\b\f\n\r\v"}}},
      {"echo \"`u0041\" x`u00", {{"echo", "u0041", "xu00"}}},
      {"cmd /d /c \"del /f x\"", {{"cmd", "/d", "/c", "del /f x"}}},
      {"Start-Process https://example.com", {{"Start-Process", "https://example.com"}}},
      {"echo héllo wörld", {{"echo", "héllo", "wörld"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto got = lower_with_tree_sitter(c.script);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
    // The optional entry point must give the same commands.
    EXPECT_EQ(try_parse_powershell_commands(c.script), std::optional(c.want));
  }
}

// A script with the exact error text expected from lowering.
struct Refused {
  std::string_view script;
  std::string_view reason;
};

TEST(PowershellLowering, RefusesWithReason) {
  // Each case pins the reason given. An empty word, adjacent quoted parts, an attached
  // -Name:value, a numeric word with a leading zero or trailing letters, a using line and any &&
  // are all refused.
  const Refused cases[] = {
      // Unicode look-alikes of "-", "'" and the double quote.
      {"Remove-Item \u2013Force x", "PowerShell Unicode syntax alias"},
      {"echo \u2014x", "PowerShell Unicode syntax alias"},
      {"echo \u2015x", "PowerShell Unicode syntax alias"},
      {"echo \u2018x\u2019", "PowerShell Unicode syntax alias"},
      {"echo \u201Cx\u201D", "PowerShell Unicode syntax alias"},
      {"#requires -Version 5\nls", "requires directives can execute before command lowering"},
      {"ls\n  #REQUIRES -Modules Foo", "requires directives can execute before command lowering"},
      {"$x = 1", "unrecognized named node: assignment_expression"},
      {"echo $env:HOME", "unrecognized named node: variable"},
      {"(ls)", "unrecognized named node: logical_expression"},
      {";", "no literal command nodes"},
      {"; ;", "no literal command nodes"},
      // The grammar needs one statement: empty and comment-only scripts do not parse.
      {"", "tree contains ERROR or missing nodes"},
      {"# just a comment", "tree contains ERROR or missing nodes"},
      {"<# block #>", "tree contains ERROR or missing nodes"},
      {"echo \"hi $name\"", "unrecognized named node: variable"},
      {"echo \"cost $ 5\"", "expandable string contains variable syntax"},
      {"echo \"a$\"", "expandable string contains variable syntax"},
      {"echo \"`e[0m\"", "PowerShell-version-dependent escape"},
      {"echo a`eb", "PowerShell-version-dependent escape"},
      {"echo \"`u{41}\"", "PowerShell Unicode escape"},
      {"echo a`u{b", "dynamic or structural bare character: '{'"},
      {"echo -x \"x\"#note", "source outside literal command nodes"},
      {"echo a\"b\"", "dynamic or structural bare character: '\"'"},
      {"echo ''", "empty word"},
      {"echo \"\"", "empty word"},
      {"echo \"x\"-y", "adjacent/concatenated command elements"},
      // A doubled double quote closes the string rather than escaping a quote.
      {"echo \"a\"\"b\"", "adjacent/concatenated command elements"},
      {"Get-Item -Path:C:\\x", "attached PowerShell parameter value"},
      {"echo 01", "non-canonical numeric-leading bare word"},
      {"echo 1x", "non-canonical numeric-leading bare word"},
      {"using namespace System", "using declarations require the PowerShell AST oracle"},
      {"git status && rm x", "dynamic or structural bare character: '&'"},
      {"echo @(1)", "unrecognized named node: array_expression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto got = lower_with_tree_sitter(c.script);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.reason);
    // Every refused script is also nullopt from the optional entry point.
    EXPECT_EQ(try_parse_powershell_commands(c.script), std::nullopt);
  }
}

// Texts the grammar already refuses, read by the lexer alone.
TEST(PowershellLowering, LexerRefusals) {
  // Unterminated strings and a trailing backquote have their own reasons here, and a quoted word
  // touching another word is refused as adjacent.
  const Refused cases[] = {
      {"echo \"a`\"", "unterminated double-quoted string"},
      {"echo 'a", "unterminated single-quoted string"},
      {"echo 'a''", "unterminated single-quoted string"},
      {"echo a`", "trailing PowerShell escape"},
      {"echo \"a`", "trailing PowerShell escape"},
      {"echo $x", "dynamic or structural bare character: '$'"},
      {"echo a;b", "dynamic or structural bare character: ';'"},
      {"echo \"a\"b", "adjacent/concatenated command elements"},
      {"echo 'a'\"b\"", "adjacent/concatenated command elements"},
      {"echo a`u{41}", "dynamic or structural bare character: '{'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto got = lex_powershell_command(c.script);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.reason);
  }
  // The lexer alone accepts a comment right after a quoted word, which lowering refuses as source
  // outside literal command nodes.
  auto words = lex_powershell_command("echo `a`b 'x' \"y\"#c");
  ASSERT_TRUE(words.has_value()) << words.error().text();
  EXPECT_EQ(*words, (PowershellCommand{"echo", "\a\b", "x", "y"}));
}

TEST(PowershellLowering, InvalidUtf8IsRefused) {
  // Bytes that are not UTF-8 get their own reason.
  auto got = lower_with_tree_sitter("echo \xff\xfe");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "masked command source is not UTF-8");
}

TEST(PowershellLowering, InlineParameterEqualsMasking) {
  struct Case {
    std::string_view word;
    bool masked;
  };
  // Only a word starting with -- that has a non-empty name and a non-empty plain value is masked,
  // and only at its first =, as --a=b=c shows. One dash, $, quotes, @, commas or a backquote leave
  // the word unmasked.
  const Case cases[] = {
      {"--x=y", true},     {"--name=value", true}, {"--=y", false},   {"--x=", false},
      {"-x=y", false},     {"--x", false},         {"--a$b=c", false}, {"--a=\"b\"", false},
      {"--a=b@c", false},  {"--a=b,c", false},     {"--a=b=c", true},  {"--a=`b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    std::vector<std::size_t> positions;
    const std::string script = std::string("tool ") + std::string(c.word);
    // Offset 5 is the length of "tool ", so the scan covers just the word.
    push_inline_parameter_equals(positions, script, 5, script.size());
    if (c.masked) {
      ASSERT_EQ(positions.size(), 1u);
      EXPECT_EQ(script[positions[0]], '=');
      EXPECT_EQ(positions[0], script.find('='));
    } else {
      EXPECT_TRUE(positions.empty());
    }
  }
}

TEST(PowershellLowering, Coverage) {
  struct Case {
    std::string_view script;
    std::vector<CommandRange> ranges;
    bool covered;
  };
  // "ls" and "wc" stand at bytes 0-2 and at the given offsets.
  const Case cases[] = {
      {"ls", {{0, 2}}, true},
      {"ls | wc", {{0, 2}, {5, 7}}, true},
      {"ls || wc", {{0, 2}, {6, 8}}, true},
      {"ls && wc", {{0, 2}, {6, 8}}, true},
      {"ls & wc", {{0, 2}, {5, 7}}, false},
      {"ls |", {{0, 2}}, false},
      {"ls | ; wc", {{0, 2}, {7, 9}}, false},
      {"ls ; ; wc", {{0, 2}, {7, 9}}, true},
      {"| ls", {{2, 4}}, false},
      {"ls\n| wc", {{0, 2}, {5, 7}}, false},
      {"ls # note", {{0, 2}}, true},
      {"ls #note\nwc", {{0, 2}, {9, 11}}, true},
      {"ls <# a\nb #> ;wc", {{0, 2}, {14, 16}}, true},
      {"ls <# open", {{0, 2}}, false},
      {"ls x#y", {{0, 2}}, false},
      {"(ls)", {{1, 3}}, true},
      {"(ls", {{1, 3}}, false},
      {"ls)", {{0, 2}}, false},
      {"ls(x)", {{0, 2}}, false},
      {"ls", {{0, 2}, {3, 5}}, false},  // a range never reached
      {"ls ! wc", {{0, 2}, {5, 7}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(source_is_covered_by_commands(c.script, c.ranges), c.covered);
  }
}

TEST(PowershellLowering, UnrecognizedKindIsFirstInVisitOrder) {
  // Named children are pushed in order and the last pushed is visited first.
  auto got = lower_with_tree_sitter("echo $a; $b = 1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "unrecognized named node: assignment_expression");
}

// Random and mutated scripts never crash the lowering, and whatever is lowered holds only
// non-empty commands of non-empty words.
TEST(PowershellLowering, RandomScriptsNeverCrash) {
  const std::vector<std::string> pieces = {
      "ls", " ", "-Force", "'", "\"", "`", "$x", "|", "||", "&&", "&", ";", "#", "<#", "#>",
      "(", ")", "{", "}", "@", "\n", "\r", "--a=b", "=", "0", "01", "\u2013", "\xff", "\xc3",
      "\t", "cmd", "/c", "Remove-Item", "`u{", "`e", "\u00a0", "[", "]", ",", ":", "-p:v",
      "#requires", "using", "''", "\"\"", "`0", "\\", "\xe2\x80", "%", "!", ">", "<"};
  // A fixed seed makes every run build the same scripts, so a failure can be replayed from its
  // trace.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string script;
    // Each script joins 0 to 24 random pieces, so the empty script is tried as well.
    const int n = length(rng);
    for (int k = 0; k < n; ++k) script += pieces[pick(rng)];
    SCOPED_TRACE(script);
    auto got = lower_with_tree_sitter(script);
    // Refusal is accepted here; only a lowered result is checked.
    if (!got) continue;
    ASSERT_FALSE(got->empty());
    for (const auto& command : *got) {
      ASSERT_FALSE(command.empty());
      for (const auto& word : command) ASSERT_FALSE(word.empty());
    }
  }
  // Raw random bytes as well.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 1000; ++round) {
    // Up to 48 random bytes, since the drawn length is doubled.
    std::string script(static_cast<std::size_t>(length(rng)) * 2, '\0');
    for (char& c : script) c = static_cast<char>(byte(rng));
    (void)lower_with_tree_sitter(script);
  }
}

TEST(PowershellLowering, LongScriptsAreHandled) {
  std::string script;
  for (int k = 0; k < 2000; ++k) script += "echo a b c\n";
  auto got = lower_with_tree_sitter(script);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size(), 2000u);

  std::string nested(20000, '(');
  nested += "ls";
  nested += std::string(20000, ')');
  // 20000 nested parentheses must be refused, and the call must return.
  EXPECT_FALSE(lower_with_tree_sitter(nested).has_value());
}

}  // namespace
}  // namespace sarvik::shell_command
