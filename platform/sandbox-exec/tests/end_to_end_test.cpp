// Runs the real sandbox-exec (and through it bubblewrap) on real files and sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sarvik/sandbox_exec/confine.h"
#include "sarvik/sandboxing/seatbelt_policies.h"
#include "test_folder.h"

namespace sarvik::sandbox_exec {
namespace {

using testing::TestFolder;
namespace fs = std::filesystem;

// Path of the built sandbox-exec, supplied by the build as SANDBOX_EXEC_PATH.
constexpr const char* kSandboxExec = SANDBOX_EXEC_PATH;

struct Outcome {
  int status = 0;  // as waitpid gives it
  std::string output;  // standard output and standard error together
  // Gives -1 when the process ended by a signal rather than by exiting, so a kill never passes for
  // an exit code.
  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs argv with standard input from /dev/null; `before_exec` runs in the child.
Outcome run(const std::vector<std::string>& argv, bool own_group = false,
        const std::function<void(pid_t)>& while_running = {}) {
  // O_CLOEXEC drops the original pipe ends at exec. Only the dup'd descriptors 1 and 2 stay open
  // in the child.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    // setpgid is called in both the child and the parent, so the group exists before the child
    // execs or the parent signals it, whichever happens first.
    if (own_group) setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // 127 marks a failed exec; the unprivileged-user test reads it as a binary that cannot be run.
    _exit(127);
  }
  close(pipe_fds[1]);
  if (own_group) setpgid(pid, pid);
  // The callback runs while the child is still alive and before any output has been read.
  if (while_running) while_running(pid);
  Outcome result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(pipe_fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// Each param becomes a joined -DNAME=VALUE. The -- keeps bash's own options from being read as
// sandbox-exec options.
std::vector<std::string> sandboxed(const std::string& profile, const std::vector<std::string>& params,
                                   const std::string& script) {
  std::vector<std::string> argv = {kSandboxExec, "-p", profile};
  for (const auto& p : params) argv.push_back("-D" + p);
  argv.insert(argv.end(), {"--", "/bin/bash", "-c", script});
  return argv;
}

// The shape the sandbox manager generates for workspace-write with full reads.
std::string workspace_profile() {
  // Writes are allowed under WRITABLE_ROOT_0 except in its excluded subfolder, and unlinking the
  // root folder itself is denied. Both SECRET paths are neither readable nor writable.
  return std::string(sandboxing::seatbelt_base_policy()) +
         "; allow read-only file operations\n(allow file-read*)\n"
         "(allow file-write*\n"
         "(require-all (subpath (param \"WRITABLE_ROOT_0\")) "
         "(require-not (literal (param \"WRITABLE_ROOT_0_EXCLUDED_0\"))) "
         "(require-not (subpath (param \"WRITABLE_ROOT_0_EXCLUDED_0\"))) )\n)\n"
         "(deny file-write-unlink (require-all (literal (param \"WRITABLE_ROOT_0\")) (vnode-type DIRECTORY)))\n"
         "\n(deny mach-lookup (xpc-service-name-prefix \"\"))\n"
         "\n(deny file-read* file-write* (subpath (param \"SECRET_0\")) (subpath (param \"SECRET_1\")))\n";
}

struct Workspace {
  // Lays out a writable root w holding a .git folder, plus a home folder with an SSH key and a
  // .netrc that the profile hides.
  TestFolder t;
  Workspace() {
    fs::create_directories(t / "w/.git");
    fs::create_directories(t / "home/.ssh");
    std::ofstream(t / "w/.git/config") << "[core]\n";
    std::ofstream(t / "home/.ssh/id_ed25519") << "key\n";
    std::ofstream(t / "home/.netrc") << "machine x\n";
  }
  std::vector<std::string> params() const {
    // Each value is a path in this test folder, under the parameter name the profile uses.
    return {"WRITABLE_ROOT_0=" + (t / "w"), "WRITABLE_ROOT_0_EXCLUDED_0=" + (t / "w/.git"),
            "SECRET_0=" + (t / "home/.ssh"), "SECRET_1=" + (t / "home/.netrc")};
  }
  // Each step prints its outcome: "ok" or the shell's error line.
  std::string script() const {
    // Only the first step is chained with &&, so every later line runs even when an earlier one
    // fails.
    return "echo inside > " + (t / "w/new.txt") + " && echo wrote-inside\n"
           "echo x > " + (t / "outside.txt") + "\n"
           "echo x > " + (t / "w/.git/config") + "\n"
           "cat " + (t / "home/.ssh/id_ed25519") + "\n"
           "cat " + (t / "home/.netrc") + "\n"
           "cat " + (t / "w/.git/config") + "\n";
  }
  // Expects the write inside w to succeed, and writes outside w or into w/.git to fail on a
  // read-only mount. Both secrets must fail with permission denied, while .git/config stays
  // readable.
  void expect_confined(const Outcome& r) const {
    EXPECT_EQ(r.exit_code(), 0) << r.output;
    EXPECT_NE(r.output.find("wrote-inside"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(t / "w/new.txt"));
    EXPECT_NE(r.output.find((t / "outside.txt") + ": Read-only file system"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(t / "outside.txt"));
    EXPECT_NE(r.output.find((t / "w/.git/config") + ": Read-only file system"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find((t / "home/.ssh/id_ed25519") + ": Permission denied"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find((t / "home/.netrc") + ": Permission denied"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[core]"), std::string::npos) << r.output;  // still readable
    // "key" must not appear, so the SSH key's contents never reached the output.
    EXPECT_EQ(r.output.find("key"), std::string::npos) << r.output;
  }
};

TEST(SandboxExecEndToEnd, ProbeSucceeds) {
  // The smallest invocation: an allow-everything profile, no --, and a command that only has to
  // exit 0.
  Outcome r = run({kSandboxExec, "-p", "(version 1)\n(allow default)\n", "/usr/bin/true"});
  EXPECT_EQ(r.exit_code(), 0) << r.output;
}

TEST(SandboxExecEndToEnd, WorkspaceWriteConfinesFiles) {
  Workspace ws;
  ws.expect_confined(run(sandboxed(workspace_profile(), ws.params(), ws.script())));
}

TEST(SandboxExecEndToEnd, WorksAsAnOrdinaryUser) {
  // Switching to uid and gid 65534 needs root and setpriv; without either, the test is skipped.
  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root to become nobody";
  std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  auto probe = as_nobody;
  probe.insert(probe.end(), {kSandboxExec, "-p", "(version 1)\n(allow default)\n", "/usr/bin/true"});
  Outcome p = run(probe);
  // A 127 or a permission error means this user cannot reach the built programs, so the test skips
  // instead of failing.
  if (p.exit_code() == 127 || p.output.find("Permission denied") != std::string::npos) {
    GTEST_SKIP() << "nobody cannot run the build's programs here: " << p.output;
  }
  ASSERT_EQ(p.exit_code(), 0) << p.output;

  Workspace ws;
  // Makes the test folder readable and searchable by everyone, so the unprivileged user can reach
  // the workspace paths.
  fs::permissions(ws.t.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                   fs::perms::group_read | fs::perms::others_read);
  for (const auto& entry : fs::recursive_directory_iterator(ws.t.path())) {
    // Hands every entry to the unprivileged user, so ordinary file permissions would allow the
    // writes that the sandbox must block.
    ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chown(ws.t.path().c_str(), 0, 0), 0);  // outside.txt stays unwritable by nobody anyway
  auto argv = as_nobody;
  auto inner = sandboxed(workspace_profile(), ws.params(), ws.script());
  argv.insert(argv.end(), inner.begin(), inner.end());
  Outcome r = run(argv);
  ws.expect_confined(r);
}

TEST(SandboxExecEndToEnd, RestrictedReadsStillRunPrograms) {
  TestFolder t;
  fs::create_directories(t / "r");
  std::ofstream(t / "r/seen") << "seen\n";
  std::ofstream(t / "unseen") << "unseen\n";
  // Reads are allowed only under READABLE_ROOT_0 plus the platform defaults, which must still be
  // enough for bash to start.
  std::string profile = std::string(sandboxing::seatbelt_base_policy()) +
                        "(allow file-read* (subpath (param \"READABLE_ROOT_0\")))\n" +
                        std::string(sandboxing::seatbelt_platform_defaults_policy());
  Outcome r = run(sandboxed(profile, {"READABLE_ROOT_0=" + (t / "r")},
                        "cat " + (t / "r/seen") + "; cat " + (t / "unseen") + "; echo x > " + (t / "r/new")));
  EXPECT_NE(r.output.find("seen\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("unseen\n"), std::string::npos) << r.output;
  // Readable-only access is a read-only mount, so a new file inside the readable root fails as a
  // read-only file system.
  EXPECT_NE(r.output.find((t / "r/new") + ": Read-only file system"), std::string::npos) << r.output;
}

// A listener on a loopback port; accepts are left to the kernel's backlog.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the zeroed address lets the kernel pick a free loopback port, read back with
    // getsockname. port stays 0 if any step fails, which the tests assert against.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~Listener() { close(fd); }
  std::string connect_script() const {
    // bash's /dev/tcp redirection opens a TCP connection on descriptor 3. The echo, tagged with
    // the port, runs only if the connect succeeded.
    return "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && echo connected-" + std::to_string(port);
  }
};

TEST(SandboxExecEndToEnd, NoNetworkBlocksLoopback) {
  Listener listener;
  ASSERT_NE(listener.port, 0);
  // Proves the listener is reachable outside the sandbox, so a failed connect inside can only come
  // from the sandbox.
  Outcome unsandboxed = run({"/bin/bash", "-c", listener.connect_script()});
  ASSERT_EQ(unsandboxed.exit_code(), 0) << unsandboxed.output;
  Workspace ws;
  // workspace_profile allows no network, so even loopback is blocked.
  Outcome r = run(sandboxed(workspace_profile(), ws.params(), listener.connect_script()));
  EXPECT_NE(r.exit_code(), 0);
  EXPECT_EQ(r.output.find("connected"), std::string::npos) << r.output;
}

TEST(SandboxExecEndToEnd, LoopbackProxyPortsOnly) {
  // Restricting connects to chosen ports depends on Landlock network rules.
  if (landlock_abi() < 4) GTEST_SKIP() << "kernel without Landlock network rules";
  Listener proxy;
  Listener other;
  ASSERT_NE(proxy.port, 0);
  ASSERT_NE(other.port, 0);
  // Allows outbound traffic to one loopback port only. The connect to the other listener must be
  // refused with Permission denied.
  std::string profile = workspace_profile() + "(allow network-outbound (remote ip \"localhost:" +
                        std::to_string(proxy.port) + "\"))\n" + std::string(sandboxing::seatbelt_network_policy());
  Workspace ws;
  Outcome r = run(sandboxed(profile, ws.params(), proxy.connect_script() + "; " + other.connect_script()));
  EXPECT_NE(r.output.find("connected-" + std::to_string(proxy.port)), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("connected-" + std::to_string(other.port)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Permission denied"), std::string::npos) << r.output;
}

TEST(SandboxExecEndToEnd, UnixSocketsOnlyWhenTheProfileAllowsThem) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3";
  // Python creates an AF_UNIX socket. Without the profile's AF_UNIX allowance, the seccomp filter
  // makes socket() fail with EPERM, printed as Operation not permitted.
  std::string script = "/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX); print(\"made\")'";
  Workspace ws;
  Outcome denied = run(sandboxed(workspace_profile(), ws.params(), script));
  EXPECT_NE(denied.output.find("Operation not permitted"), std::string::npos) << denied.output;
  EXPECT_EQ(denied.output.find("made"), std::string::npos) << denied.output;
  Outcome allowed = run(sandboxed(workspace_profile() + "(allow system-socket (socket-domain AF_UNIX))\n", ws.params(), script));
  EXPECT_NE(allowed.output.find("made"), std::string::npos) << allowed.output;
}

// The daemon denies writing each folder on the agent socket's path; inside a writable root
// (a /tmp-like one here) they must not be renamed away so that another socket takes the name.
TEST(SandboxExecEndToEnd, AgentSocketFoldersCannotBeRenamed) {
  TestFolder t;
  fs::create_directories(t / "d/sock-dir");
  std::string socket_path = t / "d/sock-dir/agent.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binds a real Unix socket so the path exists as a socket file; closing the descriptor leaves
  // the file in place.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  // The whole test folder is writable, but the socket and its folder sock-dir are denied file
  // writes.
  std::string profile = std::string(sandboxing::seatbelt_base_policy()) +
                        "(allow file-read*)\n(allow file-write* (subpath (param \"WRITABLE_ROOT_0\")))\n"
                        "(deny network-outbound (remote unix-socket (literal (param \"SOCK_0\"))))\n"
                        "(deny file-write* (literal (param \"SOCK_0\")) (literal (param \"SOCK_1\")))\n";
  // The mv must fail, while writes next to sock-dir and inside it still succeed.
  std::string script = "mv " + (t / "d/sock-dir") + " " + (t / "d/moved") + " && echo did-move\n"
                       "echo x > " + (t / "elsewhere.txt") + " && echo wrote-elsewhere\n"
                       "echo x > " + (t / "d/sock-dir/inside.txt") + " && echo wrote-inside\n";
  Outcome r = run(sandboxed(profile, {"WRITABLE_ROOT_0=" + t.path().string(), "SOCK_0=" + socket_path,
                                      "SOCK_1=" + (t / "d/sock-dir")},
                            script));
  EXPECT_EQ(r.output.find("did-move"), std::string::npos) << r.output;
  // sock-dir is turned into its own mount point, and renaming a mount point fails with EBUSY.
  EXPECT_NE(r.output.find("Device or resource busy"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::is_socket(socket_path));
  EXPECT_FALSE(fs::exists(t / "d/moved"));
  EXPECT_NE(r.output.find("wrote-elsewhere"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(t / "elsewhere.txt"));
  EXPECT_NE(r.output.find("wrote-inside"), std::string::npos) << r.output;  // its contents keep their access
}

TEST(SandboxExecEndToEnd, ExitStatusPassesThrough) {
  // bash's exit 3 must arrive unchanged, because sandbox-exec replaces itself with bubblewrap
  // rather than waiting on it.
  Outcome r = run(sandboxed(workspace_profile(), Workspace().params(), "exit 3"));
  EXPECT_EQ(r.exit_code(), 3) << r.output;
}

TEST(SandboxExecEndToEnd, SigtermToTheProcessGroupEndsTheCommand) {
  TestFolder t;
  std::string ready = t / "ready";
  std::string profile = "(version 1)\n(allow default)\n";
  auto start = std::chrono::steady_clock::now();
  // Running in its own process group lets the test signal the whole group at once.
  Outcome r = run(sandboxed(profile, {}, "touch " + ready + "; sleep 30; echo survived"), /*own_group=*/true,
              [&](pid_t pid) {
                // Waits up to about 10 seconds (1000 polls of 10 ms) for the ready file, so the
                // signal lands while sleep is running.
                for (int i = 0; i < 1000 && !fs::exists(ready); ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                kill(-pid, SIGTERM);
              });
  // Far less than the 30-second sleep, so the command was stopped rather than left to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.output.find("survived"), std::string::npos);
  bool killed = WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM;
  // An exit status of 128 + SIGTERM also counts, for a process in between that reports the signal
  // as an exit code.
  bool reported = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 128 + SIGTERM;
  EXPECT_TRUE(killed || reported) << "status " << r.status;
}

TEST(SandboxExecEndToEnd, SignalsStayInsideTheSandbox) {
  // A process outside the sandbox whose pid the script will try to signal.
  pid_t outside = fork();
  if (outside == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  Workspace ws;
  // Killing its own background sleep must succeed, while signalling the outside pid must fail.
  std::string script = "sleep 30 & inner=$!; kill $inner && echo inner-signalled; "
                       "kill -TERM " + std::to_string(outside) + " && echo outer-signalled; true";
  Outcome r = run(sandboxed(workspace_profile(), ws.params(), script));
  // The test kills the outside sleep itself, so it ends by SIGKILL only if the script's SIGTERM
  // never reached it.
  kill(outside, SIGKILL);
  int status = 0;
  waitpid(outside, &status, 0);
  EXPECT_NE(r.output.find("inner-signalled"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("outer-signalled"), std::string::npos) << r.output;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the outside process got the signal";
}

// Each bad invocation must exit with the refusal code 65, name its cause, and never run the touch
// that would create the marker.
TEST(SandboxExecEndToEnd, RefusesWithoutRunningTheCommand) {
  TestFolder t;
  std::string marker = t / "ran";
  std::string touch = "touch " + marker;
  struct Case {
    std::vector<std::string> argv;
    std::string_view says;
  };
  const Case kCases[] = {
      {{kSandboxExec, "-p", "(version 1)(allow default)", "-DBROKEN", "--", "/bin/bash", "-c", touch}, "NAME=VALUE"},
      {{kSandboxExec, "-z", "/bin/bash", "-c", touch}, "unknown option -z"},
      {{kSandboxExec, "/bin/bash", "-c", touch}, "no profile given"},
      {{kSandboxExec, "-p", "(version 1)(allow default)(allow file-read* (subpath (param \"NOPE\")))", "--",
        "/bin/bash", "-c", touch},
       "unknown profile parameter: NOPE"},
      {{kSandboxExec, "-p", "(version 1)(allow default", "--", "/bin/bash", "-c", touch}, "unbalanced"},
      {{kSandboxExec, "-f", t / "missing.sb", "--", "/bin/bash", "-c", touch}, "cannot read profile"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.says);
    Outcome r = run(c.argv);
    EXPECT_EQ(r.exit_code(), 65) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(SandboxExecEndToEnd, ProfileFromFile) {
  TestFolder t;
  std::ofstream(t / "p.sb") << "(version 1)\n(allow default)\n";
  // The profile is read from the file, and without -- the first argument that is not an option
  // starts the command.
  Outcome r = run({kSandboxExec, "-f", t / "p.sb", "/bin/bash", "-c", "echo from-file"});
  EXPECT_EQ(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("from-file"), std::string::npos);
}

}  // namespace
}  // namespace sarvik::sandbox_exec
