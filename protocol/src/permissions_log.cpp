#include "permissions_log.h"

#include <spdlog/spdlog.h>

namespace sarvik::protocol {

void log_permissions_error(std::string_view message) {
  // A clone carries the event's target as its name and the default logger's sinks.
  spdlog::default_logger()->clone("sarvik_protocol::permissions")->error("{}", message);
}

}  // namespace sarvik::protocol
