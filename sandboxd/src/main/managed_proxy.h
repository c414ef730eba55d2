#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "main/command_attempt.h"

namespace sarvik::sandboxd {

struct ManagedNetworkProxy;
struct ManagedNetworkSandboxContext;

// The attempt's proxy holder; releasing it shuts the proxy down.
class ManagedProxyHolder {
 public:
  virtual ~ManagedProxyHolder() = default;
  virtual const std::map<std::string, std::string>& environment() const = 0;
  virtual const ManagedNetworkProxy* proxy() const = 0;
  virtual const ManagedNetworkSandboxContext* sandbox_context() const = 0;
};

// Starts the attempt's managed proxy; the error is the message the result carries.
std::expected<std::unique_ptr<ManagedProxyHolder>, std::string> start_managed_network_proxy(
    const std::shared_ptr<DaemonState>& state, const AttemptRequest& request);

}  // namespace sarvik::sandboxd
