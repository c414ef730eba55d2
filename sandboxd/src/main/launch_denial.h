#pragma once

#include <cstdint>
#include <string_view>

namespace sarvik::sandboxd {

// The sandbox launch's denial heuristic for a Seatbelt run (exit code -1 when there is none).
bool launch_likely_sandbox_denied(int32_t exit_code, std::string_view stdout_text, std::string_view stderr_text);

}  // namespace sarvik::sandboxd
