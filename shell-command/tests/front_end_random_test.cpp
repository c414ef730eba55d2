/*
 * Runs 3000 generated scripts through check_front_end and stops at the first broken property,
 * printing the script. Each script joins 0 to 24 randomly chosen fragments. The fragments mix
 * plain words, operators, quotes, expansions, keywords, a tab, non-ASCII bytes and a NUL byte.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "front_end_invariants.h"

namespace sarvik::shell_command {
namespace {

// Scripts glued from shell fragments, plain and otherwise, with a fixed seed so a failure
// repeats.
TEST(FrontEndRandom, GeneratedScriptsKeepTheInvariants) {
  const std::string fragments[] = {
      "ls", "-la", "rm", "-rf", "cat", "file.txt", "sudo", "env", "A=1", "trap", "bash -c",
      " ", " ", " ", "\n", "&&", "||", ";", "|", "|&", "&", "'", "\"", "\\", "$", "$(", "`",
      "(", ")", "{", "}", "[", "]", "<", ">", ">>", "2>&1", "<<EOF\n", "#", "~", "*", "?",
      "=", "'a b'", "\"c d\"", "\"$x\"", "$((1+2))", "if", "then", "fi", "for", "in", "do",
      "done", "case", "esac", ";;", "\t", "\xc3\xa9", "\xff", std::string(1, '\0'),
  };
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int i = 0; i < 3000; ++i) {
    std::string script;
    const int n = length(rng);
    for (int k = 0; k < n; ++k) {
      script += fragments[pick(rng)];
      // Half the time a space follows the fragment, so fragments are glued together in some
      // scripts and kept apart in others.
      if (rng() % 2) script += ' ';
    }
    const std::string broken = testing::check_front_end(script);
    ASSERT_EQ(broken, "") << "script: " << script;
  }
}

}  // namespace
}  // namespace sarvik::shell_command
