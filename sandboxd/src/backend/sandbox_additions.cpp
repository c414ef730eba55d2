#include "backend/sandbox_additions.h"

namespace sarvik::sandboxd {

bool sandboxed_launch_available() { return false; }

std::expected<PreparedSandboxExec, IoError> prepare_managed_sandbox_exec(const SandboxLaunchRequest&) {
  // The sandboxed launch is not wired up yet: every sandboxed run is refused.
  return std::unexpected(IoError{IoErrorKind::Unsupported, "sandbox-exec unavailable or unusable"});
}

}  // namespace sarvik::sandboxd
