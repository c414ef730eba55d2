/*
 * Implements Error::render and the errno helpers; os_error roots the chain in os_error_text and
 * wraps it once with the step.
 */
#include "sarvik/error/error.h"

#include <cstring>

#include <fmt/format.h>

namespace sarvik::error {

std::string Error::render() const {
  std::string out;
  for (const auto& part : chain_) {
    // The separator goes only between parts, so a one-message chain renders as that message alone.
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

Error os_error(int errno_value, std::string step) {
  return Error(os_error_text(errno_value)).context(std::move(step));
}

}  // namespace sarvik::error
