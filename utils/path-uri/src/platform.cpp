/*
 * Maps each Platform value to its display name, giving Unknown also for out-of-range values.
 */
#include "sarvik/path_uri/platform.h"

namespace sarvik::path_uri {

std::string_view debug_text(Platform p) {
  switch (p) {
    case Platform::Linux: return "Linux";
    case Platform::Macos: return "Macos";
    case Platform::Windows: return "Windows";
    case Platform::Unknown: return "Unknown";
  }
  return "Unknown";
}

}  // namespace sarvik::path_uri
