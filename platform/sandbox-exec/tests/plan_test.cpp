/*
 * Checks derive_plan, which turns a parsed seatbelt-style profile into a Plan of root access,
 * per-path mounts, network mode and socket flags. It also checks bwrap_arguments, which turns a
 * Plan into a bubblewrap command line. Most tests create real files under a TestFolder and pass
 * their paths as profile parameters. They compare only the mounts under that folder, because the
 * base policy may add mounts of its own. The last test builds a Plan by hand, so it needs no
 * files.
 */
#include "sarvik/sandbox_exec/plan.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "sarvik/sandbox_exec/bwrap.h"
#include "sarvik/sandboxing/seatbelt_policies.h"
#include "test_folder.h"

namespace sarvik::sandbox_exec {
namespace {

using testing::regex_escape;
using testing::TestFolder;
namespace fs = std::filesystem;

// Parses and derives in one step. A parse error is recorded as a non-fatal failure with its
// description, and an empty Plan comes back, so the caller's expectations fail instead of the test
// stopping.
Plan plan_for(const std::string& text, const sbpl::Params& params = {}) {
  auto profile = sbpl::parse_profile(text, params);
  if (!profile) {
    ADD_FAILURE() << sbpl::describe(profile.error());
    return {};
  }
  return derive_plan(*profile);
}

// Creates or truncates the file and leaves it holding one byte.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(SandboxExecPlan, WorkspaceWriteMounts) {
  TestFolder t;
  fs::create_directories(t / "w/.git");
  fs::create_directories(t / "w/.agents");
  fs::create_directories(t / "home/.ssh");
  fs::create_directories(t / "p");
  touch(t / "home/.netrc");
  touch(t / "p/a.key");
  touch(t / "p/b.txt");
  fs::create_directory_symlink(t / "home/.ssh", t / "ssh-link");
  fs::create_directories(t / "gone");  // named, then removed: nothing to mount

