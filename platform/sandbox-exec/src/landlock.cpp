/*
 * Confines the calling process with Landlock through raw syscalls. landlock_abi asks the kernel
 * for its ABI version. apply_landlock builds a ruleset that handles TCP connect and bind and,
 * where the ABI allows, scopes abstract Unix sockets and signals. Connect ports listed in the
 * limits become allow rules, so anything else the ruleset handles is denied. No-new-privileges is
 * set before the process restricts itself, and once the ruleset exists its descriptor is closed on
 * every exit.
 */
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "sarvik/sandbox_exec/confine.h"

// The system headers may predate Landlock's network rules; the ABI is stable, so spell it here.
namespace {

constexpr long kCreateRuleset = 444;
constexpr long kAddRule = 445;
constexpr long kRestrictSelf = 446;
constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRuleNetPort = 2;
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// Laid out as the kernel's ruleset attribute; the size passed along with it tells the kernel how
// many leading fields it carries.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// Packed to match the kernel's layout for a network port rule.
struct __attribute__((packed)) NetPortAttr {
  std::uint64_t allowed_access;
  std::uint64_t port;
};

std::string os_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

namespace sarvik::sandbox_exec {

int landlock_abi() {
  // A null attribute with size 0 and the version flag returns the ABI number instead of a ruleset.
  // Any error, such as a kernel without Landlock, counts as ABI 0.
  long abi = syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

std::expected<LandlockOutcome, std::string> apply_landlock(const LandlockLimits& limits) {
  int abi = landlock_abi();
  RulesetAttr attr{};
  if (limits.limit_connect) attr.handled_access_net |= kNetConnectTcp;
  if (limits.limit_bind) attr.handled_access_net |= kNetBindTcp;
  // Network rules need ABI 4 or later. On an older kernel this reports KernelTooOld before any
  // ruleset is made, rather than failing.
  if (attr.handled_access_net != 0 && abi < 4) return LandlockOutcome::KernelTooOld;
  // The size stops before scoped unless the kernel supports scoping, so an older kernel sees only
  // the two fields it knows.
  std::size_t size = offsetof(RulesetAttr, scoped);
  if (abi >= kLandlockScopeAbi) {
    if (limits.scope_abstract_unix) attr.scoped |= kScopeAbstractUnixSocket;
    if (limits.scope_signals) attr.scoped |= kScopeSignal;
    size = sizeof attr;
  }
  // With nothing handled there is nothing to restrict, so neither a ruleset nor no-new-privileges
  // is applied.
  if (attr.handled_access_net == 0 && attr.scoped == 0) return LandlockOutcome::Applied;

  int ruleset = static_cast<int>(syscall(kCreateRuleset, &attr, size, 0));
  if (ruleset < 0) return std::unexpected(os_text("landlock_create_ruleset"));
  // Only connect gets allow rules. A handled bind has no rules, so every TCP bind is denied.
  if (limits.limit_connect) {
    for (auto port : limits.connect_ports) {
      NetPortAttr rule{kNetConnectTcp, port};
      if (syscall(kAddRule, ruleset, kRuleNetPort, &rule, 0) != 0) {
        auto error = os_text("landlock_add_rule");
        close(ruleset);
        return std::unexpected(error);
      }
    }
  }
  // Landlock will not restrict an unprivileged process unless no-new-privileges is set first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    auto error = os_text("prctl(PR_SET_NO_NEW_PRIVS)");
    close(ruleset);
    return std::unexpected(error);
  }
  long restricted = syscall(kRestrictSelf, ruleset, 0);
  // errno is captured before close can change it.
  auto error = os_text("landlock_restrict_self");
  close(ruleset);
  if (restricted != 0) return std::unexpected(error);
  return LandlockOutcome::Applied;
}

}  // namespace sarvik::sandbox_exec
