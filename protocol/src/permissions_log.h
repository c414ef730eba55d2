#pragma once

#include <string_view>

namespace sarvik::protocol {

// An error-level event of the permissions module, through the process's default logger.
void log_permissions_error(std::string_view message);

}  // namespace sarvik::protocol
