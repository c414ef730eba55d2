/*
 * Exercises the exec policy's prefix-rule matching, one behaviour per test. Each test starts from
 * `Policy::empty()` and adds prefix rules. It then calls `matches_for_command_with_options` with
 * an optional fallback pointer and `MatchOptions`, and compares the returned `RuleMatch` list or
 * the `Evaluation` built from it. Further tests cover path-named programs checked against their
 * basename and against `host_executables_by_name`, merging several commands into one evaluation,
 * copies of a policy, and the exact texts of decisions, errors and rules.
 */
#include "sarvik/execpolicy/policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace sarvik::execpolicy {
namespace {

using Command = std::vector<std::string>;

// Callers pass only absolute paths, because the result of `try_from` is dereferenced without a
// check.
AbsolutePathBuf path(const std::string& text) { return *AbsolutePathBuf::try_from(text); }

// Builds a fallback that ignores the command, for tests that care only about which kind of match
// comes back.
Fallback constant(Decision d) {
  return [d](std::span<const std::string>) { return d; };
}

TEST(PrefixRules, MatchPrefixExactly) {
  Policy policy = Policy::empty();
  ASSERT_TRUE(policy.add_prefix_rule(Command{"git", "status"}, Decision::Allow));

  // The third field of the match is the resolved program. It stays empty here because the program
  // word is a bare name.
  auto m = policy.matches_for_command_with_options(Command{"git", "status", "-s"}, nullptr, {});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], RuleMatch(PrefixRuleMatch{{"git", "status"}, Decision::Allow, std::nullopt, std::nullopt}));

  // Words are compared whole and exactly, so a shorter command, a partial word, a different case
  // or a trailing space each miss. An empty command matches nothing.
  for (const Command& miss : {Command{"git"}, Command{"git", "stat"}, Command{"Git", "status"},
                              Command{"git", "status "}, Command{}}) {
    EXPECT_TRUE(policy.matches_for_command_with_options(miss, nullptr, {}).empty());
  }
}

TEST(PrefixRules, EmptyPrefixIsRefusedAndPolicyUnchanged) {
  Policy policy = Policy::empty();
  // An empty prefix is refused with an `InvalidPattern` error instead of becoming a rule that
  // would match every command.
  auto added = policy.add_prefix_rule(Command{}, Decision::Allow);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), Error(InvalidPattern{"prefix cannot be empty"}));
  EXPECT_EQ(message(added.error()), "invalid pattern element: prefix cannot be empty");
  // After a refused add, no program entry has been created.
  EXPECT_TRUE(policy.rules_by_program.empty());
}

TEST(PrefixRules, AllMatchesInInsertionOrderStrictestWins) {
  Policy policy = Policy::empty();
  ASSERT_TRUE(policy.add_prefix_rule(Command{"git"}, Decision::Allow));
  ASSERT_TRUE(policy.add_prefix_rule(Command{"git", "push"}, Decision::Forbidden));
  ASSERT_TRUE(policy.add_prefix_rule(Command{"git", "pull"}, Decision::Prompt));
  // Every matching rule is returned, not just the longest one, in the order the rules were added.
  // "git pull" does not match "git push origin".
  auto matches = policy.matches_for_command_with_options(Command{"git", "push", "origin"}, nullptr, {});
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(decision(matches[0]), Decision::Allow);
  EXPECT_EQ(decision(matches[1]), Decision::Forbidden);
  // The ordering is Allow < Prompt < Forbidden, so Allow and Forbidden give Forbidden.
  // `matched_rules` still keeps both matches.
  auto evaluation = Evaluation::from_matches(matches);
  ASSERT_TRUE(evaluation);
  EXPECT_EQ(evaluation->decision, Decision::Forbidden);
  EXPECT_EQ(evaluation->matched_rules, matches);
}

