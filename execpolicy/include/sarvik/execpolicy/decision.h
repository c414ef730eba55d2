#pragma once

#include <expected>
#include <string_view>

#include "sarvik/execpolicy/error.h"

namespace sarvik::execpolicy {

// Ordered by strictness: when several apply, the greatest wins.
enum class Decision { Allow = 0, Prompt = 1, Forbidden = 2 };

// "Allow", "Prompt", "Forbidden".
std::string_view debug_text(Decision decision);

// Exactly "allow", "prompt" or "forbidden"; anything else is InvalidDecision.
std::expected<Decision, Error> parse_decision(std::string_view text);

}  // namespace sarvik::execpolicy
