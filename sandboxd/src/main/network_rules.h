#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sarvik/json/json.h"
#include "sarvik/network_proxy/network_policy.h"

namespace sarvik::sandboxd {

using network_proxy::NetworkProtocol;

enum class NetworkRuleAction { Allow, Deny };

// One network rule about one host and protocol: a request's "network_policy_rules" entry,
// the amendment an approval offers, and the amendment an answer carries back.
struct NetworkPolicyAmendmentSelection {
  std::string host;  // lowercase when it comes from the parser
  NetworkProtocol protocol = NetworkProtocol::Http;
  NetworkRuleAction action = NetworkRuleAction::Allow;

  friend bool operator==(const NetworkPolicyAmendmentSelection&, const NetworkPolicyAmendmentSelection&) = default;
};

std::optional<NetworkRuleAction> parse_network_rule_action(std::string_view text);

NetworkPolicyAmendmentSelection network_policy_amendment_selection(std::string host, NetworkProtocol protocol,
                                                                   NetworkRuleAction action);

// None unless the value is an object with a usable "host", "protocol" and "action".
std::optional<NetworkPolicyAmendmentSelection> parse_network_policy_amendment(const json::Value& value);

// {"action", "host", "protocol"}, the protocol as the daemon writes it ("https" for CONNECT).
json::Value network_policy_amendment_selection_json(const NetworkPolicyAmendmentSelection& rule);

// "http", "https", "socks5_tcp", "socks5_udp": the names the daemon's messages carry.
std::string_view daemon_protocol_name(NetworkProtocol protocol);

std::string_view network_rule_action_name(NetworkRuleAction action);

}  // namespace sarvik::sandboxd
