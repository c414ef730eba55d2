/*
 * Maps the network proxy's protocol, decision-source and decision-kind enums to the fixed
 * lowercase names used in audit output, and builds deny and ask decisions. Deny decisions never
 * carry an empty reason.
 */
#include "sarvik/network_proxy/network_policy.h"

namespace sarvik::network_proxy {
namespace {

constexpr std::string_view kPolicyDenied = "policy_denied";

// For example, `deny("")` gets "policy_denied", while `deny("not_allowed")` keeps its text.
std::string reason_or_default(std::string_view reason) {
  return std::string(reason.empty() ? kPolicyDenied : reason);
}

}  // namespace

std::string_view protocol_name(NetworkProtocol protocol) {
  switch (protocol) {
    case NetworkProtocol::Http: return "http";
    case NetworkProtocol::HttpsConnect: return "https_connect";
    case NetworkProtocol::Socks5Tcp: return "socks5_tcp";
    case NetworkProtocol::Socks5Udp: return "socks5_udp";
  }
  // Reached only by a value outside the enumerators, such as one cast from a raw `uint8_t`.
  return "http";
}

std::string_view source_name(NetworkDecisionSource source) {
  switch (source) {
    case NetworkDecisionSource::BaselinePolicy: return "baseline_policy";
    case NetworkDecisionSource::ModeGuard: return "mode_guard";
    case NetworkDecisionSource::ProxyState: return "proxy_state";
    case NetworkDecisionSource::Decider: return "decider";
  }
  // Same as above: an out-of-range source is reported as the decider.
  return "decider";
}

// Delegates so that both deny paths share the empty-reason default. Only the source differs.
NetworkDecision NetworkDecision::deny(std::string_view reason) {
  return deny_with_source(reason, NetworkDecisionSource::Decider);
}

NetworkDecision NetworkDecision::deny_with_source(std::string_view reason, NetworkDecisionSource source) {
  return NetworkDecision(Kind::Deny, reason_or_default(reason), source);
}

NetworkDecision NetworkDecision::ask(std::string_view reason, NetworkDecisionSource source) {
  // Unlike deny, an empty reason stays empty here.
  return NetworkDecision(Kind::Ask, std::string(reason), source);
}

std::string_view NetworkDecision::word() const {
  switch (kind_) {
    case Kind::Allow: return "allow";
    case Kind::Deny: return "deny";
    case Kind::Ask: return "ask";
  }
  // An out-of-range kind reads as a refusal, matching the default-constructed decision.
  return "deny";
}

}  // namespace sarvik::network_proxy
