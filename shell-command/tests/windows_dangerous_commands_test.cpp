/*
 * Table-driven checks for the Windows side of the dangerous-command check. Each row pairs an
 * argument vector with the verdict `is_dangerous_command_windows` must give, and `expect_cases`
 * runs a whole table under a scoped trace that names the row. Further tests cover the helpers the
 * verdict is built from: `executable_basename`, URL detection, splitting of cmd operators and
 * PowerShell word classification. A seeded random run then feeds arbitrary vectors to the check,
 * and a last test shows `dangerous_command_match_with_depth` reaching this classification only
 * when Windows semantics are asked for.
 */
#include "sarvik/shell_command/command_safety/windows_dangerous_commands.h"

#include "sarvik/shell_command/command_safety/is_dangerous_command.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sarvik::shell_command {
namespace {

using Argv = std::vector<std::string>;

// One table row: the full argument vector, program first, and whether the Windows check must call
// it dangerous.
struct Case {
  Argv argv;
  bool dangerous;
};

// Brackets each argument so that empty strings and embedded spaces stay visible in a failure
// trace; {"cmd", "", "/c"} prints as "[cmd] [] [/c] ".
std::string describe(const Argv& argv) {
  std::string out;
  for (const auto& a : argv) out += "[" + a + "] ";
  return out;
}

// Checks every row with EXPECT_EQ rather than ASSERT, so one wrong verdict does not stop the rest
// of the table, and the trace names the failing row.
void expect_cases(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.argv));
    EXPECT_EQ(is_dangerous_command_windows(c.argv), c.dangerous);
  }
}

// Option names match in any case and with either a '-' or '/' prefix, and a script given after
// -command or -c, or joined to it by ':', is judged by its content. A forced removal or a URL
// launch is dangerous; a plain removal, echoing a URL or opening a local file is not.
TEST(WindowsDangerousCommands, PowerShellScripts) {
  const Case cases[] = {
      {{"pwsh", "-noprofile", "-command", "Remove-Item -Recurse -Force C:\\tmp\\x"}, true},
      {{"pwsh", "-NoProfile", "-COMMAND", "Remove-Item -Recurse -Force C:\\tmp\\x"}, true},
      {{"pwsh", "-noprofile", "-command", "Remove-Item -Recurse C:\\tmp\\x"}, false},
      {{"powershell.exe", "/command", "rm -force x"}, true},
      {{"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\POWERSHELL.EXE", "-c", "del -Force:$true x"},
       true},
      {{"pwsh", "-Command:Remove-Item -Force x"}, true},
      {{"pwsh", "-command:Remove-Item -Force x", "extra"}, false},
      // The script must be the last argument.
      {{"powershell.exe", "-c", "Remove-Item -Force x", "extra"}, false},
      {{"pwsh", "-c", "Start-Process https://example.com"}, true},
      {{"pwsh", "-c", "saps 'https://example.com'"}, true},
      {{"pwsh", "-c", "Write-Output https://example.com"}, false},
      {{"pwsh", "-c", "Invoke-Item http://example.com/a.html"}, true},
      {{"pwsh", "-c", "ii C:\\notes.txt"}, false},
      // A pipe makes the commands dependent: the script's words are judged as a whole.
      {{"pwsh", "-c", "Get-Item x | Remove-Item -Force"}, true},
      {{"pwsh", "-c", "Get-Item x | Remove-Item"}, false},
      {{"pwsh", "-c", "Get-ChildItem; Remove-Item x -Force"}, true},
      // A launch hidden in an argument makes the lowered commands dependent.
      {{"pwsh", "-c", "echo x start-process https://example.com"}, true},
      {{"pwsh", "-c", "(New-Object -ComObject Shell.Application).ShellExecute('https://example.com')"},
       true},
      // Options only, or words after the options.
      {{"pwsh", "-NoLogo", "-NoProfile"}, false},
      {{"pwsh", "-NoLogo", "Remove-Item", "-Force", "x"}, true},
      {{"pwsh", "-NoLogo", "Start-Process", "https://example.com"}, true},
      {{"pwsh", "-c", "Remove-Item x `\n  -Force"}, true},
      // PowerShell reads an en dash as "-".
      {{"pwsh", "-c", "Remove-Item \u2013Force x"}, true},
      {{"pwsh", "-c", "Remove-Item \u2014force x"}, true},
      // A nested cmd invocation inside the script.
      {{"pwsh", "-c", "cmd /c start https://example.com"}, true},
      {{"pwsh", "-c", "rundll32 url.dll,FileProtocolHandler https://example.com"}, true},
      {{"pwsh", "-c", "msedge https://example.com"}, true},
      {{"pwsh", "-c", "msedge index.html"}, false},
  };
  // Runs the table through the shared helper, so each row is reported on its own.
  expect_cases(cases);
}

