#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sarvik::shell_command {

enum class DangerKind {
  ForcedRemoval,  // an rm with a force option
  OtherDanger,    // nested too deep to judge, or (Windows semantics) the Windows classification
};

// Scripts and wrappers (sudo, env, trap, "sh -c") are looked through up to this depth.
inline constexpr uint32_t kMaxDangerNesting = 8;

// Whether a command must never run without the user's say-so. Unix semantics.
std::optional<DangerKind> dangerous_command_match(std::span<const std::string> argv);

std::optional<DangerKind> dangerous_command_match_with_depth(std::span<const std::string> argv,
                                                             uint32_t depth, bool windows);

}  // namespace sarvik::shell_command
