#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/execpolicy/decision.h"

namespace sarvik::execpolicy {

using absolute_path::AbsolutePathBuf;
using Words = std::vector<std::string>;

// One position of a pattern after the program word.
struct Single {
  std::string word;
  friend bool operator==(const Single&, const Single&) = default;
};
struct Alts {
  std::vector<std::string> words;  // no words: never matches
  friend bool operator==(const Alts&, const Alts&) = default;
};
using PatternToken = std::variant<Single, Alts>;

bool token_matches(const PatternToken& token, std::string_view word);
std::string debug_text(const PatternToken& token);

struct PrefixPattern {
  std::shared_ptr<const std::string> first;  // the program word
  std::shared_ptr<const std::vector<PatternToken>> rest;

  size_t length() const { return 1 + rest->size(); }
  // The first length() words of `cmd` when they fit the pattern; later words are ignored.
  std::optional<Words> matches_prefix(std::span<const std::string> cmd) const;
  std::string debug_text() const;
};

struct PrefixRuleMatch {
  Words matched_prefix;
  Decision decision = Decision::Allow;
  std::optional<AbsolutePathBuf> resolved_program;  // set when found through the path's basename
  std::optional<std::string> justification;
  friend bool operator==(const PrefixRuleMatch&, const PrefixRuleMatch&) = default;
};
// No rule matched: the caller's fallback decided for the whole command.
struct FallbackMatch {
  Words command;
  Decision decision = Decision::Allow;
  friend bool operator==(const FallbackMatch&, const FallbackMatch&) = default;
};
using RuleMatch = std::variant<PrefixRuleMatch, FallbackMatch>;

Decision decision(const RuleMatch& match);
RuleMatch with_resolved_program(RuleMatch match, const AbsolutePathBuf& program);

// A rule of a policy. Rules are immutable once made and shared between policies and
// threads; a caller recovers the concrete type with `as<PrefixRule>()`.
class Rule {
 public:
  virtual ~Rule() = default;
  virtual std::string debug_text() const = 0;
  // The program word the rule is keyed by.
  virtual const std::string& program() const = 0;
  virtual std::optional<RuleMatch> matches(std::span<const std::string> cmd) const = 0;

  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(this);
  }
};
using RulePtr = std::shared_ptr<const Rule>;

class PrefixRule final : public Rule {
 public:
  PrefixRule(PrefixPattern pattern, Decision decision, std::optional<std::string> justification)
      : pattern(std::move(pattern)), decision(decision), justification(std::move(justification)) {}

  std::string debug_text() const override;
  const std::string& program() const override { return *pattern.first; }
  std::optional<RuleMatch> matches(std::span<const std::string> cmd) const override;

  const PrefixPattern pattern;
  const Decision decision;
  const std::optional<std::string> justification;
};

enum class NetworkRuleProtocol { Http = 0, Https = 1, Socks5Tcp = 2, Socks5Udp = 3 };

// A network rule from a policy file; nothing in evaluation consults these.
struct NetworkRule {
  std::string host;
  NetworkRuleProtocol protocol = NetworkRuleProtocol::Http;
  Decision decision = Decision::Allow;
  std::optional<std::string> justification;
  friend bool operator==(const NetworkRule&, const NetworkRule&) = default;
};

// Exactly "http"; "https", "http-connect" or "https_connect"; "socks5_tcp"; "socks5_udp".
std::expected<NetworkRuleProtocol, Error> parse_network_rule_protocol(std::string_view text);

// A network rule's host as rules compare it: trimmed, without a port or trailing dots,
// lower-case; IPv6 literals lose their brackets. Schemes, paths, wildcards and blanks
// inside are refused.
std::expected<std::string, Error> normalize_network_rule_host(std::string_view host);

}  // namespace sarvik::execpolicy
