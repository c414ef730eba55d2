#pragma once

#include <memory>
#include <string_view>

#include "main/daemon_state.h"

namespace sarvik::sandboxd {

inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;

// Decodes one request line, does the method's short work and writes exactly one reply.
void handle_request(const std::shared_ptr<DaemonState>& state, std::string_view line);

}  // namespace sarvik::sandboxd
