/*
 * Tests the policy-file builtins prefix_rule, network_rule and host_executable, which check their
 * arguments and record rules into a PolicyBuilder. Each test calls a builtin with a list of
 * positional and named values, then checks either the recorded tables or the exact refusal
 * message. Refusal tables run every case against a fresh builder, so each case shows that a
 * failing call leaves the tables untouched. The host normaliser and protocol parser are also
 * checked directly, and the last test feeds recorded rules into a Policy to show they match.
 */
#include "sarvik/execpolicy/parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sarvik::execpolicy {
namespace {

using Args = std::vector<Argument>;
using Words = std::vector<std::string>;

// The message of a failed call, or "" when it succeeded.
std::string failure(const std::expected<void, Error>& result) {
  return result ? std::string() : message(result.error());
}

const PrefixRule& prefix_rule_of(const RulePtr& rule) {
  const PrefixRule* prefix = rule->as<PrefixRule>();
  EXPECT_NE(prefix, nullptr);
  return *prefix;
}

TEST(PolicyBuiltins, PrefixRuleWithAlternativesAfterTheProgram) {
  PolicyBuilder builder;
  // A nested list after the first word becomes one Alts token; with no decision given, the rule
  // defaults to Allow.
  ASSERT_EQ(failure(prefix_rule(builder, Args{positional(ValueList{"git", ValueList{"status", "diff"}})})),
            "");
  // Only the first word files the rule, so the call makes a single entry under "git".
  ASSERT_EQ(builder.rules_by_program.size(), 1u);
  const auto& rules = builder.rules_by_program.at("git");
  ASSERT_EQ(rules.size(), 1u);
  // prefix_rule_of flags a rule of another kind as a test failure.
  const PrefixRule& rule = prefix_rule_of(rules[0]);
  EXPECT_EQ(rule.decision, Decision::Allow);
  EXPECT_EQ(rule.justification, std::nullopt);
  ASSERT_EQ(rule.pattern.rest->size(), 1u);
  EXPECT_EQ((*rule.pattern.rest)[0], PatternToken(Alts{{"status", "diff"}}));
  // A pending validation is recorded even when no examples are given, with empty example lists.
  ASSERT_EQ(builder.pending_example_validations.size(), 1u);
  EXPECT_TRUE(builder.pending_example_validations[0].match_examples.empty());
}

TEST(PolicyBuiltins, PrefixRuleWithAlternativePrograms) {
  PolicyBuilder builder;
  // The location passed to the call is stored unchanged on the pending validation.
  const std::optional<ErrorLocation> where = ErrorLocation{"policy.star", {{3, 1}, {3, 40}}};
  ASSERT_EQ(failure(prefix_rule(builder,
                                Args{named("pattern", ValueList{ValueList{"grep", "egrep"}, "-r"}),
                                     named("decision", "prompt"), named("match", ValueList{"grep -r x"}),
                                     named("not_match", ValueList{ValueList{"egrep", "x"}}),
                                     named("justification", "  searches  ")},
                                where)),
            "");
  // Alternatives in the first position file one rule under each program, in list order.
  const PrefixRule& grep = prefix_rule_of(builder.rules_by_program.at("grep").at(0));
  const PrefixRule& egrep = prefix_rule_of(builder.rules_by_program.at("egrep").at(0));
  EXPECT_EQ(grep.pattern.rest, egrep.pattern.rest);  // one shared list
  EXPECT_EQ(grep.decision, Decision::Prompt);
  EXPECT_EQ(grep.justification, "  searches  ");  // stored as written

  ASSERT_EQ(builder.pending_example_validations.size(), 1u);
  const PendingExampleValidation& pending = builder.pending_example_validations[0];
  // One validation covers every rule from the call, in the same order as the alternatives.
  ASSERT_EQ(pending.rules.size(), 2u);
  EXPECT_EQ(pending.rules[0], builder.rules_by_program.at("grep").at(0));
  EXPECT_EQ(pending.rules[1], builder.rules_by_program.at("egrep").at(0));
  // A string example is split into words as shell syntax; a list example is taken word for word.
  EXPECT_EQ(pending.match_examples, (std::vector<Words>{{"grep", "-r", "x"}}));
  EXPECT_EQ(pending.not_match_examples, (std::vector<Words>{{"egrep", "x"}}));
  EXPECT_EQ(pending.location, where);
}

TEST(PolicyBuiltins, RulesAreAppendedPerProgram) {
  PolicyBuilder builder;
  ASSERT_EQ(failure(prefix_rule(builder, Args{positional(ValueList{"git", "push"}), positional("forbidden")})), "");
  ASSERT_EQ(failure(prefix_rule(builder, Args{positional(ValueList{"git", "push"}), positional("forbidden")})), "");
  // The identical second call is not merged with the first: both rules are kept, and each call
  // queued its own validation.
  EXPECT_EQ(builder.rules_by_program.at("git").size(), 2u);
  EXPECT_EQ(builder.pending_example_validations.size(), 2u);
}

struct Refusal {
  const char* what;
  Args args;
  std::string_view message;
};

TEST(PolicyBuiltins, PrefixRuleRefusals) {
  // Each message is prefixed with its error kind, such as "invalid pattern element" or "invalid
  // decision"; "forbidden" is accepted for prefix rules while "deny" is not.
  const Refusal cases[] = {
      {"empty pattern", {positional(ValueList{})}, "invalid pattern element: pattern cannot be empty"},
      {"empty alternatives", {positional(ValueList{"git", ValueList{}})},
       "invalid pattern element: pattern alternatives cannot be empty"},
      {"integer element", {positional(ValueList{"git", 1})},
       "invalid pattern element: pattern element must be a string or list of strings (got int)"},
      {"integer alternative", {positional(ValueList{"git", ValueList{"a", 1}})},
       "invalid pattern element: pattern alternative must be a string (got int)"},
      {"blank justification", {positional(ValueList{"git"}), named("justification", " \t ")},
       "invalid rule: justification cannot be empty"},
      {"deny is not a prefix decision", {positional(ValueList{"git"}), positional("deny")},
       "invalid decision: deny"},
      {"empty decision", {positional(ValueList{"git"}), positional("")}, "invalid decision: "},
      {"unterminated quote", {positional(ValueList{"git"}), named("match", ValueList{"git 'status"})},
       "invalid example: example string has invalid shell syntax"},
      {"blank example", {positional(ValueList{"git"}), named("match", ValueList{"   "})},
       "invalid example: example cannot be an empty string"},
      {"empty list example", {positional(ValueList{"git"}), named("not_match", ValueList{ValueList{}})},
       "invalid example: example cannot be an empty list"},
      {"integer token", {positional(ValueList{"git"}), named("match", ValueList{ValueList{"git", 2}})},
       "invalid example: example tokens must be strings (got int)"},
      {"integer example", {positional(ValueList{"git"}), named("match", ValueList{7})},
       "invalid example: example must be a string or list of strings (got int)"},
      // The decision is checked before the pattern.
      {"order", {positional(ValueList{}), positional("maybe")}, "invalid decision: maybe"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the case's name to any failure inside the loop body.
    SCOPED_TRACE(c.what);
    PolicyBuilder builder;
    EXPECT_EQ(failure(prefix_rule(builder, c.args)), c.message);
    // A failing call records nothing.
    EXPECT_TRUE(builder.rules_by_program.empty());
    EXPECT_TRUE(builder.pending_example_validations.empty());
  }
}

TEST(PolicyBuiltins, ArgumentBinding) {
  // prefix_rule takes at most five positionals, pattern then decision first, so the sixth here is
  // refused; None is not accepted in place of an optional string.
  const Refusal cases[] = {
      {"missing", {}, "starlark error: missing argument `pattern` in call to `prefix_rule`"},
      {"unknown name", {positional(ValueList{"git"}), named("decison", "allow")},
       "starlark error: unexpected argument `decison` in call to `prefix_rule`"},
      {"repeated", {positional(ValueList{"git"}), named("pattern", ValueList{"ls"})},
       "starlark error: argument `pattern` given more than once in call to `prefix_rule`"},
      {"too many", {positional(ValueList{"git"}), positional("allow"), positional(ValueList{}),
                    positional(ValueList{}), positional("why"), positional("extra")},
       "starlark error: too many positional arguments in call to `prefix_rule`: it takes at most 5"},
      {"wrong type", {positional("git")},
       "starlark error: argument `pattern` of `prefix_rule` must be list, got string"},
      {"none for an optional", {positional(ValueList{"git"}), named("decision", Value::none())},
       "starlark error: argument `decision` of `prefix_rule` must be string, got NoneType"},
      {"positional after named", {named("decision", "allow"), positional(ValueList{"git"})},
       "starlark error: positional argument follows named argument in call to `prefix_rule`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyBuilder builder;
    // The raw result is kept so that the error's kind can be checked, not just its text.
    auto result = prefix_rule(builder, c.args);
    ASSERT_FALSE(result.has_value());
    // Binding failures are their own error kind, separate from the value kinds such as "invalid
    // rule".
    EXPECT_TRUE(std::holds_alternative<StarlarkError>(result.error()));
    EXPECT_EQ(message(result.error()), c.message);
  }
  // Every parameter by name, in any order.
  PolicyBuilder builder;
  // network_rule's parameters are host, protocol and decision; host_executable's are name and
  // paths, and its empty paths list is accepted.
  EXPECT_EQ(failure(network_rule(builder, Args{named("decision", "allow"), named("protocol", "http"),
                                               named("host", "example.com")})),
            "");
  EXPECT_EQ(failure(host_executable(builder, Args{named("paths", ValueList{}), named("name", "git")})), "");
}

TEST(PolicyBuiltins, NetworkRules) {
  PolicyBuilder builder;
  // Positional order is host, protocol, decision, justification. The host is lowered and loses its
  // trailing dot, "http-connect" becomes Https, "deny" becomes Forbidden, and the justification
  // keeps its spaces.
  ASSERT_EQ(failure(network_rule(builder, Args{positional("Example.COM."), positional("http-connect"),
                                               positional("deny"), positional(" why ")})),
            "");
  ASSERT_EQ(failure(network_rule(builder, Args{positional("example.com"), positional("socks5_udp"),
                                               positional("prompt")})),
            "");
  ASSERT_EQ(failure(network_rule(builder, Args{positional("example.com"), positional("socks5_udp"),
                                               positional("prompt")})),
            "");
  // The repeated socks5_udp rule appears twice: network rules are appended without removing
  // duplicates.
  EXPECT_EQ(builder.network_rules,
            (std::vector<NetworkRule>{
                {"example.com", NetworkRuleProtocol::Https, Decision::Forbidden, " why "},
                {"example.com", NetworkRuleProtocol::Socks5Udp, Decision::Prompt, std::nullopt},
                {"example.com", NetworkRuleProtocol::Socks5Udp, Decision::Prompt, std::nullopt},
            }));

  // Decision names are case-sensitive, so "Deny" fails while "deny" passed above; an empty
  // justification is refused like a blank one.
  const Refusal cases[] = {
      {"Deny", {positional("a.com"), positional("http"), positional("Deny")}, "invalid decision: Deny"},
      {"socks5", {positional("a.com"), positional("socks5"), positional("allow")},
       "invalid rule: network_rule protocol must be one of http, https, socks5_tcp, socks5_udp (got socks5)"},
      {"blank justification", {positional("a.com"), positional("http"), positional("allow"), positional("")},
       "invalid rule: justification cannot be empty"},
      {"empty host", {positional("  "), positional("http"), positional("allow")},
       "invalid rule: network_rule host cannot be empty"},
      // The protocol is checked before the host.
      {"order", {positional("*"), positional("ftp"), positional("allow")},
       "invalid rule: network_rule protocol must be one of http, https, socks5_tcp, socks5_udp (got ftp)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyBuilder fresh;
    EXPECT_EQ(failure(network_rule(fresh, c.args)), c.message);
    EXPECT_TRUE(fresh.network_rules.empty());
  }
  // The underscore spelling https_connect is accepted as well as the hyphenated http-connect used
  // above.
  EXPECT_EQ(parse_network_rule_protocol("http"), NetworkRuleProtocol::Http);
  EXPECT_EQ(parse_network_rule_protocol("https"), NetworkRuleProtocol::Https);
  EXPECT_EQ(parse_network_rule_protocol("https_connect"), NetworkRuleProtocol::Https);
  EXPECT_EQ(parse_network_rule_protocol("socks5_tcp"), NetworkRuleProtocol::Socks5Tcp);
  // An upper-case spelling is refused.
  EXPECT_FALSE(parse_network_rule_protocol("HTTP").has_value());
}

TEST(PolicyBuiltins, NetworkRuleHostNormalisation) {
  struct Case {
    std::string_view host;
    std::string_view want;  // the host, or the refusal's message
  };
  // Traces: "example.com:8080" has one colon followed by digits and loses the port; "example.com:"
  // keeps it because an empty tail is not digits; ":8080" keeps it because the colon comes first;
  // "2001:db8::1" has several colons and is left whole; " [::1]:" is refused, and its message
  // repeats the input with the leading space.
  const Case cases[] = {
      {" Example.COM. ", "example.com"},
      {"example.com:8080", "example.com"},
      {"example.com:", "example.com:"},
      {"example.com:http", "example.com:http"},
      {":8080", ":8080"},
      {"[2001:DB8::1]:443", "2001:db8::1"},
      {"[2001:DB8::1]", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"example.com...", "example.com"},
      {"[::1]x", "invalid rule: network_rule host contains an unsupported suffix: [::1]x"},
      {" [::1]:", "invalid rule: network_rule host contains an unsupported suffix:  [::1]:"},
      {"[::1", "invalid rule: network_rule host has an invalid bracketed IPv6 literal"},
      {"https://example.com", "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {"example.com/x", "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {"example.com?x", "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {"example.com#x", "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {"*.example.com", "invalid rule: network_rule host must be a specific host; wildcards are not allowed"},
      {"exa mple.com", "invalid rule: network_rule host cannot contain whitespace"},
      {"exa\u00a0mple.com", "invalid rule: network_rule host cannot contain whitespace"},
      {"...", "invalid rule: network_rule host cannot be empty"},
      {"", "invalid rule: network_rule host cannot be empty"},
      {"[]", "invalid rule: network_rule host cannot be empty"},
      {"ÉCOLE.fr", "École.fr"},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto got = normalize_network_rule_host(c.host);
    // A success is compared as the host and a failure by its message, so one table holds both.
    EXPECT_EQ(got ? *got : message(got.error()), c.want);
  }
}

TEST(PolicyBuiltins, HostExecutables) {
  PolicyBuilder builder;
  // Positional order is name then paths. "/usr/bin/../bin/git" is treated as the first path and
  // not kept again, while first-seen order is kept.
  ASSERT_EQ(failure(host_executable(builder, Args{positional("git"),
                                                  positional(ValueList{"/usr/bin/git", "/usr/bin/../bin/git",
                                                                       "/opt/bin/git"})})),
            "");
  const auto& paths = *builder.host_executables_by_name.at("git");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].str(), "/usr/bin/git");
  EXPECT_EQ(paths[1].str(), "/opt/bin/git");

  // A second entry for the name replaces the first; an empty list is kept.
  ASSERT_EQ(failure(host_executable(builder, Args{positional("git"), positional(ValueList{})})), "");
  EXPECT_TRUE(builder.host_executables_by_name.at("git")->empty());

  // Each path must be absolute with a basename equal to the name, so "/" fails the basename check;
  // the name itself must contain no slash and must not be "." or "..".
  const Refusal cases[] = {
      {"relative", {positional("git"), positional(ValueList{"usr/bin/git"})},
       "invalid rule: host_executable paths must be absolute (got usr/bin/git)"},
      {"basename", {positional("git"), positional(ValueList{"/usr/bin/git2"})},
       "invalid rule: host_executable path `/usr/bin/git2` must have basename `git`"},
      {"root", {positional("git"), positional(ValueList{"/"})},
       "invalid rule: host_executable path `/` must have basename `git`"},
      {"integer path", {positional("git"), positional(ValueList{"/usr/bin/git", 3})},
       "invalid rule: host_executable paths must be strings (got int)"},
      {"a/b", {positional("a/b"), positional(ValueList{})},
       "invalid rule: host_executable name must be a bare executable name (got a/b)"},
      {"/git", {positional("/git"), positional(ValueList{})},
       "invalid rule: host_executable name must be a bare executable name (got /git)"},
      {"git/", {positional("git/"), positional(ValueList{})},
       "invalid rule: host_executable name must be a bare executable name (got git/)"},
      {".", {positional("."), positional(ValueList{})},
       "invalid rule: host_executable name must be a bare executable name (got .)"},
      {"..", {positional(".."), positional(ValueList{})},
       "invalid rule: host_executable name must be a bare executable name (got ..)"},
      {"empty", {positional(""), positional(ValueList{"/usr/bin/git"})},
       "invalid rule: host_executable name cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyBuilder fresh;
    EXPECT_EQ(failure(host_executable(fresh, c.args)), c.message);
    // A refusal leaves no entry for the name, not even an empty list.
    EXPECT_TRUE(fresh.host_executables_by_name.empty());
  }
  // A name of blanks is not empty, and is a bare name.
  PolicyBuilder blanks;
  EXPECT_EQ(failure(host_executable(blanks, Args{positional(" "), positional(ValueList{})})), "");
}

TEST(PolicyBuiltins, BuiltinTable) {
  // policy_builtins lists the builtins in a fixed order, so index 0 is prefix_rule; call takes the
  // builder, the arguments and an optional location.
  std::vector<std::string_view> names;
  for (const auto& builtin : policy_builtins()) names.push_back(builtin.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"prefix_rule", "network_rule", "host_executable"}));
  PolicyBuilder builder;
  ASSERT_EQ(failure(policy_builtins()[0].call(builder, Args{positional(ValueList{"ls"})}, std::nullopt)), "");
  EXPECT_EQ(builder.rules_by_program.count("ls"), 1u);
}

// The tables feed a policy as they are: a recorded rule matches like one added directly.
TEST(PolicyBuiltins, RecordedRulesMatch) {
  PolicyBuilder builder;
  ASSERT_EQ(failure(prefix_rule(builder, Args{positional(ValueList{"git", ValueList{"status", "diff"}}),
                                              positional("prompt")})),
            "");
  // Only the rule table is copied in; host_executable entries and network rules play no part in an
  // exact match.
  Policy policy = Policy::empty();
  policy.rules_by_program = builder.rules_by_program;
  // With a null fallback and default options, git diff --stat matches the Alts token on its second
  // word and returns that rule's Prompt.
  auto matches = policy.matches_for_command_with_options(Words{"git", "diff", "--stat"}, nullptr, {});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(decision(matches[0]), Decision::Prompt);
  // git push fits no token, and with no fallback nothing is returned.
  EXPECT_TRUE(policy.matches_for_command_with_options(Words{"git", "push"}, nullptr, {}).empty());
}

}  // namespace
}  // namespace sarvik::execpolicy
