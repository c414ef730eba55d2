/*
 * Checks that network policy amendment JSON becomes a host, protocol and action selection, and
 * that a parsed selection is written back in the daemon's form. The helper runs text through the
 * JSON reader and then the amendment parser. The table test feeds it accepted spellings and
 * rejected shapes, and the writing test parses first, then serializes.
 */
#include "main/network_rules.h"

#include <gtest/gtest.h>

namespace sarvik::sandboxd {
namespace {

// A malformed text records a failure but is still dereferenced, so every table entry must be valid
// JSON and any rejection must come from the amendment parser.
std::optional<NetworkPolicyAmendmentSelection> parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return parse_network_policy_amendment(*value);
}

TEST(NetworkRules, ParsesTheAcceptedForms) {
  struct Case {
    std::string_view json;
    std::optional<NetworkPolicyAmendmentSelection> want;
  };
  using P = NetworkProtocol;
  using A = NetworkRuleAction;
  // Hosts are trimmed and lowercased, while protocol and action names match case-sensitively, and
  // three spellings all map to HttpsConnect. A blank, wildcard or non-string host, a missing key
  // or a non-object all give nullopt.
  const Case kCases[] = {
      {R"({"host":" Example.COM ","protocol":"http","action":"allow"})", {{"example.com", P::Http, A::Allow}}},
      {R"({"host":"a","protocol":"http-connect","action":"deny"})", {{"a", P::HttpsConnect, A::Deny}}},
      {R"({"host":"a","protocol":"https","action":"deny"})", {{"a", P::HttpsConnect, A::Deny}}},
      {R"({"host":"a","protocol":"https_connect","action":"deny"})", {{"a", P::HttpsConnect, A::Deny}}},
      {R"({"host":"a","protocol":"socks5-tcp","action":"allow"})", {{"a", P::Socks5Tcp, A::Allow}}},
      {R"({"host":"a","protocol":"socks5_udp","action":"allow"})", {{"a", P::Socks5Udp, A::Allow}}},
      {R"({"host":"   ","protocol":"http","action":"allow"})", std::nullopt},
      {R"({"host":"*.a","protocol":"http","action":"allow"})", std::nullopt},
      {R"({"host":"a","protocol":"HTTP","action":"allow"})", std::nullopt},
      {R"({"host":"a","protocol":"http","action":"Allow"})", std::nullopt},
      {R"({"host":5,"protocol":"http","action":"allow"})", std::nullopt},
      {R"({"protocol":"http","action":"allow"})", std::nullopt},
      {R"(["a","http","allow"])", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse(c.json), c.want);
  }
}

TEST(NetworkRules, WritesTheDaemonForm) {
  const auto rule = parse(R"({"host":"a.test","protocol":"https_connect","action":"allow"})");
  ASSERT_TRUE(rule);
  // The parsed "https_connect" is written back as "https", and the keys come out in alphabetical
  // order.
  EXPECT_EQ(json::write(network_policy_amendment_selection_json(*rule)),
            R"({"action":"allow","host":"a.test","protocol":"https"})");
}

}  // namespace
}  // namespace sarvik::sandboxd
