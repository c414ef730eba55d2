/*
 * Starts shell commands for the daemon, either directly on the host or under the seatbelt
 * launcher. spawn_command sends every mode except danger-full-access to spawn_macos_command. That
 * path refuses to nest inside an inherited sandbox, needs the launcher to exist and pass a
 * one-time probe, resolves the working folders, and has prepare_managed_sandbox_exec build the
 * command line. Both paths end in spawn_process, which gives the child null input, piped output, a
 * replaced environment and its own process group. The launcher path and the probe result are each
 * computed once per process.
 */
#include "backend/spawner.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "backend/sandbox_additions.h"
#include "sarvik/error/error.h"
#include "sarvik/text/utf8.h"

// The probe runs with the daemon's own environment, unlike commands, which get only the variables
// in their request.
extern char** environ;

namespace sarvik::sandboxd {
namespace {

constexpr std::string_view kFullAccess = "danger-full-access";
// A profile that allows everything, so the probe tests only whether the launcher can apply a
// profile at all.
constexpr char kProbeProfile[] = "(version 1)\n(allow default)\n";
constexpr char kProbeTarget[] = "/usr/bin/true";

bool path_exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

bool is_blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child leads a new process group, starts with no blocked signals, and gets the
  // broken-pipe signal back (the daemon ignores it; its children must not inherit that).
  void own_process_group() {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Group 0 makes the child's own process id its group id.
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

std::vector<std::string> env_entries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into texts, which must stay alive and unchanged until the spawn. The trailing
// null ends the array, as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct ProcessSpec {
  std::string program;
  std::vector<std::string> argv;  // argv[0] included
  std::optional<std::string> cwd;
  // spawn_process dereferences this without a check; both callers set it.
  const std::map<std::string, std::string>* env = nullptr;
};

// Null standard input, piped standard output and error, cleared and replaced environment,
// own process group; no other descriptor of the daemon reaches the child.
std::expected<SpawnedChild, IoError> spawn_process(const ProcessSpec& spec) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the daemon's pipe ends out of every spawned program. dup2 onto descriptors
  // 1 and 2 gives the child its own copies, which do not carry that flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_io_error(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(os_io_error(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnSetup setup;
  setup.own_process_group();
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), STDERR_FILENO);
  // In the child, every descriptor above standard error is closed, whatever its flags.
  posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(setup.actions(), spec.cwd->c_str());

  // Copied because c_strings needs writable strings.
  std::vector<std::string> argv_texts = spec.argv;
  std::vector<std::string> env_texts = env_entries(*spec.env);
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
  // posix_spawn returns the error number itself and does not set errno.
  if (rc != 0) return std::unexpected(os_io_error(rc));
  // Only the read ends are handed on; the write ends stay with the local owners.
  return SpawnedChild{pid, std::move(out_read), std::move(err_read)};
}

std::string current_dir_or_empty() {
  char buf[PATH_MAX];
  // An empty result means failure, with errno left by getcwd for the caller to read.
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

std::string locate_sandbox_exec() {
#ifdef __APPLE__
  return "/usr/bin/sandbox-exec";
#else
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the returned length builds the text. For
  // "/opt/x/bin/sandboxd" the result is "/opt/x/bin/sandbox-exec".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/usr/bin/sandbox-exec";
  std::string exe(buf, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return exe.substr(0, slash == std::string::npos ? 0 : slash) + "/sandbox-exec";
#endif
}

bool run_probe() {
  const std::string& launcher = sandbox_exec_path();
  SpawnSetup setup;
  // The probe gets the null device as input: it must never read the protocol channel.
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_texts = {launcher, "-p", kProbeProfile, kProbeTarget};
  auto argv = c_strings(argv_texts);
  pid_t pid = -1;
  if (::posix_spawn(&pid, launcher.c_str(), setup.actions(), setup.attr(), argv.data(), environ) != 0) return false;
  int status = 0;
  // The wait is retried when a signal interrupts it; any other wait failure counts as an unusable
  // launcher.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A zero status means the launcher exited normally with code 0; death by a signal or a non-zero
  // exit fails the probe.
  return status == 0;
}

}  // namespace

IoError os_io_error(int errno_value) {
  IoErrorKind kind = IoErrorKind::Other;
  // Access and permission errors map to PermissionDenied, EINVAL maps to InvalidInput, and
  // everything else maps to Other, always with the system's message text.
  if (errno_value == EACCES || errno_value == EPERM) kind = IoErrorKind::PermissionDenied;
  if (errno_value == EINVAL) kind = IoErrorKind::InvalidInput;
  return IoError{kind, error::os_error_text(errno_value)};
}

std::string select_shell() {
  if (path_exists("/bin/bash")) return "/bin/bash";
  if (path_exists("/bin/zsh")) return "/bin/zsh";
  return "/bin/sh";
}

std::string shell_script_with_options(std::string_view shell, std::string_view script) {
  // Examples: "/bin/zsh" with "ls" gives "set -o pipefail +o bg_nice; ls", "/bin/bash" gives "set
  // -o pipefail; ls", and only exactly "/bin/sh" gets the script alone.
  if (shell == "/bin/sh") return std::string(script);
  const size_t slash = shell.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? shell : shell.substr(slash + 1);
  if (name == "zsh") return fmt::format("set -o pipefail +o bg_nice; {}", script);
  return fmt::format("set -o pipefail; {}", script);
}

std::optional<std::string> inherited_sandbox_reason() {
  const auto non_blank = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // Unset values, invalid UTF-8 and whitespace-only values all count as absent.
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    const std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  };
  // SARVIK_SANDBOX is checked first, and its trimmed value is quoted in the reason.
  if (auto value = non_blank("SARVIK_SANDBOX")) {
    return fmt::format("host process is already sandboxed (SARVIK_SANDBOX={}); nested sandbox-exec is not permitted",
                       *value);
  }
  if (non_blank("APP_SANDBOX_CONTAINER_ID")) {
    return "host process is already in App Sandbox; nested sandbox-exec is not permitted";
  }
  return std::nullopt;
}

