// The builtins of policy files: `prefix_rule`, `network_rule` and `host_executable`.
//
// Policy files are Starlark programs; this system has no interpreter, so the builtins are
// plain functions over the few kinds of value a policy file hands them (none, string,
// integer, list), bound by position or by name as an interpreter would bind them. Each call
// checks its arguments and records its result in a PolicyBuilder.
#pragma once

#include <cstdint>
#include <expected>
#include <unordered_map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/execpolicy/decision.h"
#include "sarvik/execpolicy/error.h"
#include "sarvik/execpolicy/policy.h"
#include "sarvik/execpolicy/rule.h"

namespace sarvik::execpolicy {

// --- Values and arguments -------------------------------------------------------------------

struct Value;
using ValueList = std::vector<Value>;

struct Value {
  std::variant<std::monostate, std::string, std::int64_t, ValueList> data;

  static Value none() { return {}; }
  Value() = default;
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(std::int64_t i) : data(i) {}
  Value(int i) : data(std::int64_t{i}) {}
  Value(ValueList l) : data(std::move(l)) {}

  const std::string* string() const { return std::get_if<std::string>(&data); }
  const ValueList* list() const { return std::get_if<ValueList>(&data); }
};

// The interpreter's name of the value's type: "NoneType", "string", "int", "list".
std::string_view type_name(const Value& value);

// One argument of a call: positional when it has no name.
struct Argument {
  std::optional<std::string> name;
  Value value;
};
Argument positional(Value value);
Argument named(std::string name, Value value);

// --- What the builtins record ---------------------------------------------------------------

// The examples of one `prefix_rule` call, checked once the whole file has been read.
struct PendingExampleValidation {
  std::vector<RulePtr> rules;
  std::vector<std::vector<std::string>> match_examples;
  std::vector<std::vector<std::string>> not_match_examples;
  std::optional<ErrorLocation> location;
};

// The mutable state of one policy-file evaluation.
struct PolicyBuilder {
  std::vector<NetworkRule> network_rules;
  std::vector<PendingExampleValidation> pending_example_validations;
  std::unordered_map<std::string, std::vector<RulePtr>> rules_by_program;
  std::unordered_map<std::string, Policy::PathList> host_executables_by_name;

  // Appends the rule under its program word.
  void add_rule(RulePtr rule);
};

// --- The builtins ---------------------------------------------------------------------------

// prefix_rule(pattern, decision="allow", match=[], not_match=[], justification)
// `location` is where the call stands in the file, when known.
std::expected<void, Error> prefix_rule(PolicyBuilder& builder, std::span<const Argument> args,
                                       std::optional<ErrorLocation> location = std::nullopt);
// network_rule(host, protocol, decision, justification)
std::expected<void, Error> network_rule(PolicyBuilder& builder, std::span<const Argument> args);
// host_executable(name, paths)
std::expected<void, Error> host_executable(PolicyBuilder& builder, std::span<const Argument> args);

// The set of builtins a policy-file reader offers, by name.
struct PolicyBuiltin {
  std::string_view name;
  std::expected<void, Error> (*call)(PolicyBuilder&, std::span<const Argument>,
                                     std::optional<ErrorLocation>);
};
std::span<const PolicyBuiltin> policy_builtins();

// --- Steps of the builtins ------------------------------------------------------------------

std::expected<PatternToken, Error> parse_pattern_token(const Value& value);
// An example is the words of one command line.
std::expected<std::vector<std::string>, Error> parse_example(const Value& value);

}  // namespace sarvik::execpolicy
