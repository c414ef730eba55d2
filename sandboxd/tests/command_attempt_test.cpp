/*
 * Tests the helpers behind one command attempt: the text heuristics that judge whether output
 * shows a sandbox denial, the script prefix chosen for each shell, working-folder normalisation,
 * and the check for an already sandboxed host.
 */
#include "main/command_attempt.h"

#include <gtest/gtest.h>

#include "backend/spawner.h"
#include "main/launch_denial.h"

namespace sarvik::sandboxd {
namespace {

// Each case pairs stdout and stderr; a phrase counts after white space is collapsed or after
// compacting to lowercase letters and digits, and "operation not" needs a later "permitted".
TEST(SandboxDenial, DaemonPhrases) {
  struct Case {
    std::string_view out, err;
    bool want;
  };
  const Case kCases[] = {
      {"", "touch: cannot create regular file 'x': whatever", true},
      {"read-only\nfile   system", "", true},         // normalised white space
      {"", "READ_ONLY-file.system", true},             // compacted
      {"", "Operation not allowed; not permitted", true},  // "operation not" ... "permitted"
      {"", "permitted", false},
      {"", "all fine", false},
      {"access is denied", "", true},
      {"", "failed to open '/opt/homebrew/x'", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.out) + "|" + std::string(c.err));
    EXPECT_EQ(is_likely_sandbox_denied(c.out, c.err), c.want);
  }
}

// Exit 0 is never a denial, even with a denial phrase; for the nonzero codes the text decides, and
// the false cases carry none.
TEST(SandboxDenial, LaunchHeuristic) {
  EXPECT_FALSE(launch_likely_sandbox_denied(0, "", "permission denied"));
  EXPECT_TRUE(launch_likely_sandbox_denied(1, "mentions the sandbox", ""));
  EXPECT_TRUE(launch_likely_sandbox_denied(2, "", "Operation Not Permitted"));
  EXPECT_FALSE(launch_likely_sandbox_denied(126, "", "nothing"));
  EXPECT_FALSE(launch_likely_sandbox_denied(-1, "", ""));
}

TEST(SandboxDenial, CompactKeepsLoweredLettersAndDigits) {
  EXPECT_EQ(compact_ascii_alnum("Read-Only file_system 42 é!"), "readonlyfilesystem42");
}

// bash gets pipefail, zsh also turns off bg_nice, and sh receives the script unchanged.
TEST(Spawner, ShellScriptOptions) {
  EXPECT_EQ(shell_script_with_options("/bin/bash", "ls"), "set -o pipefail; ls");
  EXPECT_EQ(shell_script_with_options("/bin/zsh", "ls"), "set -o pipefail +o bg_nice; ls");
  EXPECT_EQ(shell_script_with_options("/bin/sh", "ls"), "ls");
  EXPECT_EQ(select_shell(), "/bin/bash");
}

// A blank or missing cwd becomes the process's working folder; relative paths join onto it without
// a doubled slash at the root.
TEST(Spawner, WorkingFolderForSandboxedRuns) {
  const auto here = normalize_absolute_cwd(std::nullopt);
  ASSERT_TRUE(here);
  EXPECT_EQ(normalize_absolute_cwd("   "), here);
  EXPECT_EQ(normalize_absolute_cwd("sub/../x")->str(), here->str() == "/" ? "/x" : here->str() + "/x");
  EXPECT_EQ(normalize_absolute_cwd("/a/./b//c/..")->str(), "/a/b");
}

// A blank SARVIK_SANDBOX is ignored, so the container id gives the reason; a trimmed "1" wins over
// it. These variables are process-wide, hence the unsetting.
TEST(Spawner, NestedSandboxReason) {
  ::setenv("SARVIK_SANDBOX", "  ", 1);
  ::setenv("APP_SANDBOX_CONTAINER_ID", "container", 1);
  EXPECT_EQ(inherited_sandbox_reason(), "host process is already in App Sandbox; nested sandbox-exec is not permitted");
  ::setenv("SARVIK_SANDBOX", " 1 ", 1);
  EXPECT_EQ(inherited_sandbox_reason(),
            "host process is already sandboxed (SARVIK_SANDBOX=1); nested sandbox-exec is not permitted");
  ::unsetenv("SARVIK_SANDBOX");
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  EXPECT_FALSE(inherited_sandbox_reason());
}

}  // namespace
}  // namespace sarvik::sandboxd
