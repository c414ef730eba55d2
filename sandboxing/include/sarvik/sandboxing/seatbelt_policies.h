#pragma once

#include <string_view>

namespace sarvik::sandboxing {

// The constant parts of every Seatbelt profile. Each ends with a line feed.

// Deny by default; open process creation, system information and pseudo-terminals.
std::string_view seatbelt_base_policy();
// System services used by name resolution and certificate checks.
std::string_view seatbelt_network_policy();
// Preference traffic; only safe when file reads are unrestricted anyway.
std::string_view seatbelt_preferences_ipc_policy();
// System paths, services and devices that ordinary programs need to start.
std::string_view seatbelt_platform_defaults_policy();

}  // namespace sarvik::sandboxing
