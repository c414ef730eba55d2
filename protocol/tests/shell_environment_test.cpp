/*
 * Tests populate_env, which builds a child environment from a list of variables and a
 * ShellEnvironmentPolicy, and the wildcard matching of EnvVarPattern. Default excludes drop names
 * that look like secrets, and user patterns and include_only narrow the result. set entries
 * survive exclusion but not include_only, and some names are dropped whatever the policy says.
 */
#include "sarvik/protocol/shell_environment.h"

#include <gtest/gtest.h>

namespace sarvik::protocol {
namespace {

using Inherit = ShellEnvironmentPolicyInherit;

// Lets cases leave out the thread id.
EnvMap run(const std::vector<EnvVar>& vars, const ShellEnvironmentPolicy& policy,
           std::optional<std::string> thread_id = std::nullopt) {
  return populate_env(vars, policy, thread_id);
}

TEST(PopulateEnv, DefaultExcludesDropSecretLookingNamesInAnyCase) {
  const std::vector<EnvVar> vars = {{"my_api_key", "1"},  {"GITHUB_TOKEN", "2"}, {"AWS_SECRET_ACCESS_KEY", "3"},
                                    {"MONKEYS", "4"},     {"PATH", "/bin"},      {"Secretary", "5"},
                                    {"HOME", "/home/u"}};
  const EnvMap env = run(vars, {});
  // KEY, TOKEN and SECRET are matched in any case and anywhere in the name, so my_api_key, MONKEYS
  // and Secretary are dropped along with the real secrets.
  EXPECT_EQ(env, (EnvMap{{"PATH", "/bin"}, {"HOME", "/home/u"}}));
}

TEST(PopulateEnv, IgnoringDefaultExcludesStillDropsNonInheritableNames) {
  ShellEnvironmentPolicy policy;
  policy.ignore_default_excludes = true;
  // Non-inheritable names are dropped in any case, even when default excludes are switched off.
  const EnvMap env = run({{"GITHUB_TOKEN", "t"}, {"NODE_REPL_AUTH_TOKEN", "x"}, {"node_repl_auth_token", "y"}}, policy);
  EXPECT_EQ(env, (EnvMap{{"GITHUB_TOKEN", "t"}}));
}

TEST(PopulateEnv, SetEntriesSurviveExclusionsButNotIncludeOnlyOrNonInheritable) {
  ShellEnvironmentPolicy policy;
  policy.inherit = Inherit::None;
  policy.set = {{"MY_TOKEN", "kept"}};
  EXPECT_EQ(run({{"PATH", "/bin"}}, policy), (EnvMap{{"MY_TOKEN", "kept"}}));

  policy.set = {{"HENVARI_IDENTITY_TOKEN_FILE", "f"}, {"A", "1"}};
  // A non-inheritable name is dropped even when it comes from set.
  EXPECT_EQ(run({}, policy), (EnvMap{{"A", "1"}}));

  policy.include_only = {EnvVarPattern("B*", false)};
  policy.exclude = {EnvVarPattern("nothing", false)};
  // include_only B* removes A, but the thread id variable is still added.
  EXPECT_EQ(run({}, policy, "thread-9"), (EnvMap{{"SARVIK_THREAD_ID", "thread-9"}}));
}

TEST(PopulateEnv, CoreKeepsOnlyCoreNamesWhateverTheirCase) {
  ShellEnvironmentPolicy policy;
  policy.inherit = Inherit::Core;
  const EnvMap env = run({{"HOME", "/h"}, {"LC_CTYPE", "C"}, {"LC_MESSAGES", "C"}, {"SSH_AUTH_SOCK", "/s"}, {"Path", "/p"}},
                         policy);
  // Core keeps a fixed set of names compared case-insensitively and keeps each name's own
  // spelling: Path and LC_CTYPE stay, while LC_MESSAGES and SSH_AUTH_SOCK go.
  EXPECT_EQ(env, (EnvMap{{"HOME", "/h"}, {"LC_CTYPE", "C"}, {"Path", "/p"}}));
}

TEST(PopulateEnv, ExcludeAndIncludeOnlyPatterns) {
  ShellEnvironmentPolicy policy;
  policy.exclude = {EnvVarPattern("LC_*", false), EnvVarPattern("x?z", true)};
  const EnvMap env = run({{"LC_ALL", "C"}, {"lc_all", "c"}, {"XYZ", "1"}, {"XYYZ", "2"}, {"PATH", "/bin"}}, policy);
  // With a false flag LC_* is case-sensitive and misses lc_all. x?z with true matches XYZ but not
  // XYYZ, because ? takes exactly one character.
  EXPECT_EQ(env, (EnvMap{{"lc_all", "c"}, {"XYYZ", "2"}, {"PATH", "/bin"}}));

  policy.exclude.clear();
  policy.include_only = {EnvVarPattern("P*H", false)};
  EXPECT_EQ(run({{"PATH", "/bin"}, {"PUSH", "1"}, {"HOME", "/h"}}, policy), (EnvMap{{"PATH", "/bin"}, {"PUSH", "1"}}));
}

TEST(EnvVarPattern, Wildcards) {
  struct Case {
    std::string_view pattern;
    bool ci;
    std::string_view name;
    bool want;
  };
  // * can match nothing, several stars act as one, and ? consumes one whole character rather than
  // one byte.
  const Case kCases[] = {
      {"*", false, "", true},          {"**KEY**", true, "key", true},  {"a?c", false, "abc", true},
      {"a?c", false, "ac", false},     {"a?c", false, "a\xC3\xA9" "c", true},  // one character, two bytes
      {"*b", false, "aaab", true},     {"*b", false, "aaba", false},    {"A*", false, "abc", false},
      {"A*", true, "abc", true},       {"a*b*c", false, "axbyc", true}, {"a*b*c", false, "axbyd", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.name));
    EXPECT_EQ(EnvVarPattern(std::string(c.pattern), c.ci).matches(c.name), c.want);
  }
}

}  // namespace
}  // namespace sarvik::protocol
