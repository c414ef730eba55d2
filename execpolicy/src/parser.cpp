/*
 * Implements the policy-file builtins. Each call first binds its arguments to a fixed parameter
 * table as an interpreter would: bind_arguments checks argument order, duplicates, unknown names
 * and types. The call then validates the bound values and records its result in the PolicyBuilder.
 * prefix_rule makes one PrefixRule per alternative of the pattern's first token, all sharing the
 * parsed rest, and queues its examples for later checking. network_rule normalizes the host,
 * protocol and decision, and host_executable collects absolute paths whose basename equals the
 * name. policy_builtins offers all three under one signature whose location only prefix_rule uses.
 */
#include "sarvik/execpolicy/parser.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "sarvik/shell_command/parse_command.h"
#include "sarvik/text/utf8.h"

namespace sarvik::execpolicy {
namespace {

// Each wraps a text in its Error alternative; every binding failure below is reported as a
// StarlarkError.
Error starlark_error(std::string text) { return StarlarkError{std::move(text)}; }
Error invalid_pattern(std::string text) { return InvalidPattern{std::move(text)}; }
Error invalid_example(std::string text) { return InvalidExample{std::move(text)}; }
Error invalid_rule(std::string text) { return InvalidRule{std::move(text)}; }

// --- Binding arguments to parameters, as the interpreter does before a builtin runs --------

enum class ParamType { String, List };

// A required parameter left out fails the call with "missing argument"; an optional one leaves its
// slot null.
struct Param {
  std::string_view name;
  ParamType type;
  bool required;
};

std::string_view param_type_name(ParamType type) {
  return type == ParamType::String ? "string" : "list";
}

// Only string and list parameters exist. A None or int value never passes, so passing None
// explicitly for an optional parameter is a type error rather than leaving it out.
bool has_type(const Value& value, ParamType type) {
  return type == ParamType::String ? value.string() != nullptr : value.list() != nullptr;
}

// One slot per parameter, null when the parameter was left out.
using Bound = std::vector<const Value*>;

// Positional arguments fill slots in table order, and named ones look up their slot by name. Any
// slot given twice, whether by position or by name, fails. For example, prefix_rule(["git"],
// pattern=["ls"]) fails as given more than once, and prefix_rule(decision="allow", ["git"]) fails
// as positional after named.
std::expected<Bound, Error> bind_arguments(std::string_view builtin, std::span<const Param> params,
                                 std::span<const Argument> args) {
  const auto fail = [&](std::string text) {
    return std::unexpected(starlark_error(std::move(text)));
  };
  // The slots point into args, so the result is valid only while the argument span lives.
  Bound bound(params.size(), nullptr);
  std::size_t next_positional = 0;
  bool seen_named = false;
  for (const Argument& arg : args) {
    std::size_t slot = 0;
    if (!arg.name) {
      if (seen_named) {
        return fail(fmt::format("positional argument follows named argument in call to `{}`", builtin));
      }
      // The limit is the full parameter count, since any parameter may be given by position.
      if (next_positional >= params.size()) {
        return fail(fmt::format("too many positional arguments in call to `{}`: it takes at most {}",
                                builtin, params.size()));
      }
      slot = next_positional++;
    } else {
      seen_named = true;
      const auto it = std::ranges::find(params, *arg.name, &Param::name);
      if (it == params.end()) {
        return fail(fmt::format("unexpected argument `{}` in call to `{}`", *arg.name, builtin));
      }
      slot = static_cast<std::size_t>(it - params.begin());
    }
    if (bound[slot] != nullptr) {
      return fail(fmt::format("argument `{}` given more than once in call to `{}`", params[slot].name,
                              builtin));
    }
    if (!has_type(arg.value, params[slot].type)) {
      return fail(fmt::format("argument `{}` of `{}` must be {}, got {}", params[slot].name, builtin,
                              param_type_name(params[slot].type), type_name(arg.value)));
    }
    bound[slot] = &arg.value;
  }
  // Checked only after every argument is bound, so the first missing parameter in table order is
  // the one reported.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].required && bound[i] == nullptr) {
      return fail(fmt::format("missing argument `{}` in call to `{}`", params[i].name, builtin));
    }
  }
  return bound;
}

