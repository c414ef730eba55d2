#pragma once

// Kernel restrictions the stand-in puts on itself before it becomes bubblewrap; the
// command inherits them.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace sarvik::sandbox_exec {

struct LandlockLimits {
  bool limit_connect = false;
  std::vector<std::uint16_t> connect_ports;  // allowed when limit_connect
  bool limit_bind = false;                   // no TCP bind at all
  bool scope_abstract_unix = false;          // no abstract Unix sockets outside the sandbox
  bool scope_signals = false;                // no signals to processes outside the sandbox
};

enum class LandlockOutcome { Applied, KernelTooOld };

// The Landlock ABI this kernel offers, 0 when none.
int landlock_abi();

// The first ABI with scoping of signals and abstract Unix sockets.
inline constexpr int kLandlockScopeAbi = 6;

// Applies the limits with Landlock. KernelTooOld when TCP limits are asked of a kernel without
// network rules (ABI < 4): nothing is applied then. Scoping is left out below ABI 6.
std::expected<LandlockOutcome, std::string> apply_landlock(const LandlockLimits& limits);

// A descriptor holding a seccomp filter that refuses socket(AF_UNIX, ...) with EPERM, in the
// form bubblewrap's --seccomp reads.
std::expected<int, std::string> unix_socket_filter_fd();

}  // namespace sarvik::sandbox_exec
