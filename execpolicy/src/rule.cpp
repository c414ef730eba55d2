/*
 * Matches command words against prefix patterns, builds the match records a policy collects, and
 * checks the parts of network rules. A pattern's first word is compared exactly, and each later
 * word is compared against a token holding one word or a set of alternatives; a match keeps only
 * the words the pattern covered. Network hosts are reduced to a lowercase bare host or IP literal,
 * dropping a numeric port, brackets and trailing dots.
 */
#include "sarvik/execpolicy/rule.h"

#include <algorithm>

#include <fmt/format.h>

#include "sarvik/text/utf8.h"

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
  // A command shorter than the pattern fails before any token is read; word i is checked against
  // rest token i - 1 because first covers word 0.
  if (cmd.size() < n || cmd[0] != *first) return std::nullopt;
  for (size_t i = 1; i < n; ++i) {
    if (!token_matches((*rest)[i - 1], cmd[i])) return std::nullopt;
  }
  // Example: pattern git [status|diff] on git diff --stat gives git diff; the extra words are
  // dropped.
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
  // Only prefix matches carry a resolved program; any other kind is returned unchanged.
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

std::expected<NetworkRuleProtocol, Error> parse_network_rule_protocol(std::string_view text) {
  if (text == "http") return NetworkRuleProtocol::Http;
  // Names are case-sensitive; three spellings all map to Https.
  if (text == "https" || text == "http-connect" || text == "https_connect") {
    return NetworkRuleProtocol::Https;
  }
  if (text == "socks5_tcp") return NetworkRuleProtocol::Socks5Tcp;
  if (text == "socks5_udp") return NetworkRuleProtocol::Socks5Udp;
  return std::unexpected(InvalidRule{fmt::format(
      "network_rule protocol must be one of http, https, socks5_tcp, socks5_udp (got {})", text)});
}

namespace {

bool all_ascii_digits(std::string_view s) {
  // An empty string is not all digits, so "host:" keeps its colon and is not treated as a port.
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool has_unicode_whitespace(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Every white-space character is at most three bytes long; try each start.
    for (size_t length = 1; length <= 3 && i + length <= s.size(); ++length) {
      const std::string_view piece = s.substr(i, length);
      // A piece counts when it is valid UTF-8 and trim strips it whole, so a two-byte no-break
      // space is caught as well as ASCII blanks.
      if (text::is_valid_utf8(piece) && text::trim(piece).empty()) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<std::string, Error> normalize_network_rule_host(std::string_view raw) {
  const auto fail = [](std::string text) { return std::unexpected(Error(InvalidRule{std::move(text)})); };
  std::string_view host = text::trim(raw);
  if (host.empty()) return fail("network_rule host cannot be empty");
  if (host.find("://") != std::string_view::npos || host.find_first_of("/?#") != std::string_view::npos) {
    return fail("network_rule host must be a hostname or IP literal (without scheme or path)");
  }
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return fail("network_rule host has an invalid bracketed IPv6 literal");
    const std::string_view suffix = host.substr(close + 1);
    // After the closing bracket only nothing, or a colon followed by at least one digit, is
    // allowed; the message echoes raw, untrimmed.
    if (!suffix.empty() && !(suffix.starts_with(':') && all_ascii_digits(suffix.substr(1)))) {
      return fail(fmt::format("network_rule host contains an unsupported suffix: {}", raw));
    }
    host = host.substr(1, close - 1);
  } else if (std::ranges::count(host, ':') == 1) {
    const size_t colon = host.find(':');
    if (colon != 0 && all_ascii_digits(host.substr(colon + 1))) host = host.substr(0, colon);
  }
  while (host.ends_with('.')) host.remove_suffix(1);
  host = text::trim(host);
  if (host.empty()) return fail("network_rule host cannot be empty");

  std::string normalized(host);
  for (char& c : normalized) {
    // Only ASCII letters are lowered; the bytes of multibyte characters fall outside 'A'..'Z' and
    // stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (normalized.find('*') != std::string::npos) {
    return fail("network_rule host must be a specific host; wildcards are not allowed");
  }
  if (has_unicode_whitespace(normalized)) return fail("network_rule host cannot contain whitespace");
  return normalized;
}

}  // namespace sarvik::execpolicy
