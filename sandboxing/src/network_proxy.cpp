/*
 * Serialises the managed network context to compact JSON for the sandbox, and looks up proxy URL
 * variables in a child environment, trying the exact name before its lower-cased form.
 */
#include "sarvik/sandboxing/network_proxy.h"

#include "sarvik/json/json.h"
#include "sarvik/text/utf8.h"

namespace sarvik::sandboxing {

std::string ManagedNetworkSandboxContext::serialize() const {
  json::Array ports;
  for (uint16_t port : loopback_ports) ports.emplace_back(port);
  json::Array sockets;
  for (const std::string& socket : allow_unix_sockets) {
    // Paths that are not valid UTF-8 are converted lossily before they are written.
    sockets.emplace_back(text::to_utf8_lossy(socket));
  }
  json::Object object;
  object.push_back("loopbackPorts", std::move(ports));
  object.push_back("allowLocalBinding", allow_local_binding);
  object.push_back("allowUnixSockets", std::move(sockets));
  object.push_back("dangerouslyAllowAllUnixSockets", dangerously_allow_all_unix_sockets);
  // AsInserted keeps the member order documented in the header.
  return json::write(json::Value(std::move(object)), json::KeyOrder::AsInserted);
}

std::optional<std::string> proxy_url_env_value(const EnvMap& env, std::string_view name) {
  // An exact match wins even when it is empty, so a blank HTTP_PROXY hides http_proxy and the pair
  // counts as unset in has_proxy_url_env_vars.
  if (auto it = env.find(std::string(name)); it != env.end()) return it->second;
  std::string lowered(name);
  for (char& c : lowered) {
    // Only ASCII capitals are lowered; every other byte stays as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (auto it = env.find(lowered); it != env.end()) return it->second;
  return std::nullopt;
}

bool has_proxy_url_env_vars(const EnvMap& env) {
  for (std::string_view name : kProxyUrlEnvKeys) {
    auto value = proxy_url_env_value(env, name);
    if (value && !text::trim(*value).empty()) return true;
  }
  return false;
}

}  // namespace sarvik::sandboxing
