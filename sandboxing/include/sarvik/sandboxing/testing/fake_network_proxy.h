#pragma once

#include <string>
#include <utility>

#include "sarvik/sandboxing/network_proxy.h"

namespace sarvik::sandboxing::testing {

// A managed proxy for tests of sandbox launch: its settings are plain members, and it hands
// out the environment of listeners at the given loopback addresses. It listens on nothing.
class FakeNetworkProxy final : public NetworkProxy {
 public:
  std::vector<std::string> unix_sockets;
  bool local_binding = false;
  bool all_unix_sockets = false;
  std::optional<absolute_path::AbsolutePathBuf> ca_bundle;
  // "127.0.0.1:3128"-style listener addresses; empty means no listeners.
  std::string http_addr;
  std::string socks_addr;
  // When set, every call naming an environment fails with this text.
  std::optional<std::string> environment_error;

  std::shared_ptr<const std::vector<std::string>> allow_unix_sockets() const override {
    return std::make_shared<const std::vector<std::string>>(unix_sockets);
  }
  bool allow_local_binding() const override { return local_binding; }
  bool dangerously_allow_all_unix_sockets() const override { return all_unix_sockets; }

  std::expected<void, error::Error> apply_to_env_for_optional_environment(
      EnvMap& env, const std::optional<std::string>& environment_id) const override {
    if (environment_id && environment_error) {
      return std::unexpected(error::Error(*environment_error));
    }
    if (!http_addr.empty()) {
      for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
        env[name] = "http://" + http_addr;
      }
    }
    if (!socks_addr.empty()) env["ALL_PROXY"] = "socks5h://" + socks_addr;
    return {};
  }

  std::expected<PreparedManagedNetwork, error::Error> prepare_for_optional_environment(
      EnvMap env, const std::optional<std::string>& environment_id) const override {
    if (auto applied = apply_to_env_for_optional_environment(env, environment_id); !applied) {
      return std::unexpected(applied.error());
    }
    PreparedManagedNetwork prepared{std::move(env), {}};
    for (const std::string& addr : {http_addr, socks_addr}) {
      if (auto colon = addr.rfind(':'); colon != std::string::npos) {
        prepared.sandbox_context.loopback_ports.push_back(
            static_cast<uint16_t>(std::stoul(addr.substr(colon + 1))));
      }
    }
    prepared.sandbox_context.allow_local_binding = local_binding;
    prepared.sandbox_context.allow_unix_sockets = unix_sockets;
    prepared.sandbox_context.dangerously_allow_all_unix_sockets = all_unix_sockets;
    return prepared;
  }

  std::optional<absolute_path::AbsolutePathBuf> managed_mitm_ca_trust_bundle_path()
      const override {
    return ca_bundle;
  }
};

}  // namespace sarvik::sandboxing::testing
