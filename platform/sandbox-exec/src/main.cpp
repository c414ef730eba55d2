// sandbox-exec for Linux: runs a command confined by a Seatbelt profile, as far as Linux can
// express it, by handing it to bubblewrap with Landlock and seccomp on top. It never runs the
// command unconfined: anything it cannot read or set up ends it before the command starts.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sarvik/sandbox_exec/bwrap.h"
#include "sarvik/sandbox_exec/command_line.h"
#include "sarvik/sandbox_exec/confine.h"
#include "sarvik/sandbox_exec/plan.h"
#include "sarvik/sbpl/profile.h"

namespace {

using namespace sarvik::sandbox_exec;

constexpr int kRefused = 65;      // bad command line or profile
constexpr int kSetupFailed = 71;  // the sandbox could not be built

constexpr const char* kUsage =
    "usage: sandbox-exec (-p PROFILE | -f FILE) [-D NAME=VALUE]... [--] COMMAND [ARG]...";

int refuse(const std::string& text) {
  std::fprintf(stderr, "sandbox-exec: %s\n%s\n", text.c_str(), kUsage);
  return kRefused;
}

int setup_failed(const std::string& text) {
  std::fprintf(stderr, "sandbox-exec: %s\n", text.c_str());
  return kSetupFailed;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

int empty_file_fd() {
  int fd = open("/dev/null", O_RDONLY);  // inherited by bubblewrap on purpose
  if (fd < 0) {
    std::fprintf(stderr, "sandbox-exec: open /dev/null: %s\n", std::strerror(errno));
    std::_Exit(kSetupFailed);
  }
  return fd;
}

std::expected<void, std::string> apply_limits(const Plan& plan, bool scope_signals) {
  LandlockLimits limits;
  bool host_network = plan.network == Network::Ports || plan.network == Network::Loopback;
  if (host_network) {
    limits.limit_connect = plan.network == Network::Ports;
    limits.connect_ports = plan.tcp_connect_ports;
    limits.limit_bind = !plan.tcp_bind;
    limits.scope_abstract_unix = plan.unix_sockets;  // without them seccomp refuses the socket
  }
  limits.scope_signals = scope_signals;
  auto outcome = apply_landlock(limits);
  if (!outcome) return std::unexpected("cannot apply Landlock limits: " + outcome.error());
  if (*outcome == LandlockOutcome::KernelTooOld) {
    std::fprintf(stderr,
                 "sandbox-exec: this kernel has no Landlock network rules (ABI 4); TCP connections "
                 "and binds are not restricted to the profile's ports\n");
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto invocation = parse_command_line(args);
  if (!invocation) return refuse(invocation.error());

  std::string text;
  if (invocation->profile_file) {
    auto loaded = read_file(*invocation->profile_file);
    if (!loaded) {
      return refuse("cannot read profile " + *invocation->profile_file + ": " + std::strerror(errno));
    }
    text = std::move(*loaded);
  } else {
    text = *invocation->profile_text;
  }
  auto profile = sarvik::sbpl::parse_profile(text, invocation->params);
  if (!profile) return refuse("invalid profile: " + sarvik::sbpl::describe(profile.error()));

  Plan plan = derive_plan(*profile);
  if (access(kBwrapPath, X_OK) != 0) {
    return setup_failed(std::string("bubblewrap is not usable at ") + kBwrapPath + ": " + std::strerror(errno));
  }
  std::optional<int> seccomp_fd;
  if (!plan.unix_sockets) {
    auto fd = unix_socket_filter_fd();
    if (!fd) return setup_failed("cannot build the socket filter: " + fd.error());
    seccomp_fd = *fd;
  }
  // Landlock keeps signals inside the sandbox where it can; else a process-ID namespace does.
  bool scope_signals = landlock_abi() >= kLandlockScopeAbi;
  if (auto limited = apply_limits(plan, scope_signals); !limited) return setup_failed(limited.error());

  auto bwrap = bwrap_arguments(plan, invocation->command, empty_file_fd, seccomp_fd, !scope_signals);
  std::vector<char*> exec_args;
  for (auto& arg : bwrap) exec_args.push_back(arg.data());
  exec_args.push_back(nullptr);
  std::fflush(stderr);
  // Becoming bubblewrap keeps our process id, group and exit status for the caller.
  execv(kBwrapPath, exec_args.data());
  return setup_failed(std::string("cannot start ") + kBwrapPath + ": " + std::strerror(errno));
}
