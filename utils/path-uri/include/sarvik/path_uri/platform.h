#pragma once

#include <string_view>

namespace sarvik::path_uri {

enum class Platform { Linux, Macos, Windows, Unknown };
// The value's name: "Linux", "Macos", "Windows", "Unknown".
std::string_view debug_text(Platform p);

// The operating system that path messages name: the daemon's, whatever the build host.
inline constexpr std::string_view kTargetOsName = "macos";

}  // namespace sarvik::path_uri
