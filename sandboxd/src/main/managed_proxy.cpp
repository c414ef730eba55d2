#include "main/managed_proxy.h"

namespace sarvik::sandboxd {

std::expected<std::unique_ptr<ManagedProxyHolder>, std::string> start_managed_network_proxy(
    const std::shared_ptr<DaemonState>&, const AttemptRequest&) {
  // Refuse rather than run without the network confinement the request asked for.
  return std::unexpected("failed to build managed network proxy: the managed network proxy is not available");
}

}  // namespace sarvik::sandboxd
