#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sarvik::shell_command {

// ("pwsh", script) for "pwsh [-NoLogo|-NoProfile]... -Command|-c script" (options in any
// ASCII case): the element after the command option. Both views point into `argv`.
std::optional<std::pair<std::string_view, std::string_view>> extract_powershell_command(
    std::span<const std::string> argv);

}  // namespace sarvik::shell_command