TEST(Fallback, OnlyWhenNoRuleMatches) {
  Policy policy = Policy::empty();
  ASSERT_TRUE(policy.add_prefix_rule(Command{"git", "status"}, Decision::Allow));
  int calls = 0;
  Fallback counting = [&](std::span<const std::string>) {
    ++calls;
    return Decision::Prompt;
  };
  // No rule matches "git push", so the fallback runs once and its answer is recorded with the full
  // command.
  auto matches = policy.matches_for_command_with_options(Command{"git", "push"}, &counting, {});
  EXPECT_EQ(matches, (std::vector<RuleMatch>{FallbackMatch{{"git", "push"}, Decision::Prompt}}));
  // A rule matches here, so the fallback is not called and `calls` stays at 1.
  policy.matches_for_command_with_options(Command{"git", "status"}, &counting, {});
  EXPECT_EQ(calls, 1);
  // With no fallback and no matching rule, the result is empty rather than a default decision.
  EXPECT_TRUE(policy.matches_for_command_with_options(Command{"git", "push"}, nullptr, {}).empty());

  // An empty command still reaches the fallback and yields a match with no words.
  auto empty = policy.matches_for_command_with_options(Command{}, &counting, {});
  EXPECT_EQ(empty, (std::vector<RuleMatch>{FallbackMatch{{}, Decision::Prompt}}));
}

TEST(HostExecutables, PathNamedProgramsMatchTheirBasename) {
  Policy policy = Policy::empty();
  ASSERT_TRUE(policy.add_prefix_rule(Command{"git", "status"}, Decision::Allow));
  const Fallback prompt = constant(Decision::Prompt);
  // The one option turns on resolving path-named programs.
  const MatchOptions resolve{true};

  // "/usr/bin/git" is looked up under its basename "git", and the match records the absolute path
  // it came from.
  auto m = policy.matches_for_command_with_options(Command{"/usr/bin/git", "status"}, &prompt, resolve);
  EXPECT_EQ(m, (std::vector<RuleMatch>{
                   PrefixRuleMatch{{"git", "status"}, Decision::Allow, path("/usr/bin/git"), std::nullopt}}));
  // Without the option, the whole path is the program word. No rule has that word, so the fallback
  // decides.
  auto off = policy.matches_for_command_with_options(Command{"/usr/bin/git", "status"}, &prompt, {});
  EXPECT_EQ(off, (std::vector<RuleMatch>{FallbackMatch{{"/usr/bin/git", "status"}, Decision::Prompt}}));

  // Relative program words resolve against this process's folder.
  char cwd[PATH_MAX];
  // The current folder is needed to build the expected absolute path. "bin/git" should become cwd
  // + "/bin/git".
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  auto relative = policy.matches_for_command_with_options(Command{"bin/git", "status"}, &prompt, resolve);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(std::get<PrefixRuleMatch>(relative[0]).resolved_program, path(std::string(cwd) + "/bin/git"));

  // Once "git" has a list of host paths, only paths on that list resolve. "/opt/bin/git" falls
  // back, while "/usr/bin/../bin/git" matches because the ".." is resolved before the comparison.
  policy.host_executables_by_name["git"] =
      std::make_shared<const std::vector<AbsolutePathBuf>>(std::vector{path("/usr/bin/git")});
  EXPECT_TRUE(std::holds_alternative<FallbackMatch>(
      policy.matches_for_command_with_options(Command{"/opt/bin/git", "status"}, &prompt, resolve)[0]));
  EXPECT_TRUE(std::holds_alternative<PrefixRuleMatch>(
      policy.matches_for_command_with_options(Command{"/usr/bin/../bin/git", "status"}, &prompt, resolve)[0]));

  // An empty list lets no path-named "git" resolve.
  policy.host_executables_by_name["git"] = std::make_shared<const std::vector<AbsolutePathBuf>>();
  EXPECT_TRUE(std::holds_alternative<FallbackMatch>(
      policy.matches_for_command_with_options(Command{"/usr/bin/git", "status"}, &prompt, resolve)[0]));
  // A bare name still finds its own rules directly.
  EXPECT_TRUE(std::holds_alternative<PrefixRuleMatch>(
      policy.matches_for_command_with_options(Command{"git", "status"}, &prompt, resolve)[0]));
}

