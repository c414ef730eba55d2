#pragma once

#include <cstdint>

namespace sarvik::sandboxing {

// The mechanism that wraps a command. The daemon always asks for MacosSeatbelt.
enum class SandboxType : uint8_t {
  None = 0,
  MacosSeatbelt = 1,
  LinuxSandbox = 2,
  Passthrough = 3,
  Tarnex = 4,
};

}  // namespace sarvik::sandboxing