// Here del or erase with /f counts as dangerous, and rd or rmdir only with both /s and /q,
// including after &, && and || separators. /c, /r and -c introduce a script while /k does not, and
// a non-switch word such as a file name or an empty argument before /c makes the vector not
// dangerous.
TEST(WindowsDangerousCommands, CmdScripts) {
  const Case cases[] = {
      {{"cmd", "/c", "del /f x.txt"}, true},
      {{"cmd.exe", "/C", "DEL /F x.txt"}, true},
      {{"cmd", "/c", "del x.txt"}, false},
      {{"cmd", "/c", "erase", "/f", "x.txt"}, true},
      {{"cmd", "/c", "rd /s x"}, false},
      {{"cmd", "/c", "rd /q x"}, false},
      {{"cmd", "/c", "rmdir /s /q x"}, true},
      {{"cmd", "/c", "echo hi&del /f x"}, true},
      {{"cmd", "/c", "echo hi && del /f x"}, true},
      {{"cmd", "/c", "echo hi || rd /s /q x"}, true},
      {{"cmd", "/d", "/c", "del /f x"}, true},
      {{"cmd", "/r", "del /f x"}, true},
      {{"cmd", "-c", "del /f x"}, true},
      {{"cmd", "notes.txt", "/c", "del /f x"}, false},
      {{"cmd", "", "/c", "del /f x"}, false},
      {{"cmd", "/c"}, false},
      {{"cmd", "/k", "del /f x"}, false},
      {{"cmd", "/c", "start https://example.com"}, true},
      {{"cmd", "/c", "start notepad.exe"}, false},
      // An unsplittable script stays one word.
      {{"cmd", "/c", "del /f 'x"}, false},
      {{"C:\\Windows\\System32\\cmd.exe", "/c", "del /f x"}, true},
  };
  // Runs the cmd table through the shared helper.
  expect_cases(cases);
}

