#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/error/error.h"

namespace sarvik::sandboxing {

// A child environment: variable name to value.
using EnvMap = std::map<std::string, std::string>;

// What a sandbox needs to know of a prepared managed network.
struct ManagedNetworkSandboxContext {
  std::vector<uint16_t> loopback_ports;  // the proxy's loopback listeners, in its order
  bool allow_local_binding = false;
  std::vector<std::string> allow_unix_sockets;  // as configured, not normalised
  bool dangerously_allow_all_unix_sockets = false;

  // Compact JSON: {"loopbackPorts":[..],"allowLocalBinding":b,"allowUnixSockets":[..],
  // "dangerouslyAllowAllUnixSockets":b}, members in this order.
  std::string serialize() const;

  friend bool operator==(const ManagedNetworkSandboxContext&,
                         const ManagedNetworkSandboxContext&) = default;
};

struct PreparedManagedNetwork {
  EnvMap env;
  ManagedNetworkSandboxContext sandbox_context;
};

// What sandbox launch uses of a running managed proxy. The proxy runtime implements it;
// the handle is shared (`NetworkProxyHandle`), and every call reads a fresh snapshot of the
// proxy's runtime settings.
class NetworkProxy {
 public:
  virtual ~NetworkProxy() = default;

  // The Unix socket paths the settings allow, as configured (possibly empty).
  virtual std::shared_ptr<const std::vector<std::string>> allow_unix_sockets() const = 0;
  // Whether children may bind and reach local or private addresses.
  virtual bool allow_local_binding() const = 0;
  virtual bool dangerously_allow_all_unix_sockets() const = 0;

  // Replaces `env` by the child environment for the proxy's own listeners (never fails
  // without an id), or for those of `environment_id`, created on first use.
  virtual std::expected<void, error::Error> apply_to_env_for_optional_environment(
      EnvMap& env, const std::optional<std::string>& environment_id) const = 0;

  // `env` with the proxy's variables applied, and what the sandbox must allow for it.
  virtual std::expected<PreparedManagedNetwork, error::Error> prepare_for_optional_environment(
      EnvMap env, const std::optional<std::string>& environment_id) const = 0;

  // The managed CA trust bundle that children must be able to read, when configured.
  virtual std::optional<absolute_path::AbsolutePathBuf> managed_mitm_ca_trust_bundle_path()
      const = 0;
};

// Copying the handle takes a new reference to the same proxy.
using NetworkProxyHandle = std::shared_ptr<const NetworkProxy>;

// The proxy URL variables, in the order they are consulted.
inline constexpr std::array<std::string_view, 16> kProxyUrlEnvKeys = {
    "HTTP_PROXY",         "HTTPS_PROXY",           "WS_PROXY",
    "WSS_PROXY",          "ALL_PROXY",             "FTP_PROXY",
    "YARN_HTTP_PROXY",    "YARN_HTTPS_PROXY",      "NPM_CONFIG_HTTP_PROXY",
    "NPM_CONFIG_HTTPS_PROXY", "NPM_CONFIG_PROXY",  "BUNDLE_HTTP_PROXY",
    "BUNDLE_HTTPS_PROXY", "PIP_PROXY",             "DOCKER_HTTP_PROXY",
    "DOCKER_HTTPS_PROXY",
};

// The value under exactly `name`, else under `name` with ASCII letters lowered.
std::optional<std::string> proxy_url_env_value(const EnvMap& env, std::string_view name);

// True when some proxy URL variable holds a value that is not blank.
bool has_proxy_url_env_vars(const EnvMap& env);

}  // namespace sarvik::sandboxing
