/*
 * Pins the text helpers under command parsing. shell_join quotes words for display and
 * split_shell_words reads them back by POSIX rules. join_paths and short_display_path handle path
 * text, is_pathish spots path-like words, and trim_at_connector cuts a word list at its first
 * connector. Each shell_join case is split again, so the two must stay inverse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sarvik/shell_command/parse_command.h"

namespace sarvik::shell_command {
namespace {

TEST(ShellJoin, QuotesEachWordInStretches) {
  struct Case {
    Words words;
    std::string want;
  };
  // Words of plain characters stay bare. Otherwise each word is quoted in stretches: single quotes
  // in general, and double quotes, with backslash and double quote escaped, for a stretch holding
  // a single quote. So a'b$c becomes "a'b" followed by '$c', and a^b is quoted only from the ^ on.
  const Case cases[] = {
      {{"cat", "a b"}, "cat 'a b'"},
      {{""}, "''"},
      {{"ls", "-la", "src/main.rs", "user@host:1]"}, "ls -la src/main.rs user@host:1]"},
      {{"it's"}, "\"it's\""},
      {{"a'b$c"}, "\"a'b\"'$c'"},
      {{"x\\y"}, "\"x\\\\y\""},
      {{"^foo"}, "'^foo'"},
      {{"a^b"}, "a'^b'"},
      {{"a b^c"}, "'a b''^c'"},
      {{"héllo"}, "'héllo'"},
      {{"$HOME", "!x"}, "'$HOME' '!x'"},
      {{"'\"$"}, "\"'\\\"\"'$'"},
      {{"{print $1}"}, "'{print $1}'"},
      {{"a=b,c"}, "'a=b,c'"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(shell_join(c.words), c.want);
    // Whatever the quoting, splitting gives the words back.
    EXPECT_EQ(split_shell_words(c.want), c.words);
  }
}

TEST(ShellJoin, NulByteReplacesTheWholeJoin) {
  // A NUL byte in any word makes try_shell_join give nullopt, and shell_join then returns
  // kNulCommandText, 27 characters long, for the whole text.
  const Words words{"cat", std::string("a\0b", 3)};
  EXPECT_EQ(try_shell_join(words), std::nullopt);
  EXPECT_EQ(shell_join(words), "<command included NUL byte>");
  EXPECT_EQ(kNulCommandText.size(), 27u);
}

TEST(SplitShellWords, PosixRules) {
  struct Case {
    std::string text;
    std::optional<Words> want;
  };
  // Inside double quotes, \" and \$ lose their backslash but \q keeps it. A backslash-newline
  // joins lines, and # opens a comment only at the start of a word. An open quote or a trailing
  // backslash gives nullopt.
  const Case cases[] = {
      {"a  b\tc\nd", Words{"a", "b", "c", "d"}},
      {"'a b' \"c d\"", Words{"a b", "c d"}},
      {"\"a\\\"b\\$c\\q\"", Words{"a\"b$c\\q"}},
      {"a\\ b", Words{"a b"}},
      {"a\\\nb", Words{"ab"}},
      {"ls # trailing comment\nwc", Words{"ls", "wc"}},
      {"a#b", Words{"a#b"}},
      {"''", Words{""}},
      {"", Words{}},
      {"'open", std::nullopt},
      {"\"open", std::nullopt},
      {"trailing\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_shell_words(c.text), c.want);
  }
}

TEST(PathText, JoinShortFormAndPathish) {
  // An absolute right side (a leading /, a drive letter or a UNC prefix) replaces the base, a
  // trailing slash on the base is not doubled, and an empty base gives the right side.
  EXPECT_EQ(join_paths("src", "main.rs"), "src/main.rs");
  EXPECT_EQ(join_paths("src/", "main.rs"), "src/main.rs");
  EXPECT_EQ(join_paths("src", "/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(join_paths("src", "C:\\x"), "C:\\x");
  EXPECT_EQ(join_paths("src", "\\\\srv\\share"), "\\\\srv\\share");
  EXPECT_EQ(join_paths("", "a"), "a");

  EXPECT_EQ(short_display_path("/repo/src/"), "repo");
  EXPECT_EQ(short_display_path("a\\b.txt"), "b.txt");
  EXPECT_EQ(short_display_path("node_modules"), "node_modules");
  EXPECT_EQ(short_display_path("./src"), ".");
  EXPECT_EQ(short_display_path("app/build/dist/"), "app");
  EXPECT_EQ(short_display_path("///"), "");

  EXPECT_TRUE(is_pathish("."));
  EXPECT_TRUE(is_pathish(".."));
  EXPECT_TRUE(is_pathish("a/b"));
  EXPECT_TRUE(is_pathish("a\\b"));
  EXPECT_FALSE(is_pathish("main.rs"));
}

TEST(TrimAtConnector, WordsBeforeTheFirstConnector) {
  const Words ls_wc{"ls", "|", "wc"};
  EXPECT_EQ(Words(trim_at_connector(ls_wc).begin(), trim_at_connector(ls_wc).end()), Words{"ls"});
  const Words leading{"|", "wc"};
  EXPECT_TRUE(trim_at_connector(leading).empty());
  const Words none{"a", "b"};
  EXPECT_EQ(trim_at_connector(none).size(), 2u);
}

}  // namespace
}  // namespace sarvik::shell_command
