/*
 * Checks read_run_command_params, which takes run-command settings through a ParamLookup holding a
 * nested "params" object and the top-level request. The helper parses request text and builds that
 * lookup. The tests cover defaults, which source wins, validation of numbers, paths and words,
 * deduplication of rules, permission forms, and the counter in generated ids.
 */
#include "main/run_params.h"

#include <gtest/gtest.h>

namespace sarvik::sandboxd {
namespace {

RunCommandParams read(std::string_view request_text) {
  auto request = json::parse(request_text);
  EXPECT_TRUE(request.has_value()) << request_text;
  const json::Object* object = request->as_object();
  const json::Value* params = request->find("params");
  // Without a "params" key a null inner object is passed, and the Defaults case shows values are
  // then read from the top level.
  return read_run_command_params(ParamLookup(params != nullptr ? params->as_object() : nullptr, object));
}

TEST(RunParams, Defaults) {
  const RunCommandParams p = read(R"({"command":"ls"})");
  EXPECT_EQ(p.command, "ls");
  EXPECT_TRUE(p.command_id.starts_with("cmd-"));
  EXPECT_FALSE(p.cwd);
  EXPECT_FALSE(p.timeout_ms);
  EXPECT_EQ(p.sandbox_mode, "workspace-write");
  EXPECT_EQ(p.approval_policy, "on-request");
  EXPECT_EQ(p.sandbox_permissions, SandboxPermissions::UseDefault);
  EXPECT_TRUE(p.network_access);
  EXPECT_FALSE(p.managed_network_required);
  EXPECT_FALSE(p.env_ignore_default_excludes);
  EXPECT_FALSE(p.prefix_rule);
  EXPECT_FALSE(p.additional_permissions);
}

TEST(RunParams, ParamsWinEvenWhenUnusable) {
  // The nested object wins per key even when its value is unusable: cwd 5 is not a string, so cwd
  // ends up absent rather than "/top".
  const RunCommandParams p = read(R"({"command":"top","cwd":"/top","params":{"command":"inner","cwd":5}})");
  EXPECT_EQ(p.command, "inner");
  EXPECT_FALSE(p.cwd);
}

TEST(RunParams, TimeoutTakesOnlyPlainNonNegativeIntegers) {
  struct Case {
    std::string_view value;
    std::optional<uint64_t> want;
  };
  // Only bare JSON integers from 0 to UINT64_MAX pass. The fraction 1500.0, a quoted number, a
  // negative, the exponent form and the value one past the maximum all leave timeout_ms unset.
  const Case kCases[] = {
      {"1500", 1500},       {"0", 0},          {"18446744073709551615", UINT64_MAX},
      {"1500.0", {}},       {"\"1500\"", {}},  {"-1", {}},
      {"1e3", {}},          {"18446744073709551616", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(read(std::string(R"({"command":"x","timeout_ms":)") + std::string(c.value) + "}").timeout_ms, c.want);
  }
}

TEST(RunParams, WritableRootsAreAbsoluteNormalAndUnique) {
  const RunCommandParams p =
      read(R"({"command":"x","writable_roots":["/tmp/a/../b/","  /tmp/b  ","rel/path","~/x",5,"/tmp/b","/../c//./d"]})");
  std::vector<std::string> roots;
  for (const auto& root : p.writable_roots) roots.push_back(root.str());
  EXPECT_EQ(roots, (std::vector<std::string>{"/tmp/b", "/c/d"}));
}

TEST(RunParams, PrefixRuleWords) {
  // Words are trimmed and blank or non-string words skipped; a list left with no words, or a plain
  // string, gives no rule.
  EXPECT_EQ(read(R"({"command":"x","prefix_rule":["  git ","",3,"push"]})").prefix_rule,
            (std::vector<std::string>{"git", "push"}));
  EXPECT_FALSE(read(R"({"command":"x","prefix_rule":[" "]})").prefix_rule);
  EXPECT_FALSE(read(R"({"command":"x","prefix_rule":"git"})").prefix_rule);
}

TEST(RunParams, RejectConfigCountsOnlyLiteralTrue) {
  const RunCommandParams p =
      read(R"({"command":"x","reject_config":{"rules":"true","sandbox_approval":true,"mcp_elicitations":1}})");
  // Only JSON true sets a flag; the string "true" and the number 1 do not.
  EXPECT_FALSE(p.reject_config.rules);
  EXPECT_TRUE(p.reject_config.sandbox_approval);
  EXPECT_FALSE(p.reject_config.mcp_elicitations);
}

TEST(RunParams, SandboxPermissionForms) {
  struct Case {
    std::string_view value;
    SandboxPermissions want;
  };
  using S = SandboxPermissions;
  // Only the exact lowercase string and a one-key object holding null are recognised here. The
  // upper-case string, an object holding true, an object with two keys and null all fall back to
  // UseDefault.
  const Case kCases[] = {
      {R"("require_escalated")", S::RequireEscalated},
      {R"("REQUIRE_ESCALATED")", S::UseDefault},
      {R"({"with_additional_permissions":null})", S::WithAdditionalPermissions},
      {R"({"require_escalated":true})", S::UseDefault},
      {R"({"require_escalated":null,"use_default":null})", S::UseDefault},
      {R"(null)", S::UseDefault},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(read(std::string(R"({"command":"x","sandbox_permissions":)") + std::string(c.value) + "}")
                  .sandbox_permissions,
              c.want);
  }
}

TEST(RunParams, NetworkRulesDropDuplicatesIgnoringHostCase) {
  const RunCommandParams p = read(R"({"command":"x","network_policy_rules":[
      {"host":"Example.com","protocol":"http","action":"allow"},
      {"host":"example.COM","protocol":"http","action":"allow"},
      {"host":"example.com","protocol":"http","action":"deny"},
      {"host":"*","protocol":"http","action":"deny"}]})");
  // Host case is ignored when comparing rules, so the two allow rules count as one; the survivors
  // keep input order.
  ASSERT_EQ(p.network_policy_rules.size(), 2u);
  EXPECT_EQ(p.network_policy_rules[0].action, NetworkRuleAction::Allow);
  EXPECT_EQ(p.network_policy_rules[1].action, NetworkRuleAction::Deny);
}

TEST(RunParams, BlankOptionalTextsCountAsAbsent) {
  // Whitespace-only cwd and justification count as absent, but sandbox_policy_cwd keeps its
  // padding as given.
  const RunCommandParams p = read(R"({"command":"x","cwd":"  ","justification":"\t","sandbox_policy_cwd":" /p "})");
  EXPECT_FALSE(p.cwd);
  EXPECT_FALSE(p.justification);
  EXPECT_EQ(p.sandbox_policy_cwd, " /p ");
}

TEST(RunParams, AdditionalPermissionsNeedObjectsOrNull) {
  // The value must be an object whose members are objects or null; a boolean member, a repeated
  // key or an array rejects it whole.
  EXPECT_TRUE(read(R"({"command":"x","additional_permissions":{"network":null,"file_system":{}}})").additional_permissions);
  EXPECT_FALSE(read(R"({"command":"x","additional_permissions":{"network":true}})").additional_permissions);
  EXPECT_FALSE(read(R"({"command":"x","additional_permissions":{"network":{},"network":{}}})").additional_permissions);
  EXPECT_FALSE(read(R"({"command":"x","additional_permissions":[]})").additional_permissions);
}

TEST(RunParams, GeneratedIdsDifferInTheCounter) {
  const std::string a = generate_command_id();
  const std::string b = generate_command_id();
  // The counter is the decimal text after the last hyphen, so ids generated one after another
  // differ by one there.
  const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(counter(b), counter(a) + 1);
}

}  // namespace
}  // namespace sarvik::sandboxd
