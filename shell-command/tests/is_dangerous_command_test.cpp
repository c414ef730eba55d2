/*
 * Checks dangerous_command_match against argument vectors: forced rm calls give ForcedRemoval,
 * including ones reached through sudo, env, trap actions and shell -c scripts, and the other cases
 * give no match. A table pins the Unix rules, a second test pins the limit on wrapper nesting, and
 * a third drives dangerous_command_match_with_depth with Windows program-name handling switched on
 * and off.
 */
#include "sarvik/shell_command/command_safety/is_dangerous_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sarvik::shell_command {
namespace {

using Argv = std::vector<std::string>;

// Brackets each word so empty words and words with spaces stay visible in the failure trace, e.g.
// {"rm", ""} becomes [rm][].
std::string joined(const Argv& argv) {
  std::string out;
  for (const auto& a : argv) out += "[" + a + "]";
  return out;
}

TEST(DangerousCommand, UnixSemantics) {
  struct Case {
    Argv argv;
    std::optional<DangerKind> want;
  };
  constexpr auto kForced = DangerKind::ForcedRemoval;
  // A bare sudo is looked through, and so is env with assignments, -i, --ignore-environment or --,
  // but sudo -u and env -u leave no match. A word after -- is an operand, not a flag. A shell
  // script that does not parse, like one ending in &&, gives no match.
  const Case cases[] = {
      {{"rm", "-rf", "x"}, kForced},
      {{"rm", "-fr", "x"}, kForced},
      {{"rm", "-Rf", "x"}, kForced},
      {{"rm", "--force", "x"}, kForced},
      {{"rm", "x", "-f"}, kForced},
      {{"/bin/rm", "-f", "x"}, kForced},
      {{"rm", "-r", "x"}, std::nullopt},
      {{"rm", "--recursive", "x"}, std::nullopt},
      {{"rm", "--", "-f"}, std::nullopt},
      {{"rm", "-F", "x"}, std::nullopt},
      {{"RM", "-f", "x"}, std::nullopt},
      {{"sudo", "rm", "-f", "x"}, kForced},
      {{"sudo", "-u", "root", "rm", "-f", "x"}, std::nullopt},
      {{"env", "A=1", "rm", "-f", "x"}, kForced},
      {{"env", "-i", "--ignore-environment", "--", "rm", "-f", "x"}, kForced},
      {{"env", "-u", "HOME", "rm", "-f", "x"}, std::nullopt},
      {{"env"}, std::nullopt},
      {{"trap", "rm -rf /tmp/x", "EXIT"}, kForced},
      {{"trap", "--", "rm -rf /tmp/x", "EXIT"}, kForced},
      {{"trap", "-p"}, std::nullopt},
      {{"trap"}, std::nullopt},
      {{"bash", "-lc", "ls && rm -rf x"}, kForced},
      {{"bash", "-lc", "echo $(rm -rf x)"}, kForced},
      {{"bash", "-lc", "rm -rf x > /dev/null"}, kForced},
      {{"bash", "-lc", "A=1 rm -rf x"}, kForced},
      {{"zsh", "-c", "sudo env X=1 bash -c 'rm -f y'"}, kForced},
      {{"bash", "-lc", "rm -rf x &&"}, std::nullopt},
      {{"bash", "-lc", "ls -la"}, std::nullopt},
      {{}, std::nullopt},
      {{""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    EXPECT_EQ(dangerous_command_match(c.argv), c.want);
  }
}

TEST(DangerousCommand, NestingLimit) {
  // Nine stacked sudo wrappers pass the nesting limit, so even a harmless ls is reported as
  // OtherDanger; eight stay inside it and give no match.
  Argv nine(9, "sudo");
  nine.push_back("ls");
  EXPECT_EQ(dangerous_command_match(nine), DangerKind::OtherDanger);
  Argv eight(8, "sudo");
  eight.push_back("ls");
  EXPECT_EQ(dangerous_command_match(eight), std::nullopt);

  // Scripts inside scripts count one level each and stop at the limit.
  std::string script = "rm -f x";
  for (int i = 0; i < 20; ++i) script = "bash -c '" + std::string(i % 2 ? "" : "") + script + "'";
  // Only asks that the call returns; no particular result is expected for twenty levels of bash
  // -c.
  EXPECT_NO_FATAL_FAILURE(dangerous_command_match(Argv{"bash", "-c", script}));
}

TEST(DangerousCommand, WindowsProgramNames) {
  // With the third argument true, a backslash path and an upper-case .EXE name still count as rm;
  // with it false they do not. -F is never the force flag.
  EXPECT_EQ(dangerous_command_match_with_depth(Argv{"C:\\Windows\\RM.EXE", "-f", "x"}, 0, true),
            DangerKind::ForcedRemoval);
  EXPECT_EQ(dangerous_command_match_with_depth(Argv{"C:\\Windows\\RM.EXE", "-f", "x"}, 0, false), std::nullopt);
  EXPECT_EQ(dangerous_command_match_with_depth(Argv{"c:rm", "-F"}, 0, true), std::nullopt);
  EXPECT_EQ(dangerous_command_match_with_depth(Argv{"C:", "-f"}, 0, true), std::nullopt);
}

}  // namespace
}  // namespace sarvik::shell_command
