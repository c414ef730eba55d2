/*
 * Parses and writes the daemon's per-host network rules. The parser reads host, protocol and
 * action from a JSON object, accepts several spellings of some protocols and normalises the host.
 * The writers map the enums back to the daemon's own names, so a parsed rule written out again
 * uses the canonical spelling: "http-connect" comes back as "https".
 */
#include "main/network_rules.h"

#include <algorithm>

#include "sarvik/text/utf8.h"

namespace sarvik::sandboxd {
namespace {

std::optional<NetworkProtocol> parse_protocol(std::string_view text) {
  if (text == "http") return NetworkProtocol::Http;
  // Three spellings all mean CONNECT, and daemon_protocol_name writes each of them back as
  // "https".
  if (text == "https" || text == "https_connect" || text == "http-connect") return NetworkProtocol::HttpsConnect;
  if (text == "socks5_tcp" || text == "socks5-tcp") return NetworkProtocol::Socks5Tcp;
  if (text == "socks5_udp" || text == "socks5-udp") return NetworkProtocol::Socks5Udp;
  return std::nullopt;
}

const std::string* string_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member != nullptr ? member->as_string() : nullptr;
}

}  // namespace

std::optional<NetworkRuleAction> parse_network_rule_action(std::string_view text) {
  if (text == "allow") return NetworkRuleAction::Allow;
  if (text == "deny") return NetworkRuleAction::Deny;
  return std::nullopt;
}

NetworkPolicyAmendmentSelection network_policy_amendment_selection(std::string host, NetworkProtocol protocol,
                                                                   NetworkRuleAction action) {
  return NetworkPolicyAmendmentSelection{std::move(host), protocol, action};
}

std::optional<NetworkPolicyAmendmentSelection> parse_network_policy_amendment(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  // A missing or non-string member, or an unknown protocol or action word, makes the whole rule
  // unusable rather than defaulted.
  const std::string* host = string_member(value, "host");
  if (host == nullptr) return std::nullopt;
  const std::string* protocol_text = string_member(value, "protocol");
  if (protocol_text == nullptr) return std::nullopt;
  const auto protocol = parse_protocol(*protocol_text);
  if (!protocol) return std::nullopt;
  const std::string* action_text = string_member(value, "action");
  if (action_text == nullptr) return std::nullopt;
  const auto action = parse_network_rule_action(*action_text);
  if (!action) return std::nullopt;

  std::string trimmed(text::trim(*host));
  // The host is trimmed first, so "  " counts as blank. Any '*' is refused, so a rule names
  // exactly one host and never a wildcard pattern.
  if (trimmed.empty() || trimmed.find('*') != std::string::npos) return std::nullopt;
  // Lowercasing is ASCII only: "Example.COM" becomes "example.com", and bytes outside A to Z pass
  // through unchanged.
  std::ranges::transform(trimmed, trimmed.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return network_policy_amendment_selection(std::move(trimmed), *protocol, *action);
}

std::string_view daemon_protocol_name(NetworkProtocol protocol) {
  switch (protocol) {
    case NetworkProtocol::Http: return "http";
    case NetworkProtocol::HttpsConnect: return "https";
    case NetworkProtocol::Socks5Tcp: return "socks5_tcp";
    case NetworkProtocol::Socks5Udp: return "socks5_udp";
  }
  // Reached only for a value outside the four enumerators.
  return "http";
}

std::string_view network_rule_action_name(NetworkRuleAction action) {
  return action == NetworkRuleAction::Allow ? "allow" : "deny";
}

json::Value network_policy_amendment_selection_json(const NetworkPolicyAmendmentSelection& rule) {
  return json::Object{
      {"action", network_rule_action_name(rule.action)},
      {"host", rule.host},
      {"protocol", daemon_protocol_name(rule.protocol)},
  };
}

}  // namespace sarvik::sandboxd
