/*
 * Tests the network policy types. Covers the default reason for denials, the fixed names of
 * protocols, sources and decision kinds, calling a function-backed decider through its shared
 * handle, and the set-once behaviour of `OnceCell`.
 */
#include "sarvik/network_proxy/network_policy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace sarvik::network_proxy {
namespace {

TEST(NetworkDecision, EmptyReasonBecomesPolicyDenied) {
  EXPECT_EQ(NetworkDecision::deny("").reason(), "policy_denied");
  EXPECT_EQ(NetworkDecision::deny("").source(), NetworkDecisionSource::Decider);
  // The default applies through both deny entry points, and the given source is kept.
  const auto d = NetworkDecision::deny_with_source("", NetworkDecisionSource::ModeGuard);
  EXPECT_EQ(d.reason(), "policy_denied");
  EXPECT_EQ(d.source(), NetworkDecisionSource::ModeGuard);
  EXPECT_EQ(NetworkDecision::deny("not_allowed").reason(), "not_allowed");
}

TEST(NetworkDecision, Words) {
  EXPECT_EQ(NetworkDecision::allow().word(), "allow");
  EXPECT_EQ(NetworkDecision::deny("x").word(), "deny");
  EXPECT_EQ(NetworkDecision::ask("x", NetworkDecisionSource::BaselinePolicy).word(), "ask");
}

TEST(NetworkPolicy, Names) {
  EXPECT_EQ(protocol_name(NetworkProtocol::Http), "http");
  EXPECT_EQ(protocol_name(NetworkProtocol::HttpsConnect), "https_connect");
  EXPECT_EQ(protocol_name(NetworkProtocol::Socks5Tcp), "socks5_tcp");
  EXPECT_EQ(protocol_name(NetworkProtocol::Socks5Udp), "socks5_udp");
  EXPECT_EQ(source_name(NetworkDecisionSource::BaselinePolicy), "baseline_policy");
  EXPECT_EQ(source_name(NetworkDecisionSource::ModeGuard), "mode_guard");
  EXPECT_EQ(source_name(NetworkDecisionSource::ProxyState), "proxy_state");
  EXPECT_EQ(source_name(NetworkDecisionSource::Decider), "decider");
}

// The lambda allows only "example.com". It is reached through the base-class shared pointer, so
// the virtual `decide` is what gets tested.
TEST(NetworkPolicyDecider, FunctionDeciderAnswersThroughTheSharedHandle) {
  SharedNetworkPolicyDecider decider = std::make_shared<FunctionDecider>(
      [](NetworkPolicyRequest request) -> boost::asio::awaitable<NetworkDecision> {
        co_return request.host == "example.com" ? NetworkDecision::allow() : NetworkDecision::deny("not_allowed");
      });
  boost::asio::io_context io;
  NetworkPolicyRequest request;
  request.host = "example.com";
  // `decide` takes the request by value, so the coroutine keeps "example.com" even though `host`
  // is changed before it runs.
  auto allowed = boost::asio::co_spawn(io, decider->decide(request), boost::asio::use_future);
  request.host = "other.test";
  auto denied = boost::asio::co_spawn(io, decider->decide(request), boost::asio::use_future);
  // Both coroutines only start here. Each future becomes ready when its coroutine returns.
  io.run();
  EXPECT_TRUE(allowed.get().is_allow());
  // The defaulted equality compares kind, reason and source, so this also checks that the source
  // is Decider.
  EXPECT_EQ(denied.get(), NetworkDecision::deny("not_allowed"));
}

TEST(OnceCell, KeepsTheFirstValue) {
  OnceCell<int> cell;
  EXPECT_FALSE(cell.get());
  EXPECT_TRUE(cell.set(1));
  // The second set is refused and the first value stays.
  EXPECT_FALSE(cell.set(2));
  EXPECT_EQ(cell.get(), 1);
}

}  // namespace
}  // namespace sarvik::network_proxy