TEST(CheckMultiple, ConcatenatesAndTakesTheStrictest) {
  const Policy policy = Policy::empty();
  const Fallback by_program = [](std::span<const std::string> cmd) {
    return cmd[0] == "rm" ? Decision::Prompt : Decision::Allow;
  };
  const std::vector<Command> commands{{"ls"}, {"rm", "-rf", "x"}};
  // The policy has no rules, so each command goes to the fallback. The matches are concatenated in
  // command order and the strictest answer wins: Allow for ls and Prompt for rm give Prompt.
  auto evaluation = policy.check_multiple_with_options(commands, by_program, {true});
  ASSERT_TRUE(evaluation);
  EXPECT_EQ(evaluation->decision, Decision::Prompt);
  EXPECT_EQ(evaluation->matched_rules,
            (std::vector<RuleMatch>{FallbackMatch{{"ls"}, Decision::Allow}, FallbackMatch{{"rm", "-rf", "x"}, Decision::Prompt}}));

  // No commands means no matches, and an evaluation needs at least one, so an error is returned
  // instead of a decision.
  auto none = policy.check_multiple_with_options(std::vector<Command>{}, by_program, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(message(none.error()), "invariant failed: matched_rules must be non-empty");
}

TEST(Evaluation, FromMatches) {
  auto forbidden = Evaluation::from_matches({FallbackMatch{{"x"}, Decision::Forbidden}});
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->decision, Decision::Forbidden);
  // An empty match list cannot form an evaluation.
  EXPECT_FALSE(Evaluation::from_matches({}));
}

TEST(Policy, CopiesShareRulesButNotTables) {
  Policy original = Policy::empty();
  ASSERT_TRUE(original.add_prefix_rule(Command{"ls"}, Decision::Allow));
  // A copy has its own program table, so adding "rm" to the copy leaves the original with one
  // entry. The rule objects themselves are shared, which is why the pointers compare equal.
  Policy copy = original;
  ASSERT_TRUE(copy.add_prefix_rule(Command{"rm"}, Decision::Forbidden));
  EXPECT_EQ(original.rules_by_program.size(), 1u);
  EXPECT_EQ(copy.rules_by_program.at("ls")[0].get(), original.rules_by_program.at("ls")[0].get());
  // `as<PrefixRule>` gives null for other rule kinds. `program()` is the first word of the prefix.
  const PrefixRule* rule = copy.rules_by_program.at("ls")[0]->as<PrefixRule>();
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->program(), "ls");
}

TEST(Texts, DecisionsErrorsAndRules) {
  EXPECT_EQ(parse_decision("prompt"), Decision::Prompt);
  // Decision words are lowercase only, so "Allow" is refused and echoed back in the error.
  EXPECT_EQ(parse_decision("Allow"), std::unexpected(Error(InvalidDecision{"Allow"})));
  EXPECT_LT(Decision::Allow, Decision::Prompt);
  EXPECT_LT(Decision::Prompt, Decision::Forbidden);

  // Rules and examples are each quoted, with inner quotes escaped, and listed in brackets.
  EXPECT_EQ(message(Error(ExampleDidNotMatch{{"git st\"x"}, {"ls", "a b"}, std::nullopt})),
            "expected every example to match at least one rule. rules: [\"git st\\\"x\"]; "
            "unmatched examples: [\"ls\", \"a b\"]");
  // The error location does not appear in the message.
  EXPECT_EQ(message(Error(ExampleDidMatch{"git", "git push", ErrorLocation{"p.rules", {{1, 1}, {2, 3}}}})),
            "expected example to not match rule `git`: git push");
  EXPECT_EQ(message(Error(StarlarkError{"boom"})), "starlark error: boom");
  EXPECT_EQ(message(Error(InvalidRule{"x"})), "invalid rule: x");
  EXPECT_EQ(message(Error(InvalidExample{"x"})), "invalid example: x");
  // Pins `StarlarkError`'s position in the `Error` variant. Reordering the alternatives breaks
  // this line.
  EXPECT_EQ(Error(StarlarkError{}).index(), 6u);
  EXPECT_EQ(debug_text(Error(InvalidPattern{"p"})), "InvalidPattern(\"p\")");

  Policy policy = Policy::empty();
  ASSERT_TRUE(policy.add_prefix_rule(Command{"git", "status"}, Decision::Prompt));
  EXPECT_EQ(policy.rules_by_program.at("git")[0]->debug_text(),
            "PrefixRule { pattern: PrefixPattern { first: \"git\", rest: [Single(\"status\")] }, "
            "decision: Prompt, justification: None }");
  EXPECT_EQ(debug_text(PatternToken(Alts{{"a", "b"}})), "Alts([\"a\", \"b\"])");
}

}  // namespace
}  // namespace sarvik::execpolicy
