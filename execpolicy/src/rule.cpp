#include "sarvik/execpolicy/rule.h"

#include <algorithm>

#include <fmt/format.h>

namespace sarvik::execpolicy {

bool token_matches(const PatternToken& token, std::string_view word) {
  if (const auto* single = std::get_if<Single>(&token)) return single->word == word;
  const auto& alts = std::get<Alts>(token).words;
  return std::find(alts.begin(), alts.end(), word) != alts.end();
}

std::string debug_text(const PatternToken& token) {
  if (const auto* single = std::get_if<Single>(&token)) return "Single(" + debug_quote(single->word) + ")";
  return "Alts(" + debug_list(std::get<Alts>(token).words) + ")";
}

std::optional<Words> PrefixPattern::matches_prefix(std::span<const std::string> cmd) const {
  const size_t n = length();
  if (cmd.size() < n || cmd[0] != *first) return std::nullopt;
  for (size_t i = 1; i < n; ++i) {
    if (!token_matches((*rest)[i - 1], cmd[i])) return std::nullopt;
  }
  return Words(cmd.begin(), cmd.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string PrefixPattern::debug_text() const {
  std::string tokens;
  for (size_t i = 0; i < rest->size(); ++i) {
    if (i > 0) tokens += ", ";
    tokens += execpolicy::debug_text((*rest)[i]);
  }
  return fmt::format("PrefixPattern {{ first: {}, rest: [{}] }}", debug_quote(*first), tokens);
}

Decision decision(const RuleMatch& match) {
  return std::visit([](const auto& m) { return m.decision; }, match);
}

RuleMatch with_resolved_program(RuleMatch match, const AbsolutePathBuf& program) {
  if (auto* prefix = std::get_if<PrefixRuleMatch>(&match)) prefix->resolved_program = program;
  return match;
}

std::string PrefixRule::debug_text() const {
  const std::string justification_text =
      justification ? "Some(" + debug_quote(*justification) + ")" : std::string("None");
  return fmt::format("PrefixRule {{ pattern: {}, decision: {}, justification: {} }}", pattern.debug_text(),
                     execpolicy::debug_text(decision), justification_text);
}

std::optional<RuleMatch> PrefixRule::matches(std::span<const std::string> cmd) const {
  auto prefix = pattern.matches_prefix(cmd);
  if (!prefix) return std::nullopt;
  return PrefixRuleMatch{std::move(*prefix), decision, std::nullopt, justification};
}

}  // namespace sarvik::execpolicy