// Bound slots for String parameters passed has_type, so string() is non-null for them; a null slot
// gives null.
const std::string* optional_string(const Value* value) {
  return value ? value->string() : nullptr;
}

std::expected<std::optional<std::string>, Error> parse_justification(const std::string* text) {
  if (!text) return std::nullopt;
  // A justification made only of blanks is refused; a non-blank one is kept as written, untrimmed.
  if (text::trim(*text).empty()) return std::unexpected(invalid_rule("justification cannot be empty"));
  return *text;
}

std::expected<std::vector<Words>, Error> parse_examples(const Value* list) {
  std::vector<Words> examples;
  // An omitted list gives no examples. Only List-typed slots reach here, so list() is non-null.
  if (!list) return examples;
  for (const Value& element : *list->list()) {
    auto example = parse_example(element);
    // The first bad example stops the whole call; earlier good ones are dropped.
    if (!example) return std::unexpected(std::move(example.error()));
    examples.push_back(std::move(*example));
  }
  return examples;
}

// A Single becomes a one-word list and an Alts yields a copy of its words.
std::vector<std::string> token_words(const PatternToken& token) {
  if (const auto* single = std::get_if<Single>(&token)) return {single->word};
  return std::get<Alts>(token).words;
}

std::expected<void, Error> prefix_rule_call(PolicyBuilder& builder, std::span<const Argument> args,
                                            std::optional<ErrorLocation> location) {
  // The table order is also the positional order, so prefix_rule(["git"], "prompt") sets the
  // decision.
  static constexpr std::array<Param, 5> kParams = {{
      {"pattern", ParamType::List, true},
      {"decision", ParamType::String, false},
      {"match", ParamType::List, false},
      {"not_match", ParamType::List, false},
      {"justification", ParamType::String, false},
  }};
  auto bound = bind_arguments("prefix_rule", kParams, args);
  if (!bound) return std::unexpected(std::move(bound.error()));
  const Value* pattern = (*bound)[0];
  const Value* decision_text = (*bound)[1];
  const Value* match = (*bound)[2];
  const Value* not_match = (*bound)[3];
  const Value* justification_text = (*bound)[4];

  // The decision when the call leaves it out.
  Decision decision = Decision::Allow;
  if (decision_text) {
    // The decision slot is String-typed, so string() is non-null once bound.
    auto parsed = parse_decision(*decision_text->string());
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    decision = *parsed;
  }
  // Checks run in this order: decision, justification, pattern tokens, empty pattern, then
  // examples. When several are wrong, the first in that order is the one reported.
  auto justification = parse_justification(optional_string(justification_text));
  if (!justification) return std::unexpected(std::move(justification.error()));

  std::vector<PatternToken> tokens;
  for (const Value& element : *pattern->list()) {
    auto token = parse_pattern_token(element);
    if (!token) return std::unexpected(std::move(token.error()));
    tokens.push_back(std::move(*token));
  }
  // An empty pattern list has no program word, and tokens.front() below needs at least one token.
  if (tokens.empty()) return std::unexpected(invalid_pattern("pattern cannot be empty"));

  auto match_examples = parse_examples(match);
  if (!match_examples) return std::unexpected(std::move(match_examples.error()));
  auto not_match_examples = parse_examples(not_match);
  if (!not_match_examples) return std::unexpected(std::move(not_match_examples.error()));

  // Every alternative of the first token names a program; they share the rest.
  auto rest = std::make_shared<const std::vector<PatternToken>>(tokens.begin() + 1, tokens.end());
  // For the pattern [["git", "hg"], "status"], two rules come out, keyed git and hg, each with the
  // rest ["status"].
  std::vector<RulePtr> rules;
  // token_words returns by value, so its temporary lives for the whole loop and the words can be
  // moved out.
  for (std::string& program : token_words(tokens.front())) {
    rules.push_back(std::make_shared<const PrefixRule>(
        PrefixPattern{std::make_shared<const std::string>(std::move(program)), rest}, decision,
        *justification));
  }
  // The pending entry copies the shared pointers before the next line moves them out of rules;
  // swapping the two steps would queue null rules.
  builder.pending_example_validations.push_back(PendingExampleValidation{
      rules, std::move(*match_examples), std::move(*not_match_examples), std::move(location)});
  for (auto& rule : rules) builder.add_rule(std::move(rule));
  return {};
}

