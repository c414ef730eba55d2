#pragma once

#include <optional>
#include <string>

namespace sarvik::sandboxd {

struct RuntimeStatus {
  std::optional<std::string> reason;
  std::string mode;
  std::string backend;
  bool supported = true;
  bool ready = false;
};

// Whether sandboxed commands can run, by the same checks that guard a sandboxed spawn.
RuntimeStatus get_runtime_status();
// The first home's browser-control socket folder, created first; none when missing.
std::optional<std::string> browser_control_socket_root();

}  // namespace sarvik::sandboxd