// A browser, explorer or mshta given a URL argument is dangerous, even with quotes, parentheses or
// a trailing ';' around the URL, while a local file is not. rundll32 counts only with the
// url.dll,FileProtocolHandler entry point, matched in any case, plus a URL. A program ending in a
// separator and an empty vector are both not dangerous.
TEST(WindowsDangerousCommands, DirectLaunches) {
  const Case cases[] = {
      {{"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "https://example.com"}, true},
      {{"chrome.exe", "index.html"}, false},
      {{"firefox", "--new-window", "http://example.com"}, true},
      {{"msedge.exe", "'https://example.com'"}, true},
      {{"iexplore", "(https://example.com);"}, true},
      {{"rundll32.exe", "url.dll,FileProtocolHandler", "http://example.com"}, true},
      {{"RUNDLL32", "URL.DLL,fileprotocolhandler", "https://example.com"}, true},
      {{"rundll32.exe", "url.dll,FileProtocolHandler"}, false},
      {{"rundll32.exe", "shell32.dll,Control_RunDLL", "https://example.com"}, false},
      {{"explorer", "https://example.com"}, true},
      {{"explorer.exe", "C:\\Users"}, false},
      {{"mshta.exe", "http://example.com/x.hta"}, true},
      {{"mshta", "C:\\x.hta"}, false},
      {{"notepad", "https://example.com"}, false},
      {{"C:\\tools\\"}, false},
      {{}, false},
  };
  // Runs the direct-launch table through the shared helper.
  expect_cases(cases);
}

// The basename is the lowered text after the last '\\', '/' or drive colon, so "D:PWSH.EXE" gives
// "pwsh.exe"; nothing after the last separator gives none. The predicates compare exact names, so
// "pwsh.cmd" is not PowerShell.
TEST(WindowsDangerousCommands, ExecutableBasename) {
  EXPECT_EQ(executable_basename("C:\\Windows\\System32\\CMD.EXE"), "cmd.exe");
  EXPECT_EQ(executable_basename("/usr/bin/pwsh"), "pwsh");
  EXPECT_EQ(executable_basename("D:PWSH.EXE"), "pwsh.exe");
  EXPECT_EQ(executable_basename("C:"), std::nullopt);
  EXPECT_EQ(executable_basename("tools\\"), std::nullopt);
  EXPECT_EQ(executable_basename(""), std::nullopt);
  EXPECT_TRUE(is_powershell_executable("C:\\x\\PowerShell.exe"));
  EXPECT_FALSE(is_powershell_executable("pwsh.cmd"));
  EXPECT_TRUE(is_browser_executable("msedge.exe"));
  EXPECT_FALSE(is_browser_executable("Chrome.exe"));  // callers lower first
}

// A word holds a URL when http or https, in any case, is followed by "://" and a host, even when
// glued to a prefix such as "see:" or "x". Leading quotes, parentheses and Unicode spaces are
// shed. Other schemes, bare host names, an empty host and a space inside the address do not count.
TEST(WindowsDangerousCommands, UrlDetection) {
  struct UrlCase {
    std::string_view word;
    bool url;
  };
  const UrlCase cases[] = {
      {"https://example.com", true},
      {"HTTP://EXAMPLE.COM", true},
      {"'https://example.com'", true},
      {"\"(https://example.com/a?b=c);\"", true},
      {"see:https://example.com/x;", true},
      {"xhttps://example.com", true},
      {"https://example.com/{x}", true},
      // No "://" to start from: the pattern sheds the parentheses around the whole word.
      {"(https:example.com)", true},
      {"\u00a0(https:example.com);\u2003", true},
      {"'https:example.com'", false},  // quotes are shed only in front
      {"ftp://example.com", false},
      {"https://", false},
      {"example.com", false},
      {"https://exa mple.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Each word is wrapped in a one-element vector because `args_have_url` takes the whole
    // argument list.
    EXPECT_EQ(args_have_url(std::vector<std::string>{std::string(c.word)}), c.url);
  }
  // One URL anywhere among the arguments is enough, and an empty list has none.
  EXPECT_TRUE(args_have_url(std::vector<std::string>{"a", "b", "https://example.com"}));
  EXPECT_FALSE(args_have_url(std::vector<std::string>{}));
}

TEST(WindowsDangerousCommands, EmbeddedCmdOperators) {
  using Pieces = std::vector<std::string>;
  // Operators &, &&, | and || each become their own piece, and a run of three ampersands splits as
  // "&&" then "&".
  EXPECT_EQ(split_embedded_cmd_operators("a&&b|c"), (Pieces{"a", "&&", "b", "|", "c"}));
  // Text between operators keeps its surrounding spaces.
  EXPECT_EQ(split_embedded_cmd_operators("echo hi & del x"), (Pieces{"echo hi ", "&", " del x"}));
  EXPECT_EQ(split_embedded_cmd_operators("a&&&b||c"), (Pieces{"a", "&&", "&", "b", "||", "c"}));
  EXPECT_EQ(split_embedded_cmd_operators("plain"), (Pieces{"plain"}));
  // Pieces made only of spaces are dropped, so blank input yields no pieces at all.
  EXPECT_EQ(split_embedded_cmd_operators("  "), (Pieces{}));
  EXPECT_EQ(split_embedded_cmd_operators("| "), (Pieces{"|"}));
}

TEST(WindowsDangerousCommands, PowerShellWordClassification) {
  using W = std::vector<std::string>;
  // With later words as arguments, a launch name in argument position is not a launch.
  EXPECT_FALSE(classify_powershell_words(W{"echo", "start", "https://example.com"}, true));
  // With false, later words are not treated as arguments, so the start followed by a URL still
  // counts as a launch.
  EXPECT_TRUE(classify_powershell_words(W{"echo", "start", "https://example.com"}, false));
  // Quotes around the command name and the option are shed before matching.
  EXPECT_TRUE(classify_powershell_words(W{"'Remove-Item'", "\"-Force\"", "x"}, true));
  // Braces and control keywords do not hide a forced removal inside a block.
  EXPECT_TRUE(classify_powershell_words(W{"if", "(1)", "{Remove-Item", "x", "-Force}"}, true));
  // The ';' ends Remove-Item's command, so the -Force after it belongs to echo and no forced
  // removal is found.
  EXPECT_FALSE(classify_powershell_words(W{"Remove-Item", "x;", "echo", "-Force"}, true));
  EXPECT_FALSE(classify_powershell_words(W{}, false));

  // Commands split by ';' are independent. A pipe, an alias definition through sal, or a launch
  // name in argument position makes them dependent, and an empty script with no commands counts as
  // independent.
  EXPECT_TRUE(powershell_commands_are_independent("ls; cat x", std::vector<W>{{"ls"}, {"cat", "x"}}));
  EXPECT_FALSE(powershell_commands_are_independent("ls | cat", std::vector<W>{{"ls"}, {"cat"}}));
  EXPECT_FALSE(powershell_commands_are_independent("sal x rm", std::vector<W>{{"sal", "x", "rm"}}));
  EXPECT_FALSE(powershell_commands_are_independent(
      "x Invoke-Item", std::vector<W>{{"x", "Invoke-Item"}}));
  EXPECT_TRUE(powershell_commands_are_independent("", std::vector<W>{}));

  // A nested shell's words are its script, so launch names later in the line count.
  EXPECT_TRUE(is_dangerous_powershell_literal_words(W{"cmd", "/c", "start", "https://example.com"}));
  // echo is no nested shell, so its later words stay arguments and start is not a launch.
  EXPECT_FALSE(is_dangerous_powershell_literal_words(W{"echo", "start", "https://example.com"}));
}

// Random argument vectors built from the pieces the rules look at never crash the
// classification.
TEST(WindowsDangerousCommands, RandomVectorsNeverCrash) {
  // The empty program and a bare drive "C:" make the basename step see inputs that have no name.
  const std::vector<std::string> programs = {"pwsh", "powershell.exe", "cmd", "C:\\x\\cmd.exe",
                                             "rundll32", "chrome.exe", "explorer", "mshta", "", "C:"};
  // Pieces cover the quotes, operators, options, an en dash, a lone high byte, comment openers,
  // newlines and empty or spaced text that the rules inspect.
  const std::vector<std::string> pieces = {
      "-c", "-Command", "/c", "/d", "-command:", "/command:ls", "del", "/f", "rd", "/s", "/q", "start",
      "https://example.com", "'", "\"", "&", "&&", "|", ";", "`", "$x", "Remove-Item", "-Force",
      "url.dll,FileProtocolHandler", "(", ")", "\u2013", "\xff", "#", "<#", "\n", "", " ", "a b"};
  // The fixed seed makes every run build the same 2000 vectors, so any crash reproduces.
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick_program(0, programs.size() - 1);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  // Zero to six arguments per vector and zero to six pieces per argument, so empty arguments occur
  // too.
  std::uniform_int_distribution<int> count(0, 6);
  for (int round = 0; round < 2000; ++round) {
    Argv argv = {programs[pick_program(rng)]};
    const int args = count(rng);
    for (int k = 0; k < args; ++k) {
      std::string arg;
      const int parts = count(rng);
      // A space follows only odd-indexed pieces, so pieces glue in pairs: "del", "/f", "x" joins
      // as "del/f x".
      for (int p = 0; p < parts; ++p) arg += pieces[pick(rng)] + (p % 2 ? " " : "");
      argv.push_back(std::move(arg));
    }
    (void)is_dangerous_command_windows(argv);
  }
}

// The dangerous-command check consults the classification only with Windows semantics, and
// only after its own rules found nothing.
TEST(WindowsDangerousCommands, DangerousCheckWindowsBranch) {
  const Argv del = {"cmd", "/c", "del /f x"};
  // The third argument selects Windows semantics. With it the cmd removal is OtherDanger; without
  // it, and through `dangerous_command_match`, nothing matches.
  EXPECT_EQ(dangerous_command_match_with_depth(del, 0, true), DangerKind::OtherDanger);
  EXPECT_EQ(dangerous_command_match_with_depth(del, 0, false), std::nullopt);
  EXPECT_EQ(dangerous_command_match(del), std::nullopt);

  const Argv browse = {"C:\\Program Files\\Mozilla Firefox\\firefox.exe", "https://example.com"};
  // The browser path contains spaces and is reduced to its basename before matching.
  EXPECT_EQ(dangerous_command_match_with_depth(browse, 0, true), DangerKind::OtherDanger);
  // Through a wrapper: the inner vector is classified one level down.
  const Argv wrapped = {"sudo", "pwsh", "-c", "Remove-Item -Force x"};
  EXPECT_EQ(dangerous_command_match_with_depth(wrapped, 0, true), DangerKind::OtherDanger);
  // A forced removal is still found by the Unix rule first.
  const Argv rm = {"C:\\bin\\rm.exe", "-rf", "x"};
  EXPECT_EQ(dangerous_command_match_with_depth(rm, 0, true), DangerKind::ForcedRemoval);
  // An ordinary editor with a file argument matches nothing, even under Windows semantics.
  EXPECT_EQ(dangerous_command_match_with_depth(Argv{"notepad.exe", "a.txt"}, 0, true), std::nullopt);
}

}  // namespace
}  // namespace sarvik::shell_command
