#pragma once

// Kernel restrictions the stand-in puts on itself before it becomes bubblewrap; the
// command inherits them.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace sarvik::sandbox_exec {

struct TcpLimits {
  bool limit_connect = false;
  std::vector<std::uint16_t> connect_ports;  // allowed when limit_connect
  bool limit_bind = false;                   // no TCP bind at all
  bool scope_abstract_unix = false;          // no abstract Unix sockets outside the sandbox
};

enum class LandlockOutcome { Applied, KernelTooOld };

// The Landlock ABI this kernel offers, 0 when none.
int landlock_abi();

// Applies the limits with Landlock. KernelTooOld when the kernel lacks network rules (ABI < 4);
// abstract-socket scoping is simply left out below ABI 6.
std::expected<LandlockOutcome, std::string> apply_tcp_limits(const TcpLimits& limits);

// A descriptor holding a seccomp filter that refuses socket(AF_UNIX, ...) with EPERM, in the
// form bubblewrap's --seccomp reads.
std::expected<int, std::string> unix_socket_filter_fd();

}  // namespace sarvik::sandbox_exec