  std::string w = regex_escape(t / "w");
  std::string text = std::string(sandboxing::seatbelt_base_policy()) +
      "(allow file-read*)\n"
      "(allow file-write* (require-all (subpath (param \"W\")) "
      "(require-not (subpath (param \"W_EXCLUDED_0\"))) (require-not (regex #\"^" + w + "/\\.agents(/.*)?$\")) ))\n"
      "(deny file-read* file-write* (subpath (param \"SECRET_0\")) (subpath (param \"SECRET_1\")) "
      "(subpath (param \"GONE\")))\n"
      "(deny file-read* (regex #\"^" + regex_escape(t / "p") + "/[^/]*\\.key(/.*)?$\"))\n";
  // The folder existed while the profile text was built. It is removed before parsing, so GONE
  // names a path that no longer exists, and the expected list holds no mount for it.
  fs::remove(t / "gone");
  // Parameters are substituted into the profile. The symlink passed as SECRET_0 is expected to
  // appear only through its resolved target.
  Plan plan = plan_for(text, {{"W", t / "w"}, {"W_EXCLUDED_0", t / "w/.git"}, {"SECRET_0", t / "ssh-link"},
                              {"SECRET_1", t / "home/.netrc"}, {"GONE", t / "gone"}});
  EXPECT_EQ(plan.root, Access::ReadOnly);
  // The third field is true for the folders and false for the files here, and the list is in path
  // order. The .key regex yields a mount for a.key but not for b.txt. The .agents regex and the
  // excluded .git both become read-only mounts inside the writable w.
  const std::vector<Mount> want = {
      {t / "home/.netrc", Access::Hidden, false, false},
      {t / "home/.ssh", Access::Hidden, true, false},  // the link's target
      {t / "p/a.key", Access::Hidden, false, false},
      {t / "w", Access::ReadWrite, true, false},
      {t / "w/.agents", Access::ReadOnly, true, false},
      {t / "w/.git", Access::ReadOnly, true, false},
  };
  std::vector<Mount> ours;
  // Only mounts under the test folder are compared; any other mounts the base policy contributes
  // are left out.
  for (const auto& m : plan.mounts) {
    if (m.path.starts_with(t.path().string())) ours.push_back(m);
  }
  EXPECT_EQ(ours, want);
  // No network rule is granted, so the network stays None and Unix sockets stay off.
  EXPECT_EQ(plan.network, Network::None);
  EXPECT_FALSE(plan.unix_sockets);
}

TEST(SandboxExecPlan, UnanchoredDenialsCoverTheWorkingFolder) {
  TestFolder t;
  fs::create_directories(t / ".agent-browser");
  fs::create_directories(t / "other");
  auto previous = fs::current_path();
  // The regex has no ^ anchor, so it is matched against the working folder's children, and
  // switching into the test folder makes .agent-browser one of them. The previous folder is
  // restored before any assertion so later tests run where they started.
  fs::current_path(t.path());
  Plan plan = plan_for(
      "(version 1)(deny default)(allow file-read*)"
      "(deny file-read* file-write* (regex #\"/\\.agent-browser(/.*)?$\"))");
  fs::current_path(previous);
  EXPECT_NE(std::ranges::find(plan.mounts, Mount{t / ".agent-browser", Access::Hidden, true, false}), plan.mounts.end());
  // Only the matching child becomes a mount; its sibling is left out.
  EXPECT_FALSE(std::ranges::any_of(plan.mounts, [&](const Mount& m) { return m.path == t / "other"; }));
}

TEST(SandboxExecPlan, RestrictedReadsKeepTheSystemRuntime) {
  TestFolder t;
  fs::create_directories(t / "r/inner");
  std::string text = std::string(sandboxing::seatbelt_base_policy()) +
                     "(allow file-read* (subpath (param \"READABLE_ROOT_0\")))\n" +
                     std::string(sandboxing::seatbelt_platform_defaults_policy());
  // Reads are granted only under r plus the platform defaults, so the root is Hidden and the
  // system runtime has to come in as read-only mounts.
  Plan plan = plan_for(text, {{"READABLE_ROOT_0", t / "r"}});
  EXPECT_EQ(plan.root, Access::Hidden);
  auto mounted = [&](std::string_view path) {
    return std::ranges::any_of(plan.mounts, [&](const Mount& m) { return m.path == path && m.access == Access::ReadOnly; });
  };
  EXPECT_TRUE(mounted(t / "r"));
  EXPECT_TRUE(mounted("/usr/bin"));
  EXPECT_TRUE(mounted("/usr/lib"));
  EXPECT_TRUE(mounted("/etc"));
  // lib64 is checked only where the host has it.
  if (fs::exists("/usr/lib64")) {
    EXPECT_TRUE(mounted("/usr/lib64"));
  }
  // User home folders stay out of the plan.
  EXPECT_FALSE(std::ranges::any_of(plan.mounts, [](const Mount& m) { return m.path == "/home" || m.path == "/root"; }));
  // Where /lib is a symlink on the host, it must appear among the root symlinks so the hidden root
  // keeps it.
  if (fs::is_symlink("/lib")) {
    EXPECT_TRUE(std::ranges::any_of(plan.root_symlinks, [](const Symlink& s) { return s.path == "/lib"; }));
  }
}

TEST(SandboxExecPlan, Network) {
  struct Case {
    std::string_view rules;
    Network network;
    std::vector<std::uint16_t> ports;
    bool bind;
  };
  // Outbound grants to specific localhost ports give Ports, with the ports ascending: 3128 then
  // 1080 in the text, {1080, 3128} expected. A wildcard localhost port gives Loopback.
  // Unrestricted outbound gives Full. tcp_bind is true only where a rule grants network-bind, as
  // network* does.
  const Case kCases[] = {
      {"", Network::None, {}, false},
      {"(allow network-outbound (remote ip \"localhost:3128\"))(allow network-outbound (remote ip \"localhost:1080\"))",
       Network::Ports, {1080, 3128}, false},
      {"(allow network-bind (local ip \"*:*\"))(allow network-outbound (remote ip \"localhost:*\"))",
       Network::Loopback, {}, true},
      {"(allow network-outbound)(allow network-inbound)", Network::Full, {}, false},
      {"(allow network*)", Network::Full, {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rules);
    // Each case appends its rules to a minimal profile that allows only reads.
    Plan plan = plan_for("(version 1)(deny default)(allow file-read*)" + std::string(c.rules));
    EXPECT_EQ(plan.network, c.network);
    EXPECT_EQ(plan.tcp_connect_ports, c.ports);
    EXPECT_EQ(plan.tcp_bind, c.bind);
  }
}

TEST(SandboxExecPlan, DeniedSocketIsMaskedWhenSocketsAreAllowed) {
  TestFolder t;
  std::string socket_path = t / "agent.sock";
  // The denial needs a real socket file: binding an AF_UNIX socket creates it, and closing the
  // descriptor leaves the file in place. The copy stops one byte short of sun_path so the zero
  // from value-initialisation ends the name.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);

  // Unix sockets are allowed in general while one literal socket is denied, so the plan turns
  // sockets on and hides that one path with a file mount.
  Plan plan = plan_for(
      "(version 1)(deny default)(allow file-read*)(allow system-socket (socket-domain AF_UNIX))"
      "(allow network-outbound (remote unix-socket))"
      "(deny network-outbound (remote unix-socket (literal (param \"SOCK\"))))",
      {{"SOCK", socket_path}});
  EXPECT_TRUE(plan.unix_sockets);
  EXPECT_EQ(plan.mounts, (std::vector<Mount>{{socket_path, Access::Hidden, false, false}}));
}

// Folders the profile keeps from being written themselves (the agent socket's folders) while
// their parent is writable become mount points, so they cannot be renamed away.
TEST(SandboxExecPlan, WriteProtectedFoldersInWritableAreasAreMountPoints) {
  TestFolder t;
  fs::create_directories(t / "d/sock-dir");
  fs::create_directories(t / "ro/locked");
  // ROOT makes the whole folder writable. D and SOCK_DIR are write-denied only as literals, so
  // their contents stay writable and each becomes a ReadWrite mount point. LOCKED lies under RO,
  // which is read-only already.
  Plan plan = plan_for(
      "(version 1)(deny default)(allow file-read*)"
      "(allow file-write* (subpath (param \"ROOT\")))"
      "(deny file-write* (subpath (param \"RO\")))"
      "(deny file-write* (literal (param \"SOCK_DIR\")) (literal (param \"D\")) (literal (param \"LOCKED\")))",
      {{"ROOT", t.path()}, {"RO", t / "ro"}, {"SOCK_DIR", t / "d/sock-dir"}, {"D", t / "d"},
       {"LOCKED", t / "ro/locked"}});
  std::vector<Mount> ours;
  for (const auto& m : plan.mounts) {
    if (m.path.starts_with(t.path().string())) ours.push_back(m);
  }
  // "locked" sits in a read-only area already: nothing to add.
  EXPECT_EQ(ours, (std::vector<Mount>{{t.path(), Access::ReadWrite, true, false},
                                      {t / "d", Access::ReadWrite, true, false},
                                      {t / "d/sock-dir", Access::ReadWrite, true, false},
                                      {t / "ro", Access::ReadOnly, true, false}}));
}

TEST(SandboxExecPlan, BwrapArguments) {
  Plan plan;
  plan.root = Access::ReadOnly;
  // Nested entries follow their parents. /w/secret is Hidden with its fourth field true while a
  // read-only mount sits beneath it.
  plan.mounts = {{"/w", Access::ReadWrite, true, false},
                 {"/w/.git", Access::ReadOnly, true, false},
                 {"/w/secret", Access::Hidden, true, true},
                 {"/w/secret/open", Access::ReadOnly, true, false},
                 {"/h/.ssh", Access::Hidden, true, false},
                 {"/h/.netrc", Access::Hidden, false, false}};
  int next_fd = 40;
  std::vector<std::string> command = {"/bin/sh", "-c", "true"};
  // The allocator hands out descriptors from 40 and is used once, for the hidden file /h/.netrc,
  // whose --ro-bind-data reads descriptor 40. Descriptor 9 becomes the --seccomp argument.
  auto args = bwrap_arguments(plan, command, [&] { return next_fd++; }, 9, false);
  // Expected order: --unshare-net for Network::None, the read-only root and /dev, then each mount
  // in plan order. A Hidden folder becomes a tmpfs with permissions 0111 when its fourth field is
  // true and 0000 otherwise, and a Hidden file becomes empty data. The 0000 folder is remounted
  // read-only afterwards, then come seccomp and the command after --.
  const std::vector<std::string> want = {
      "/usr/bin/bwrap", "--die-with-parent", "--cap-drop", "ALL", "--unshare-net",
      "--ro-bind", "/", "/", "--dev", "/dev",
      "--bind", "/w", "/w",
      "--ro-bind", "/w/.git", "/w/.git",
      "--perms", "0111", "--tmpfs", "/w/secret",
      "--ro-bind", "/w/secret/open", "/w/secret/open",
      "--perms", "0000", "--tmpfs", "/h/.ssh",
      "--perms", "0000", "--ro-bind-data", "40", "/h/.netrc",
      "--remount-ro", "/h/.ssh",
      "--seccomp", "9",
      "--", "/bin/sh", "-c", "true"};
  EXPECT_EQ(args, want);
  // This call adds no --new-session.
  EXPECT_EQ(std::ranges::count(args, std::string("--new-session")), 0);

  // Without Landlock scoping the command gets its own process-ID namespace; a hidden root
  // still needs /proc.
  plan.root = Access::Hidden;
  plan.mounts.clear();
  plan.network = Network::Full;
  // With the last argument true, the command gets --unshare-pid and a fresh /proc. Full network
  // drops --unshare-net, and a hidden root binds nothing at /.
  EXPECT_EQ(bwrap_arguments(plan, command, [] { return -1; }, std::nullopt, true),
            (std::vector<std::string>{"/usr/bin/bwrap", "--die-with-parent", "--cap-drop", "ALL", "--unshare-pid",
                                      "--dev", "/dev", "--proc", "/proc", "--", "/bin/sh", "-c", "true"}));
  // With the last argument false, the host /proc is bound read-only instead.
  EXPECT_EQ(bwrap_arguments(plan, command, [] { return -1; }, std::nullopt, false),
            (std::vector<std::string>{"/usr/bin/bwrap", "--die-with-parent", "--cap-drop", "ALL", "--dev", "/dev",
                                      "--ro-bind", "/proc", "/proc", "--", "/bin/sh", "-c", "true"}));
}

}  // namespace
}  // namespace sarvik::sandbox_exec
