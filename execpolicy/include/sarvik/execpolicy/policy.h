#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sarvik/execpolicy/decision.h"
#include "sarvik/execpolicy/rule.h"

namespace sarvik::execpolicy {

struct MatchOptions {
  // Lets /usr/bin/git match the rules of git (restricted by host_executables_by_name).
  bool resolve_host_executables = false;
};

// Decides for a command that no rule matched.
using Fallback = std::function<Decision(std::span<const std::string> command)>;

enum class EvaluationError { EmptyMatches };
std::string_view message(EvaluationError e);  // "invariant failed: matched_rules must be non-empty"

struct Evaluation {
  Decision decision = Decision::Allow;  // the strictest of matched_rules
  std::vector<RuleMatch> matched_rules;

  // Fails on an empty list: there is nothing to take a decision from.
  static std::expected<Evaluation, EvaluationError> from_matches(std::vector<RuleMatch> matches);
};

// Prefix rules keyed by program word. Copies share the rule objects and path lists.
class Policy {
 public:
  using PathList = std::shared_ptr<const std::vector<AbsolutePathBuf>>;

  static Policy empty() { return Policy(); }

  // Appends a rule for `prefix` (program word first); fails on an empty prefix.
  std::expected<void, Error> add_prefix_rule(std::span<const std::string> prefix, Decision decision);

  // Every matching rule of cmd[0] in insertion order; else those of its basename (when
  // resolving host executables); else the fallback's one match; else nothing.
  std::vector<RuleMatch> matches_for_command_with_options(std::span<const std::string> cmd,
                                                          const Fallback* fallback,
                                                          MatchOptions options) const;

  // The matches of all commands in order and their strictest decision. Fails only when
  // there are no commands.
  std::expected<Evaluation, EvaluationError> check_multiple_with_options(
      std::span<const std::vector<std::string>> commands, const Fallback& fallback,
      MatchOptions options) const;

  std::unordered_map<std::string, std::vector<RulePtr>> rules_by_program;
  std::vector<NetworkRule> network_rules;
  // An entry with an empty list refuses every path for that program.
  std::unordered_map<std::string, PathList> host_executables_by_name;

 private:
  std::vector<RuleMatch> match_exact_rules(std::span<const std::string> cmd) const;
  std::vector<RuleMatch> match_host_executable_rules(std::span<const std::string> cmd) const;
};

}  // namespace sarvik::execpolicy
