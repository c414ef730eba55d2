/*
 * Pins shell detection and PowerShell argument handling. detect_shell_type maps a program path to
 * a ShellKind, and extract_powershell_command finds the program and script in a PowerShell
 * argument vector. tokenize_powershell_command splits a script into words, with Get-Content
 * aliases resolved.
 */
#include "sarvik/shell_command/shell_detect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sarvik/shell_command/parse_command.h"
#include "sarvik/shell_command/powershell.h"

namespace sarvik::shell_command {
namespace {

TEST(DetectShellType, ProgramPaths) {
  struct Case {
    std::string path;
    std::optional<ShellKind> want;
  };
  // Names are case-sensitive (ZSH and Bash fail) and version suffixes are not stripped (zsh5,
  // bash-5.2), yet bash.exe.bak counts as Bash. A trailing /. is looked through but a trailing /
  // is not, and a backslash path gives no match.
  const Case cases[] = {
      {"/bin/zsh", ShellKind::Zsh},
      {"zsh", ShellKind::Zsh},
      {"/usr/local/bin/bash", ShellKind::Bash},
      {"/bin/sh", ShellKind::Sh},
      {"pwsh", ShellKind::PowerShell},
      {"powershell.exe", ShellKind::PowerShell},
      {"pwsh.exe", ShellKind::PowerShell},
      {"cmd.exe", ShellKind::Cmd},
      {"bash.exe.bak", ShellKind::Bash},
      {"/bin/zsh/.", ShellKind::Zsh},
      {"ZSH", std::nullopt},
      {"Bash", std::nullopt},
      {"zsh5", std::nullopt},
      {"bash-5.2", std::nullopt},
      {"C:\\tools\\bash", std::nullopt},
      {"zsh/", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"/bin/..", std::nullopt},
      {".zsh", std::nullopt},
      {std::string(1000, '.') + "zsh", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(detect_shell_type(c.path), c.want);
  }
}

TEST(ExtractPowershellCommand, OptionsBeforeTheCommand) {
  using Argv = std::vector<std::string>;
  const Argv nologo{"pwsh", "-NoLogo", "-NoProfile", "-Command", "Get-ChildItem"};
  auto found = extract_powershell_command(nologo);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "pwsh");
  EXPECT_EQ(found->second, "Get-ChildItem");

  const Argv short_form{"powershell.exe", "-c", "dir"};
  ASSERT_TRUE(extract_powershell_command(short_form));
  EXPECT_EQ(extract_powershell_command(short_form)->second, "dir");

  // -NoLogo and -NoProfile are passed over before -Command or -c. -NonInteractive, an empty word,
  // -File, a missing script or a program that is not PowerShell gives nullopt.
  const Argv refused[] = {
      {"pwsh", "-NonInteractive", "-Command", "dir"},
      {"pwsh", "-Command"},
      {"powershell.exe", "-File", "x.ps1"},
      {"pwsh", "", "-c", "dir"},
      {"pwsh", "-NoProfile", "-c"},  // the last element is never an option
      {"bash", "-c", "ls"},
  };
  for (const auto& argv : refused) {
    // Every refused vector has at least two words, so argv[1] is in range.
    SCOPED_TRACE(argv[1]);
    EXPECT_EQ(extract_powershell_command(argv), std::nullopt);
  }
}

TEST(TokenizePowershellCommand, GetContentAliasesAndChangedWords) {
  struct Case {
    std::string script;
    Words want;
  };
  // type, GC and gc all become Get-Content, and backslashes in the path become forward slashes. If
  // a split word does not appear in the script, the result is empty. A script that cannot be split
  // falls back to splitting at white space.
  const Case cases[] = {
      {"type C:\\notes\\a.txt", {"Get-Content", "C:/notes/a.txt"}},
      {"GC 'my notes.txt'", {"Get-Content", "my notes.txt"}},
      {"gc a\"\"b.txt", {}},  // the split drops the quotes: the word is not in the script
      {"Get-ChildItem -Path src", {"Get-ChildItem", "-Path", "src"}},
      {"gc 'open", {"Get-Content", "'open"}},  // unsplittable: split at white space
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(tokenize_powershell_command(c.script), c.want);
  }
}

}  // namespace
}  // namespace sarvik::shell_command
