/*
 * Holds prefix rules keyed by program name and evaluates commands against them. A command is
 * matched by its literal first word; failing that, and only when the options ask, by the basename
 * of its first word resolved to an absolute path. Failing both, a caller-supplied fallback
 * decides. Evaluation folds the matches of several commands into one strictest decision.
 */
#include "sarvik/execpolicy/policy.h"

#include <algorithm>

#include "sarvik/text/utf8.h"

namespace sarvik::execpolicy {

namespace {

// A bare program name resolves to a path whose basename is the name itself, whose rules
// were already tried; skipping it saves reading the current folder for every command.
bool resolves_to_itself(std::string_view program) {
  return program.find('/') == std::string_view::npos && !program.empty() && program != "." &&
         program != ".." && !program.starts_with('~');
}

}  // namespace

std::string_view message(EvaluationError e) {
  switch (e) {
    case EvaluationError::EmptyMatches:
      return "invariant failed: matched_rules must be non-empty";
  }
  return "";
}

std::expected<Evaluation, EvaluationError> Evaluation::from_matches(std::vector<RuleMatch> matches) {
  if (matches.empty()) return std::unexpected(EvaluationError::EmptyMatches);
  // Keeps the largest decision under the enum's ordering, starting from Allow, so one stricter
  // match outweighs any number of laxer ones.
  Decision strictest = Decision::Allow;
  for (const auto& m : matches) strictest = std::max(strictest, execpolicy::decision(m));
  return Evaluation{strictest, std::move(matches)};
}

std::expected<void, Error> Policy::add_prefix_rule(std::span<const std::string> prefix, Decision decision) {
  if (prefix.empty()) return std::unexpected(Error(InvalidPattern{"prefix cannot be empty"}));
  // Example: {"git", "push"} gives first "git" and rest [Single("push")], filed under "git"; the
  // empty check above keeps size() - 1 from wrapping.
  auto rest = std::make_shared<std::vector<PatternToken>>();
  rest->reserve(prefix.size() - 1);
  for (const auto& word : prefix.subspan(1)) rest->push_back(Single{word});
  PrefixPattern pattern{std::make_shared<const std::string>(prefix[0]), std::move(rest)};
  rules_by_program[prefix[0]].push_back(std::make_shared<PrefixRule>(std::move(pattern), decision, std::nullopt));
  return {};
}

std::vector<RuleMatch> Policy::match_exact_rules(std::span<const std::string> cmd) const {
  std::vector<RuleMatch> out;
  // cmd must be non-empty. Every rule filed under the first word is tried and every match is kept,
  // not just the first.
  auto rules = rules_by_program.find(cmd[0]);
  if (rules == rules_by_program.end()) return out;
  for (const auto& rule : rules->second) {
    if (auto m = rule->matches(cmd)) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<RuleMatch> Policy::match_host_executable_rules(std::span<const std::string> cmd) const {
  if (rules_by_program.empty() || resolves_to_itself(cmd[0])) return {};
  // A relative program resolves against this process's folder, not the command's.
  auto resolved = AbsolutePathBuf::try_from(cmd[0]);
  if (!resolved) return {};
  auto basename = resolved->file_name();
  if (!basename || !text::is_valid_utf8(*basename)) return {};
  const std::string name(*basename);
  auto rules = rules_by_program.find(name);
  if (rules == rules_by_program.end()) return {};
  // A name with no host_executable entry accepts any resolved path; a name with one, even an empty
  // list, accepts only the paths listed.
  if (auto allowed = host_executables_by_name.find(name); allowed != host_executables_by_name.end()) {
    const auto& paths = *allowed->second;
    if (std::find(paths.begin(), paths.end(), *resolved) == paths.end()) return {};
  }
  // Example: /usr/bin/git status becomes git status, so rules written for the bare name apply, and
  // each match records /usr/bin/git.
  Words renamed(cmd.begin(), cmd.end());
  renamed[0] = name;
  std::vector<RuleMatch> out;
  for (const auto& rule : rules->second) {
    if (auto m = rule->matches(renamed)) out.push_back(with_resolved_program(std::move(*m), *resolved));
  }
  return out;
}

std::vector<RuleMatch> Policy::matches_for_command_with_options(std::span<const std::string> cmd,
                                                                const Fallback* fallback,
                                                                MatchOptions options) const {
  // An empty command skips both lookups, which read cmd[0], and goes straight to the fallback.
  if (!cmd.empty()) {
    if (auto exact = match_exact_rules(cmd); !exact.empty()) return exact;
    if (options.resolve_host_executables) {
      if (auto resolved = match_host_executable_rules(cmd); !resolved.empty()) return resolved;
    }
  }
  // Without a fallback an unmatched command yields nothing, which from_matches would reject if it
  // were the only command.
  if (fallback == nullptr) return {};
  const Decision decided = (*fallback)(cmd);
  return {FallbackMatch{Words(cmd.begin(), cmd.end()), decided}};
}

std::expected<Evaluation, EvaluationError> Policy::check_multiple_with_options(
    std::span<const std::vector<std::string>> commands, const Fallback& fallback, MatchOptions options) const {
  std::vector<RuleMatch> all;
  for (const auto& command : commands) {
    // Because a fallback is always passed, every command contributes at least one match, so
    // EmptyMatches arises only when commands is empty.
    auto matches = matches_for_command_with_options(command, &fallback, options);
    std::move(matches.begin(), matches.end(), std::back_inserter(all));
  }
  return Evaluation::from_matches(std::move(all));
}

}  // namespace sarvik::execpolicy