const std::string& sandbox_exec_path() {
  static const std::string path = locate_sandbox_exec();
  return path;
}

bool can_apply_macos_seatbelt() {
  // The first call spawns the probe and waits for it; every later call returns the stored result.
  static const bool probe = run_probe();
  return probe;
}

std::expected<absolute_path::AbsolutePathBuf, IoError> normalize_absolute_cwd(const std::optional<std::string>& cwd) {
  std::string path;
  if (!is_blank(cwd)) path = *cwd;
  // A blank cwd means the process's own folder, and a relative one is joined to it, so "src" run
  // from "/work" becomes "/work/src".
  if (path.empty() || path.front() != '/') {
    std::string here = current_dir_or_empty();
    if (here.empty()) return std::unexpected(os_io_error(errno));
    path = path.empty() ? here : here + "/" + path;
  }
  auto absolute = absolute_path::AbsolutePathBuf::from_absolute_path(path);
  if (!absolute) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, fmt::format("invalid command cwd for sandbox: {}", absolute.error().message)});
  }
  return *absolute;
}

std::expected<Spawned, IoError> spawn_command(const SpawnRequest& request) {
  // Only the exact text danger-full-access runs unsandboxed; every other mode, an empty one
  // included, goes through the sandbox.
  if (request.sandbox_mode != kFullAccess) return spawn_macos_command(request);
  const std::string shell = select_shell();
  ProcessSpec spec{
      .program = shell,
      .argv = {shell, "-lc", shell_script_with_options(shell, request.script)},
      // Set only for a non-blank text, taken untrimmed and unnormalised.
      .cwd = is_blank(request.cwd) ? std::nullopt : request.cwd,
      .env = &request.env,
  };
  auto child = spawn_process(spec);
  if (!child) return std::unexpected(child.error());
  return Spawned{std::move(*child), BackendSelection{std::nullopt, std::string(kFullAccess), "host_shell"}};
}

std::expected<Spawned, IoError> spawn_macos_command(const SpawnRequest& request) {
  // These checks match get_runtime_status, but here an inherited sandbox is reported as permission
  // denied.
  if (auto reason = inherited_sandbox_reason()) {
    return std::unexpected(IoError{IoErrorKind::PermissionDenied, *reason});
  }
  if (!path_exists(sandbox_exec_path().c_str()) || !can_apply_macos_seatbelt()) {
    return std::unexpected(IoError{IoErrorKind::Unsupported, "sandbox-exec unavailable or unusable"});
  }
  auto cwd = normalize_absolute_cwd(request.cwd);
  if (!cwd) return std::unexpected(cwd.error());
  // A blank policy folder falls back to the command's normalised folder.
  auto policy_cwd = is_blank(request.sandbox_policy_cwd) ? cwd : normalize_absolute_cwd(request.sandbox_policy_cwd);
  if (!policy_cwd) return std::unexpected(policy_cwd.error());

  const std::string shell = select_shell();
  SandboxLaunchRequest launch{
      .program = shell,
      .args = {"-lc", shell_script_with_options(shell, request.script)},
      .cwd = *cwd,
      .sandbox_policy_cwd = *policy_cwd,
      .sandbox_mode = request.sandbox_mode,
      .network_access = request.network_access,
      .env = request.env,
      .proxy = request.proxy,
      .sandbox_context = request.sandbox_context,
      .additional_permissions = request.additional_permissions,
      .writable_roots = request.writable_roots,
  };
  auto prepared = prepare_managed_sandbox_exec(launch);
  if (!prepared) return std::unexpected(prepared.error());
  if (prepared->command.empty()) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "sandbox manager returned an empty command"});
  }
  std::vector<std::string> argv = prepared->command;
  // arg0 replaces only the name the child sees; the executable is still the command's first
  // element.
  if (prepared->arg0) argv.front() = *prepared->arg0;
  std::string program = prepared->command.front();
  // The profile names the macOS launcher; here it is our own beside the daemon.
  if (program == "/usr/bin/sandbox-exec") program = sandbox_exec_path();
  ProcessSpec spec{.program = program, .argv = std::move(argv), .cwd = prepared->cwd.str(), .env = &prepared->env};
  auto child = spawn_process(spec);
  if (!child) return std::unexpected(child.error());
  // Every mode other than read-only is reported as workspace-write, matching the policy
  // legacy_policy built.
  const std::string mode = request.sandbox_mode == "read-only" ? "read-only" : "workspace-write";
  return Spawned{std::move(*child), BackendSelection{std::nullopt, mode, "macos_seatbelt_policy"}};
}

}  // namespace sarvik::sandboxd
