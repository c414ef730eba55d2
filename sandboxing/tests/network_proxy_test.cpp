/*
 * Tests the network-proxy helpers: compact JSON serialization of ManagedNetworkSandboxContext,
 * lookup of proxy URL variables in an EnvMap, and a fake proxy that turns its listener addresses
 * into a sandbox context plus an environment. The fake's prepare call either returns both or fails
 * with the configured message.
 */
#include "sarvik/sandboxing/network_proxy.h"

#include <gtest/gtest.h>

#include "sarvik/sandboxing/testing/fake_network_proxy.h"

namespace sarvik::sandboxing {
namespace {

TEST(ManagedNetworkSandboxContextTest, SerializesCompactInDeclaredOrder) {
  // Field order is loopback ports, local binding, Unix socket paths, allow-all sockets; serialize
  // keeps that order and writes no spaces.
  ManagedNetworkSandboxContext context{{3128, 8081}, false, {}, false};
  EXPECT_EQ(context.serialize(),
            R"({"loopbackPorts":[3128,8081],"allowLocalBinding":false,"allowUnixSockets":[],)"
            R"("dangerouslyAllowAllUnixSockets":false})");
  // The quote inside the socket path comes out backslash-escaped, as JSON requires.
  context = {{}, true, {"/tmp/a \"b\".sock"}, true};
  EXPECT_EQ(context.serialize(),
            R"({"loopbackPorts":[],"allowLocalBinding":true,)"
            R"("allowUnixSockets":["/tmp/a \"b\".sock"],"dangerouslyAllowAllUnixSockets":true})");
}

TEST(ProxyUrlEnvTest, ExactNameThenLowerCase) {
  // HTTP_PROXY has no exact-case entry, so lower-case http_proxy answers; HTTPS_PROXY exists
  // exactly, so its lower-case twin is never consulted.
  EnvMap env{{"http_proxy", "lower"}, {"HTTPS_PROXY", "upper"}, {"https_proxy", "ignored"}};
  EXPECT_EQ(proxy_url_env_value(env, "HTTP_PROXY"), "lower");
  EXPECT_EQ(proxy_url_env_value(env, "HTTPS_PROXY"), "upper");
  EXPECT_EQ(proxy_url_env_value(env, "ALL_PROXY"), std::nullopt);
}

TEST(ProxyUrlEnvTest, BlankValuesDoNotCount) {
  EXPECT_FALSE(has_proxy_url_env_vars({}));
  EXPECT_FALSE(has_proxy_url_env_vars({{"HTTP_PROXY", " \t\n"}, {"PATH", "/bin"}}));
  // A name such as docker_https_proxy counts, while NO_PROXY, whitespace-only values and unrelated
  // variables do not.
  EXPECT_TRUE(has_proxy_url_env_vars({{"docker_https_proxy", "http://127.0.0.1:1"}}));
  EXPECT_FALSE(has_proxy_url_env_vars({{"NO_PROXY", "localhost"}}));
}

TEST(FakeNetworkProxyTest, PreparesContextFromItsListeners) {
  testing::FakeNetworkProxy proxy;
  proxy.http_addr = "127.0.0.1:3128";
  proxy.socks_addr = "127.0.0.1:8081";
  proxy.unix_sockets = {"/tmp/agent.sock"};
  // Ports are taken from the port part of each listener address, HTTP first: 3128, then 8081.
  auto prepared = proxy.prepare_for_optional_environment({}, std::nullopt);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->sandbox_context,
            (ManagedNetworkSandboxContext{{3128, 8081}, false, {"/tmp/agent.sock"}, false}));
  EXPECT_TRUE(has_proxy_url_env_vars(prepared->env));

  // Setting environment_error makes the next prepare call fail with exactly that message.
  proxy.environment_error = "failed to create network proxy for environment `e`";
  auto failed = proxy.prepare_for_optional_environment({}, "e");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to create network proxy for environment `e`");
}

}  // namespace
}  // namespace sarvik::sandboxing
