/*
 * Runs one attempt of a command on the calling thread: an optional managed network proxy, the
 * child's environment, a spawn through the backend spawner, then a polling loop that watches for
 * cancellation, the deadline and exit while stream readers drain the pipes. After reaping, the
 * outcome is sorted into success, cancelled, timeout, sandbox_denied or command_exit_nonzero, with
 * phrase heuristics over the retained output deciding denials. A running token sits in the daemon
 * state for the child's whole life, so a cancel request can reach the loop.
 */
#include "main/command_attempt.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "backend/spawner.h"
#include "main/launch_denial.h"
#include "main/managed_proxy.h"
#include "main/output_capture.h"
#include "sarvik/protocol/shell_environment.h"

namespace sarvik::sandboxd {
namespace {

using Clock = std::chrono::steady_clock;

// Supervision polls rather than blocks, so cancellation and the deadline are noticed within about
// this long.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kKillGrace = std::chrono::milliseconds(50);
constexpr std::string_view kFullAccess = "danger-full-access";

// Matched against the lowered output in three forms (as is, whitespace-collapsed, and letters and
// digits only); any hit marks the output as a likely sandbox denial.
constexpr std::array<std::string_view, 13> kDenialPhrases = {
    "operation not permitted",
    "permission denied",
    "read-only file system",
    "access is denied",
    "seccomp",
    "landlock",
    "failed to write file",
    "failure writing output to destination",
    "cannot create regular file",
    "the following directories are not writable by your user",
    "is not writable. you should change the ownership and permissions",
    "could not create work tree dir",
    "failed to open '/opt/homebrew/",
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of whitespace become one space, and leading and trailing whitespace vanish, because a
// pending blank is written only before a later non-space character: "  a \t b " gives "a b".
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (char c : text) {
    if (is_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.push_back(c);
  }
  return out;
}

// Each phrase is tried on the lowered text, its collapsed form and its letters-and-digits form, so
// "Read-Only\nFile  System" matches through the second and "read_only-file-system" through the
// third ("readonlyfilesystem"). The last check catches the two words with other text between them.
bool text_looks_denied(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  const std::string normalized = collapse_white_space(lowered);
  const std::string compacted = compact_ascii_alnum(lowered);
  for (std::string_view phrase : kDenialPhrases) {
    if (lowered.find(phrase) != std::string::npos || normalized.find(phrase) != std::string::npos ||
        compacted.find(compact_ascii_alnum(phrase)) != std::string::npos) {
      return true;
    }
  }
  return lowered.find("operation not") != std::string::npos && lowered.find("permitted") != std::string::npos;
}

// A deadline `ms` from now; none when it lies beyond what the clock can hold.
std::optional<Clock::time_point> deadline_after(uint64_t ms) {
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // A timeout too large to add to now yields no deadline, so the run is then bounded only by
  // cancellation.
  if (ms >= static_cast<uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// Non-reaping check; a failing call counts as exited.
bool child_has_exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the exited child unreaped, so its pid stays held and stop_child can still
  // address it until reap() collects it.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

// SIGTERM to the child's process group, SIGKILL 50 ms later.
void stop_child(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  // The child leads its own process group, so killpg also reaches its descendants; if the group
  // signal fails, only the child itself gets SIGKILL.
  if (::killpg(pid, SIGTERM) == 0) {
    std::this_thread::sleep_for(kKillGrace);
    ::killpg(pid, SIGKILL);
  } else {
    ::kill(pid, SIGKILL);
  }
}

// Blocks until the child ends, retrying on EINTR. It yields the exit status, or none when waitpid
// fails or the child died by a signal (low seven status bits nonzero).
std::optional<int32_t> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if ((status & 0x7f) != 0) return std::nullopt;
  return (status >> 8) & 0xff;
}

CommandAttemptResult unavailable(std::string message) {
  CommandAttemptResult result;
  result.status = "error";
  result.structured_error = "sandbox_unavailable";
  result.error = std::move(message);
  result.runtime_mode = "unsupported";
  result.backend = "none";
  return result;
}

// Starts from the daemon's whole environment filtered by the shared shell policy. SSH_AUTH_SOCK is
// dropped in every mode but full access, and the proxy's variables replace inherited ones of the
// same name.
std::map<std::string, std::string> child_environment(const AttemptRequest& request, const ManagedProxyHolder* proxy) {
  protocol::ShellEnvironmentPolicy policy;
  policy.inherit = protocol::ShellEnvironmentPolicyInherit::All;
  policy.ignore_default_excludes = request.env_ignore_default_excludes;
  const auto parent = protocol::process_environment();
  auto env = protocol::populate_env(parent, policy, std::nullopt);
  if (request.sandbox_mode != kFullAccess) env.erase("SSH_AUTH_SOCK");
  if (proxy != nullptr) {
    for (const auto& [name, value] : proxy->environment()) env.insert_or_assign(name, value);
  }
  return env;
}

struct SupervisedRun {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int32_t> exit_code;
  bool timed_out = false;
  bool cancelled = false;
};

SupervisedRun supervise(const std::shared_ptr<DaemonState>& state, const AttemptRequest& request,
                        SpawnedChild& child, const CancellationToken& token) {
  auto out_reader = StreamReader::spawn(state, request.command_id, "stdout", std::move(child.stdout_pipe),
                                        request.live_output);
  auto err_reader = StreamReader::spawn(state, request.command_id, "stderr", std::move(child.stderr_pipe),
                                        request.live_output);
  const auto finished = [](const std::optional<StreamReader>& r) { return !r || r->is_finished(); };

  SupervisedRun run;
  const std::optional<Clock::time_point> deadline =
      request.timeout_ms ? deadline_after(*request.timeout_ms) : std::nullopt;
  bool exited = false;
  // The first pass checks without sleeping, so a child that exits at once costs no poll interval.
  // Cancellation is tested before the deadline, so when both hold the run counts as cancelled.
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(kPollInterval);
    if (token.is_cancelled()) {
      run.cancelled = true;
      stop_child(child.pid);
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      run.timed_out = true;
      stop_child(child.pid);
      break;
    }
    if (!exited) exited = child_has_exited(child.pid);
    // A background process may still hold the pipes; the run ends when they close.
    if (exited && finished(out_reader) && finished(err_reader)) break;
  }
  // Reaped on every way out of the loop; after stop_child this waits for the signalled child. Only
  // then are the readers finished for their text.
  run.exit_code = reap(child.pid);
  if (out_reader) run.stdout_text = out_reader->finish();
  if (err_reader) run.stderr_text = err_reader->finish();
  return run;
}

// Cancellation outranks timeout, and both leave exit_code empty. Otherwise the code is kept, and a
// nonzero or missing one gets a structured error.
void classify(const AttemptRequest& request, SupervisedRun& run, CommandAttemptResult& result) {
  result.status = "error";
  if (run.cancelled) {
    result.structured_error = "cancelled";
    result.error = "Command cancelled by request";
    return;
  }
  if (run.timed_out) {
    result.structured_error = "timeout";
    result.error = fmt::format("Command timed out after {}ms", request.timeout_ms.value_or(0));
    return;
  }
  result.exit_code = run.exit_code;
  if (run.exit_code == 0) {
    result.status = "success";
    return;
  }
  result.error = run.exit_code ? fmt::format("Command failed with exit code {}", *run.exit_code) : "Command failed";
  // Exit 2 with "syntax error" on stderr is taken as the shell rejecting the script, so it is
  // never reported as a sandbox denial.
  const bool syntax_error =
      run.exit_code == 2 && ascii_lower(run.stderr_text).find("syntax error") != std::string::npos;
  // Full access cannot be denied by a sandbox. Otherwise either the launch heuristic (given -1
  // when the child died by signal) or the output phrases can mark the run sandbox_denied.
  if (request.sandbox_mode == kFullAccess || syntax_error) {
    result.structured_error = "command_exit_nonzero";
  } else if (launch_likely_sandbox_denied(run.exit_code.value_or(-1), run.stdout_text, run.stderr_text) ||
             is_likely_sandbox_denied(run.stdout_text, run.stderr_text)) {
    result.structured_error = "sandbox_denied";
  } else {
    result.structured_error = "command_exit_nonzero";
  }
}

}  // namespace

// Example: "Read-Only FS!" gives "readonlyfs"; bytes outside ASCII letters and digits are dropped.
std::string compact_ascii_alnum(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

// Testing the joined text as well lets a phrase that starts at the end of stdout and ends at the
// start of stderr still match across the newline.
bool is_likely_sandbox_denied(std::string_view stdout_text, std::string_view stderr_text) {
  std::string aggregated(stdout_text);
  aggregated.push_back('\n');
  aggregated.append(stderr_text);
  return text_looks_denied(stdout_text) || text_looks_denied(stderr_text) || text_looks_denied(aggregated);
}

// The proxy must start before the spawn, because its environment and sandbox context feed into it.
// If it fails, the attempt ends as sandbox_unavailable and no child is started.
CommandAttemptResult run_single_attempt(const std::shared_ptr<DaemonState>& state, const AttemptRequest& request) {
  std::unique_ptr<ManagedProxyHolder> proxy;
  if (request.managed_network) {
    auto started = start_managed_network_proxy(state, request);
    if (!started) return unavailable(started.error());
    proxy = std::move(*started);
  }

  SpawnRequest spawn{
      .script = request.command,
      .cwd = request.cwd,
      .sandbox_policy_cwd = request.sandbox_policy_cwd,
      .sandbox_mode = request.sandbox_mode,
      .network_access = request.network_access,
      .env = child_environment(request, proxy.get()),
      .proxy = proxy ? proxy->proxy() : nullptr,
      .sandbox_context = proxy ? proxy->sandbox_context() : nullptr,
      .additional_permissions = request.additional_permissions ? &*request.additional_permissions : nullptr,
      .writable_roots = request.writable_roots,
  };

  // Registered before spawning, so a cancel request can find the token for the child's whole life;
  // the spawn-failure path removes it again.
  const CancellationToken token;
  register_running_token(*state, request.command_id, token);
  auto spawned = spawn_command(spawn);
  if (!spawned) {
    remove_running_token(*state, request.command_id, token);
    return unavailable(fmt::format("sandbox backend unavailable: {}", spawned.error().message));
  }
  const BackendSelection& selection = spawned->selection;
  emit_json_value(*state, json::Object{
                              {"attempt", request.attempt},
                              {"backend", selection.backend},
                              {"command_id", request.command_id},
                              {"event", "command_started"},
                              {"pid", static_cast<int64_t>(spawned->child.pid)},
                              {"reason", selection.reason ? json::Value(*selection.reason) : json::Value(nullptr)},
                              {"runtime_mode", selection.runtime_mode},
                          });

  SupervisedRun run = supervise(state, request, spawned->child, token);
  remove_running_token(*state, request.command_id, token);

  CommandAttemptResult result;
  result.runtime_mode = selection.runtime_mode;
  result.backend = selection.backend;
  classify(request, run, result);
  result.stdout_text = std::move(run.stdout_text);
  result.stderr_text = std::move(run.stderr_text);
  proxy.reset();  // shuts the proxy down once the outputs are collected
  return result;
}

}  // namespace sarvik::sandboxd
