/*
 * Pins how shell commands are summarized into ParsedCommand values: ReadCommand, ListFilesCommand,
 * SearchCommand or UnknownCommand. summarize_main_tokens classifies one word list by program and
 * flags. parse_command splits argument vectors and -c scripts into summaries, follows cd into read
 * paths and drops noise, and simplify_once applies one cleanup rule to a list. Helper tests cover
 * sed print scripts and in-place flags, formatting commands left out of script summaries, and cd
 * targets.
 */
#include "sarvik/shell_command/parse_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvik::shell_command {
namespace {

using protocol::ListFilesCommand;
using protocol::ReadCommand;
using protocol::SearchCommand;
using protocol::UnknownCommand;
using Summaries = std::vector<ParsedCommand>;

std::string describe(const ParsedCommand& c) {
  struct Describe {
    std::string operator()(const ReadCommand& r) const { return "read{" + r.cmd + "|" + r.name + "|" + r.path + "}"; }
    std::string operator()(const ListFilesCommand& l) const {
      return "list_files{" + l.cmd + "|" + l.path.value_or("<none>") + "}";
    }
    std::string operator()(const SearchCommand& s) const {
      return "search{" + s.cmd + "|" + s.query.value_or("<none>") + "|" + s.path.value_or("<none>") + "}";
    }
    std::string operator()(const UnknownCommand& u) const { return "unknown{" + u.cmd + "}"; }
  };
  return std::visit(Describe{}, c);
}

// Space-separated renderings of each summary in order; an empty list gives an empty string.
std::string describe(const Summaries& list) {
  std::string out;
  for (const auto& c : list) out += describe(c) + " ";
  return out;
}

// Search and list paths use the short display form: rg on src/lib reports lib, fd ./src reports
// '.', and fd ./docs reports docs. A plain fd argument is a query unless it looks like a path.
TEST(SummarizeMainTokens, Programs) {
  // Read summaries need exactly one file: cat with two files is Unknown, head and tail take only a
  // numeric -n count such as 20, -n20 or +5, and sed needs a -n print script without -i.
  // ReadCommand keeps the file name and the full path, e.g. main.rs and src/main.rs.
  struct Case {
    Words words;
    ParsedCommand want;
  };
  // The cmd field is shell_join of the words, so '*.rs' and '|' come back quoted. Flags that take
  // a value (ls -I, grep -C, bat --style, less -p, git ls-files --exclude) use it up, so it is
  // never taken as a path or query. Words from the first connector on are ignored, as in rg foo |
  // wc.
  const Case cases[] = {
      {{"ls", "-la", "src"}, ListFilesCommand{"ls -la src", "src"}},
      {{"ls", "-I", "node_modules"}, ListFilesCommand{"ls -I node_modules", std::nullopt}},
      {{"tree", "-L", "2", "docs"}, ListFilesCommand{"tree -L 2 docs", "docs"}},
      {{"rg", "-n", "foo", "src/lib"}, SearchCommand{"rg -n foo src/lib", "foo", "lib"}},
      {{"rg", "--files", "src"}, ListFilesCommand{"rg --files src", "src"}},
      {{"rg", "-g", "*.rs", "needle"}, SearchCommand{"rg -g '*.rs' needle", "needle", std::nullopt}},
      {{"rg", "foo", "|", "wc"}, SearchCommand{"rg foo '|' wc", "foo", std::nullopt}},
      {{"ag", "todo", "lib"}, SearchCommand{"ag todo lib", "todo", "lib"}},
      {{"grep", "-e", "foo", "-e", "bar", "file.txt"}, SearchCommand{"grep -e foo -e bar file.txt", "foo", "file.txt"}},
      {{"grep", "-C", "3", "foo"}, SearchCommand{"grep -C 3 foo", "foo", std::nullopt}},
      {{"grep", "--", "-x", "f"}, SearchCommand{"grep -- -x f", "-x", "f"}},
      {{"git", "grep", "-n", "TODO"}, SearchCommand{"git grep -n TODO", "TODO", std::nullopt}},
      {{"git", "ls-files", "--exclude", "x", "docs"}, ListFilesCommand{"git ls-files --exclude x docs", "docs"}},
      {{"git", "status"}, UnknownCommand{"git status"}},
      {{"git"}, UnknownCommand{"git"}},
      {{"fd", "main.rs"}, SearchCommand{"fd main.rs", "main.rs", std::nullopt}},
      {{"fd", "./docs"}, ListFilesCommand{"fd ./docs", "docs"}},
      {{"fd", "./src"}, ListFilesCommand{"fd ./src", "."}},
      {{"fd"}, ListFilesCommand{"fd", std::nullopt}},
      {{"find", ".", "-name", "*.md"}, SearchCommand{"find . -name '*.md'", "*.md", "."}},
      {{"find", "src", "-type", "f"}, ListFilesCommand{"find src -type f", "src"}},
      {{"cat", "a.txt", "b.txt"}, UnknownCommand{"cat a.txt b.txt"}},
      {{"cat", "-n", "src/main.rs"}, ReadCommand{"cat -n src/main.rs", "main.rs", "src/main.rs"}},
      {{"bat", "--style", "plain", "notes.md"}, ReadCommand{"bat --style plain notes.md", "notes.md", "notes.md"}},
      {{"less", "-p", "x", "log"}, ReadCommand{"less -p x log", "log", "log"}},
      {{"nl", "-ba", "f.txt"}, ReadCommand{"nl -ba f.txt", "f.txt", "f.txt"}},
      {{"head", "-n", "20", "log.txt"}, ReadCommand{"head -n 20 log.txt", "log.txt", "log.txt"}},
      {{"head", "-n20", "log.txt"}, ReadCommand{"head -n20 log.txt", "log.txt", "log.txt"}},
      {{"head", "-n", "x", "log.txt"}, UnknownCommand{"head -n x log.txt"}},
      {{"head", "-c", "10", "log.txt"}, UnknownCommand{"head -c 10 log.txt"}},
      {{"head", "-5", "log.txt"}, UnknownCommand{"head -5 log.txt"}},
      {{"head", "log.txt"}, ReadCommand{"head log.txt", "log.txt", "log.txt"}},
      {{"head"}, UnknownCommand{"head"}},
      {{"tail", "-n", "+5", "log.txt"}, ReadCommand{"tail -n +5 log.txt", "log.txt", "log.txt"}},
      {{"tail", "-n+5", "log.txt"}, ReadCommand{"tail -n+5 log.txt", "log.txt", "log.txt"}},
      {{"tail", "-n", "", "log.txt"}, UnknownCommand{"tail -n '' log.txt"}},
      {{"sed", "-n", "1,50p", "main.rs"}, ReadCommand{"sed -n '1,50p' main.rs", "main.rs", "main.rs"}},
      {{"sed", "-n", "-e", "10p", "f"}, ReadCommand{"sed -n -e 10p f", "f", "f"}},
      {{"sed", "-n", "1,$p", "f"}, UnknownCommand{"sed -n '1,$p' f"}},
      {{"sed", "-i", "s/a/b/", "f.txt"}, UnknownCommand{"sed -i s/a/b/ f.txt"}},
      {{"sed", "-n", "-i", "1p", "f.txt"}, UnknownCommand{"sed -n -i 1p f.txt"}},
      {{"sed", "s/a/b/", "f.txt"}, UnknownCommand{"sed s/a/b/ f.txt"}},
      {{"awk", "{print $1}", "data.csv"}, ReadCommand{"awk '{print $1}' data.csv", "data.csv", "data.csv"}},
      {{"awk", "-f", "prog.awk", "data.csv"}, ReadCommand{"awk -f prog.awk data.csv", "data.csv", "data.csv"}},
      {{"awk", "{print}"}, UnknownCommand{"awk '{print}'"}},
      {{"python3", "-c", "import os; print(os.listdir())"},
       ListFilesCommand{"python3 -c 'import os; print(os.listdir())'", std::nullopt}},
      {{"python3.12", "-c", "pathlib.Path('.').iterdir()"},
       ListFilesCommand{"python3.12 -c \"pathlib.Path('.').iterdir()\"", std::nullopt}},
      {{"python3", "script.py"}, UnknownCommand{"python3 script.py"}},
      {{"get-content", "-RAW", "notes.txt"}, ReadCommand{"get-content -RAW notes.txt", "notes.txt", "notes.txt"}},
      {{"Get-Content", "*.txt"}, UnknownCommand{"Get-Content '*.txt'"}},
      {{"Get-Content", "-Encoding", "utf8", "a"}, UnknownCommand{"Get-Content -Encoding utf8 a"}},
      {{"rm", "-rf", "x"}, UnknownCommand{"rm -rf x"}},
      {{}, UnknownCommand{""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shell_join(c.words));
    const ParsedCommand got = summarize_main_tokens(c.words);
    // Appends the rendering of the actual summary to the failure message.
    EXPECT_EQ(got, c.want) << describe(got);
  }
}

// is_valid_sed_n_arg accepts only N p or N,M p with digits on each side of the comma. $ addresses,
// three numbers, a missing number or a missing p all fail, and so does no argument at all.
TEST(SedHelpers, PrintScriptAndInPlace) {
  for (const char* ok : {"10p", "1,200p", "0p"}) EXPECT_TRUE(is_valid_sed_n_arg(std::string_view(ok))) << ok;
  for (const char* bad : {"p", "$p", "1,$p", "1,2,3p", ",1p", "1,p", "10", ""}) {
    EXPECT_FALSE(is_valid_sed_n_arg(std::string_view(bad))) << bad;
  }
  EXPECT_FALSE(is_valid_sed_n_arg(std::nullopt));

  struct Case {
    Words args;
    bool in_place;
  };
  // sed_has_in_place_flag reads options in order. A -i counts when it stands alone, in a cluster
  // such as -ni, or as --in-place=SUFFIX. -e and -f use up the next word or the rest of their own
  // word, so an -i there is a value. -- ends the scan, and -E takes no value, so the -i after it
  // counts.
  const Case cases[] = {
      {{"-i", "s/a/b/", "f"}, true},
      {{"-ni", "f"}, true},
      {{"--in-place=.bak", "f"}, true},
      {{"-e", "-i", "f"}, false},         // "-i" is the expression
      {{"-es/i/x/", "f"}, false},         // rest of the word is the -e value
      {{"-e"}, false},
      {{"-f", "-i"}, false},
      {{"--", "-i"}, false},
      {{"-n", "1p", "f"}, false},
      {{"-E", "-i"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shell_join(c.args));
    EXPECT_EQ(sed_has_in_place_flag(c.args), c.in_place);
  }
}

TEST(SmallFormattingCommands, LeftOutOfScriptSummaries) {
  struct Case {
    Words words;
    bool formatting;
  };
  // A command counts as formatting only when it works on standard input: sort, wc, head or tail
  // without a file, and sed -n or awk with just a script. xargs counts unless the program it runs
  // edits files, as perl -pi, ruby --in-place=, rg --replace or sed -i do; -n 1, -0, --null and --
  // are passed over to find that program.
  const Case cases[] = {
      {{"sort"}, true},
      {{"wc", "-l"}, true},
      {{"head", "-n", "5"}, true},
      {{"head", "-5"}, true},
      {{"head"}, true},
      {{"head", "-n", "5", "f"}, false},
      {{"tail", "-n", "+5"}, true},
      {{"tail", "-c", "+"}, true},
      {{"tail", "f.txt"}, false},
      {{"xargs"}, true},
      {{"xargs", "rm"}, true},
      {{"xargs", "-n", "1", "perl", "-pi", "-e", "s/a/b/"}, false},
      {{"xargs", "perl", "-e", "print"}, true},
      {{"xargs", "ruby", "--in-place=x"}, false},
      {{"xargs", "rg", "--replace", "x", "y"}, false},
      {{"xargs", "rg", "x"}, true},
      {{"xargs", "sed", "-i", "s/a/b/"}, false},
      {{"xargs", "--", "sed", "-i"}, false},
      {{"xargs", "--"}, true},
      {{"xargs", "-0", "--null", "sed", "-i", "x"}, false},
      {{"sed", "-n", "1,20p"}, true},
      {{"sed", "-n", "1,20p", "f.txt"}, false},
      {{"sed", "-i", "s/a/b/"}, false},
      {{"awk", "{print $1}"}, true},
      {{"awk", "{print $1}", "f"}, false},
      {{"cat", "f"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shell_join(c.words));
    EXPECT_EQ(is_small_formatting_command(c.words), c.formatting);
  }
}

TEST(CdTarget, LastCandidateOrWordAfterDashes) {
  struct Case {
    Words args;
    std::optional<std::string> want;
  };
  // cd_target takes the last word that is not an option, or the word right after --. A lone - or a
  // trailing -- gives no target, while an empty word comes back as an empty string.
  const Case cases[] = {
      {{"src"}, "src"},
      {{"-P", "a", "b"}, "b"},
      {{"-"}, std::nullopt},
      {{"a", "--", "b"}, "b"},
      {{"a", "--"}, std::nullopt},
      {{""}, ""},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shell_join(c.args));
    EXPECT_EQ(cd_target(c.args), c.want);
  }
}

TEST(ParseCommand, ArgumentVectorsAndScripts) {
  // An unknown part such as git status, a redirection or sort | wc turns the whole script into one
  // UnknownCommand with the joined text. PowerShell -Command scripts are summarized too, with
  // backslashes turned into forward slashes in the read path. A NUL byte anywhere gives the fixed
  // NUL text.
  struct Case {
    Words argv;
    Summaries want;
  };
  // Scripts are split at connectors. cd words update a directory that later relative read paths
  // are joined to (a, then b/, gives a/b/x), while absolute paths stay as they are, and a script
  // of only cd calls gives no summaries. echo and true are dropped, a trailing head with no file
  // is dropped from a pipe, and repeated identical summaries collapse into one.
  const Case cases[] = {
      {{"/bin/zsh", "-lc", "ls -la && cat README.md"},
       {ListFilesCommand{"ls -la", std::nullopt}, ReadCommand{"cat README.md", "README.md", "README.md"}}},
      {{"/bin/zsh", "-lc", "cd src && cat main.rs"}, {ReadCommand{"cat main.rs", "main.rs", "src/main.rs"}}},
      {{"bash", "-lc", "cd a && cd b/ && cat x"}, {ReadCommand{"cat x", "x", "a/b/x"}}},
      {{"bash", "-lc", "cd /etc && cat /tmp/hosts"}, {ReadCommand{"cat /tmp/hosts", "hosts", "/tmp/hosts"}}},
      {{"bash", "-lc", "cat foo.txt | sed -n '1,20p'"},
       {ReadCommand{"cat foo.txt | sed -n '1,20p'", "foo.txt", "foo.txt"}}},
      {{"bash", "-lc", "cat foo.txt | head -n 5"}, {ReadCommand{"cat foo.txt", "foo.txt", "foo.txt"}}},
      {{"bash", "-lc", "echo hi && true && rg foo"}, {SearchCommand{"rg foo", "foo", std::nullopt}}},
      {{"bash", "-lc", "ls > out.txt"}, {UnknownCommand{"ls > out.txt"}}},
      {{"bash", "-lc", "cd a && cd b"}, {}},
      {{"bash", "-lc", "sort | wc -l"}, {UnknownCommand{"sort | wc -l"}}},
      {{"bash", "-lc", "rg  'a b'   src"}, {SearchCommand{"rg 'a b' src", "a b", "src"}}},
      {{"bash", "-lc", "nl -ba f && cat g"}, {ReadCommand{"nl -ba f", "f", "f"}, ReadCommand{"cat g", "g", "g"}}},
      {{"bash", "-lc", "git status && ls"}, {UnknownCommand{"git status && ls"}}},
      {{"bash", "-lc", ""}, {UnknownCommand{""}}},
      {{"rm", "-rf", "/tmp/x"}, {UnknownCommand{"rm -rf /tmp/x"}}},
      {{"yes", "|", "head", "-n", "5", "notes.txt"}, {ReadCommand{"head -n 5 notes.txt", "notes.txt", "notes.txt"}}},
      {{"C:\\tools\\bash", "-lc", "ls && cat a.txt"},
       {ListFilesCommand{"ls", std::nullopt}, ReadCommand{"cat a.txt", "a.txt", "a.txt"}}},
      {{"cat", "a", "&&", "cat", "a"}, {ReadCommand{"cat a", "a", "a"}}},
      {{"cd", "docs", "&&", "head", "-n", "3", "x.md"}, {ReadCommand{"head -n 3 x.md", "x.md", "docs/x.md"}}},
      {{"pwsh", "-NoProfile", "-Command", "Get-Content C:\\Users\\me\\notes.txt"},
       {ReadCommand{"Get-Content C:\\Users\\me\\notes.txt", "notes.txt", "C:/Users/me/notes.txt"}}},
      {{"pwsh", "-Command", "Remove-Item x"}, {UnknownCommand{"Remove-Item x"}}},
      {{"frobnicate", std::string("a\0b", 3)}, {UnknownCommand{"<command included NUL byte>"}}},
      {{}, {UnknownCommand{""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shell_join(c.argv));
    const Summaries got = parse_command(c.argv);
    EXPECT_EQ(got, c.want) << describe(got);
  }
}

// simplify_once returns the list with one rule applied, or nullopt when none applies. A leading
// echo is dropped, and so is a trailing nl -ba with no file after a read, but nl with a file
// stays. A pair starting with the unsplittable echo 'x, or a lone true, gives nullopt.
TEST(SimplifyOnce, RulesInOrder) {
  const Summaries echo_first{UnknownCommand{"echo hi"}, ReadCommand{"cat a", "a", "a"}};
  EXPECT_EQ(simplify_once(echo_first), (Summaries{ReadCommand{"cat a", "a", "a"}}));
  const Summaries nl_only{ReadCommand{"cat a", "a", "a"}, UnknownCommand{"nl -ba"}};
  EXPECT_EQ(simplify_once(nl_only), (Summaries{ReadCommand{"cat a", "a", "a"}}));
  const Summaries nl_file{ReadCommand{"cat a", "a", "a"}, UnknownCommand{"nl x"}};
  EXPECT_EQ(simplify_once(nl_file), std::nullopt);
  const Summaries unsplittable{UnknownCommand{"echo 'x"}, UnknownCommand{"ls x"}};
  EXPECT_EQ(simplify_once(unsplittable), std::nullopt);
  EXPECT_EQ(simplify_once(Summaries{UnknownCommand{"true"}}), std::nullopt);
}

// Each input must come back as exactly one summary: a 100000-character word, bytes that are not
// UTF-8, a NUL inside the script (the seven bytes c, a, t, space, a, NUL, b), and 2001 copies of
// cat a joined by &&, which collapse into one.
TEST(ParseCommand, HostileInputNeverCrashes) {
  const std::string big(100000, 'x');
  EXPECT_EQ(parse_command(Words{"cat", big}).size(), 1u);
  EXPECT_EQ(parse_command(Words{"bash", "-lc", std::string("cat \xff\xfe")}).size(), 1u);
  EXPECT_EQ(parse_command(Words{"bash", "-lc", std::string("cat a\0b", 7)}).size(), 1u);
  std::string many = "cat a";
  for (int i = 0; i < 2000; ++i) many += " && cat a";
  EXPECT_EQ(parse_command(Words{"bash", "-lc", many}).size(), 1u);
}

}  // namespace
}  // namespace sarvik::shell_command