// These adapters drop the location so that all three builtins fit the PolicyBuiltin signature.
std::expected<void, Error> network_rule_call(PolicyBuilder& builder, std::span<const Argument> args,
                                             std::optional<ErrorLocation>) {
  return network_rule(builder, args);
}

std::expected<void, Error> host_executable_call(PolicyBuilder& builder,
                                                std::span<const Argument> args,
                                                std::optional<ErrorLocation>) {
  return host_executable(builder, args);
}

// A bare executable name: one path component that is a plain name.
bool is_bare_executable_name(std::string_view name) {
  // Refuses any slash, "." and ".."; the caller rejects the empty name separately, since the empty
  // name passes this test.
  return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

std::string_view type_name(const Value& value) {
  // Goes by variant index, so the cases must follow the order of Value::data: monostate, string,
  // int64, list.
  switch (value.data.index()) {
    case 0: return "NoneType";
    case 1: return "string";
    case 2: return "int";
    default: return "list";
  }
}

Argument positional(Value value) { return Argument{std::nullopt, std::move(value)}; }
Argument named(std::string name, Value value) { return Argument{std::move(name), std::move(value)}; }

void PolicyBuilder::add_rule(RulePtr rule) {
  // Rules for the same program word collect in insertion order across calls; none is replaced.
  rules_by_program[std::string(rule->program())].push_back(std::move(rule));
}

std::expected<PatternToken, Error> parse_pattern_token(const Value& value) {
  // A string is one word. A one-element list also becomes a Single, so ["git"] and "git" give
  // equal tokens; only two or more alternatives give Alts.
  if (const std::string* word = value.string()) return Single{*word};
  const ValueList* list = value.list();
  if (!list) {
    return std::unexpected(invalid_pattern(fmt::format(
        "pattern element must be a string or list of strings (got {})", type_name(value))));
  }
  Words alternatives;
  for (const Value& element : *list) {
    const std::string* word = element.string();
    if (!word) {
      return std::unexpected(invalid_pattern(
          fmt::format("pattern alternative must be a string (got {})", type_name(element))));
    }
    alternatives.push_back(*word);
  }
  if (alternatives.empty()) return std::unexpected(invalid_pattern("pattern alternatives cannot be empty"));
  if (alternatives.size() == 1) return Single{std::move(alternatives[0])};
  return Alts{std::move(alternatives)};
}

std::expected<std::vector<std::string>, Error> parse_example(const Value& value) {
  if (const std::string* text = value.string()) {
    // A string is split into shell words. A split failure is reported as invalid syntax, and a
    // string that yields no words is refused.
    auto words = shell_command::split_shell_words(*text);
    if (!words) return std::unexpected(invalid_example("example string has invalid shell syntax"));
    if (words->empty()) return std::unexpected(invalid_example("example cannot be an empty string"));
    return std::move(*words);
  }
  const ValueList* list = value.list();
  if (!list) {
    return std::unexpected(invalid_example(
        fmt::format("example must be a string or list of strings (got {})", type_name(value))));
  }
  Words words;
  for (const Value& element : *list) {
    const std::string* word = element.string();
    if (!word) {
      return std::unexpected(invalid_example(
          fmt::format("example tokens must be strings (got {})", type_name(element))));
    }
    words.push_back(*word);
  }
  // List words are taken as they are, with no splitting, so ["a b"] is one word.
  if (words.empty()) return std::unexpected(invalid_example("example cannot be an empty list"));
  return words;
}

std::expected<void, Error> prefix_rule(PolicyBuilder& builder, std::span<const Argument> args,
                                       std::optional<ErrorLocation> location) {
  return prefix_rule_call(builder, args, std::move(location));
}

std::expected<void, Error> network_rule(PolicyBuilder& builder, std::span<const Argument> args) {
  // Every parameter but justification is required.
  static constexpr std::array<Param, 4> kParams = {{
      {"host", ParamType::String, true},
      {"protocol", ParamType::String, true},
      {"decision", ParamType::String, true},
      {"justification", ParamType::String, false},
  }};
  auto bound = bind_arguments("network_rule", kParams, args);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // These slots are required and String-typed, so binding guarantees they are non-null strings.
  const std::string& host = *(*bound)[0]->string();
  const std::string& protocol_text = *(*bound)[1]->string();
  const std::string& decision_text = *(*bound)[2]->string();

  // Checks run in the order protocol, decision, justification, host; the first failure is the one
  // reported.
  auto protocol = parse_network_rule_protocol(protocol_text);
  if (!protocol) return std::unexpected(std::move(protocol.error()));
  // Only network rules know "deny".
  auto decision = decision_text == "deny" ? std::expected<Decision, Error>(Decision::Forbidden)
                                          : parse_decision(decision_text);
  if (!decision) return std::unexpected(std::move(decision.error()));
  auto justification = parse_justification(optional_string((*bound)[3]));
  if (!justification) return std::unexpected(std::move(justification.error()));
  auto normalized = normalize_network_rule_host(host);
  if (!normalized) return std::unexpected(std::move(normalized.error()));

  builder.network_rules.push_back(
      NetworkRule{std::move(*normalized), *protocol, *decision, std::move(*justification)});
  return {};
}

std::expected<void, Error> host_executable(PolicyBuilder& builder, std::span<const Argument> args) {
  static constexpr std::array<Param, 2> kParams = {{
      {"name", ParamType::String, true},
      {"paths", ParamType::List, true},
  }};
  auto bound = bind_arguments("host_executable", kParams, args);
  if (!bound) return std::unexpected(std::move(bound.error()));
  const std::string& name = *(*bound)[0]->string();
  const ValueList& paths = *(*bound)[1]->list();

  // Needed on its own, because the empty string passes is_bare_executable_name.
  if (name.empty()) return std::unexpected(invalid_rule("host_executable name cannot be empty"));
  if (!is_bare_executable_name(name)) {
    return std::unexpected(invalid_rule(
        fmt::format("host_executable name must be a bare executable name (got {})", name)));
  }
  std::vector<absolute_path::AbsolutePathBuf> accepted;
  for (const Value& element : paths) {
    const std::string* raw = element.string();
    if (!raw) {
      return std::unexpected(invalid_rule(
          fmt::format("host_executable paths must be strings (got {})", type_name(element))));
    }
    // A leading slash is checked before try_from, so relative paths get this message of their own.
    if (!raw->starts_with('/')) {
      return std::unexpected(
          invalid_rule(fmt::format("host_executable paths must be absolute (got {})", *raw)));
    }
    auto path = absolute_path::AbsolutePathBuf::try_from(*raw);
    if (!path) {
      return std::unexpected(invalid_rule(
          fmt::format("invalid absolute path `{}`: {}", *raw, path.error().message)));
    }
    // A path with no file name, or a different one, is refused: for the name git, /usr/bin/git
    // passes and /usr/bin/git2 fails.
    if (path->file_name() != std::optional<std::string_view>(name)) {
      return std::unexpected(invalid_rule(
          fmt::format("host_executable path `{}` must have basename `{}`", *raw, name)));
    }
    // Duplicates are dropped and the first-seen order is kept; the linear search makes this
    // quadratic in the list length.
    if (std::ranges::find(accepted, *path) == accepted.end()) accepted.push_back(std::move(*path));
  }
  // Assignment replaces any earlier list for the same name, so the last call wins. An empty paths
  // list is accepted and stored as an empty list.
  builder.host_executables_by_name[name] =
      std::make_shared<const std::vector<absolute_path::AbsolutePathBuf>>(std::move(accepted));
  return {};
}

std::span<const PolicyBuiltin> policy_builtins() {
  // prefix_rule_call is listed directly, so the location reaches it; the other two ignore theirs.
  static constexpr std::array<PolicyBuiltin, 3> kBuiltins = {{
      {"prefix_rule", &prefix_rule_call},
      {"network_rule", &network_rule_call},
      {"host_executable", &host_executable_call},
  }};
  return kBuiltins;
}

}  // namespace sarvik::execpolicy
