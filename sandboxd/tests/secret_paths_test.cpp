/*
 * Checks how secret locations in home folders are found and kept away from sandboxed commands.
 * Candidate homes are collected, and the existing secret paths under them are resolved through
 * links. File-system grants that reach them are dropped or rewritten. A sandbox-exec command then
 * gains deny blocks in its profile, plus -D parameters naming the agent socket path, its parent
 * folders and the secret paths. TempHome builds real throwaway folders with files and links, so
 * resolution runs against the file system.
 */
#include "backend/secret_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "backend/seatbelt_additions.h"

namespace sarvik::sandboxd {
namespace {

namespace stdfs = std::filesystem;
using protocol::FileSystemAccessMode;
using protocol::FileSystemPath;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSpecialPath;

// The result is dereferenced unchecked, so callers pass absolute text only.
AbsolutePathBuf abs(std::string_view text) { return *AbsolutePathBuf::from_absolute_path_checked(text); }

// A fresh home-like folder, canonical, removed at the end.
class TempHome {
 public:
  TempHome() {
    std::string pattern = "/tmp/sbxd-secrets-XXXXXX";
    // mkdtemp fills in the X characters in place, hence the mutable copy. canonical resolves any
    // link in the temporary root, so expected paths match the resolved paths the helpers return.
    path_ = stdfs::canonical(::mkdtemp(pattern.data())).string();
  }
  ~TempHome() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  // An empty relative part gives the home folder itself.
  AbsolutePathBuf at(std::string_view rel = {}) const { return abs(rel.empty() ? path_ : *this / rel); }
  void dir(std::string_view rel) const { stdfs::create_directories(*this / rel); }
  void file(std::string_view rel) const {
    // Parent folders are created first so nested files such as ".config/gh/hosts.yml" can be
    // written.
    stdfs::create_directories(stdfs::path(*this / rel).parent_path());
    std::ofstream(*this / rel) << "secret";
  }
  // The target comes first; the link is created at rel inside this home.
  void link(std::string_view target, std::string_view rel) const { stdfs::create_symlink(target, *this / rel); }

 private:
  std::string path_;
};

// The third field is left as nullopt in every entry these tests build.
FileSystemSandboxEntry entry(FileSystemPath path, FileSystemAccessMode access) {
  return FileSystemSandboxEntry{std::move(path), access, std::nullopt};
}

TEST(SecretHomes, HomeThenAccountWithoutDuplicates) {
  struct Case {
    std::optional<std::string_view> home, account;
    std::vector<std::string> want;
  };
  // Home comes before account. A relative home, an empty one or "~" is skipped, a trailing slash
  // counts as the same folder, and an empty account adds nothing.
  const Case kCases[] = {
      {"/home/a", "/home/b", {"/home/a", "/home/b"}},
      {"/home/a", "/home/a/", {"/home/a"}},  // the same folder once
      {"relative/home", "/home/b", {"/home/b"}},
      {"", "/home/b", {"/home/b"}},
      {std::nullopt, "/home/b", {"/home/b"}},
      {"/home/a", std::nullopt, {"/home/a"}},
      {"~", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.home.value_or("<unset>")) + " " + std::string(c.account.value_or("<none>")));
    std::vector<std::string> got;
    for (const auto& home : home_list(c.home, c.account)) got.push_back(home.str());
    EXPECT_EQ(got, c.want);
  }
}

TEST(SecretPaths, ExistingLocationsResolvedSortedAndUnique) {
  TempHome home;
  TempHome elsewhere;
  elsewhere.dir("real-ssh");
  home.link(elsewhere / "real-ssh", ".ssh");  // the link's target is what gets denied
  home.file(".netrc");
  home.file(".config/gh/hosts.yml");
  home.dir("Library/Keychains");
  home.dir(".vantor/browser-control");
  home.dir(".vantor/terminal");
  home.file(".vantor/state");
  home.dir(".docker");  // no config.json: nothing from it

  const std::vector<AbsolutePathBuf> homes{home.at()};
  std::vector<std::string> got;
  for (const auto& p : secret_read_deny_paths(homes)) got.push_back(p.str());
  // Only existing locations appear. The gh entry is its folder rather than hosts.yml, the .ssh
  // link appears as its target, and .vantor/terminal is not listed.
  std::vector<std::string> want{
      elsewhere / "real-ssh",          home / ".config/gh", home / ".netrc",
      home / ".vantor/browser-control", home / ".vantor/state", home / "Library/Keychains",
  };
  // Sorted by AbsolutePathBuf ordering, the order the function's result is compared in.
  std::ranges::sort(want, [](const std::string& a, const std::string& b) { return abs(a) < abs(b); });
  EXPECT_EQ(got, want);
}

TEST(SecretPaths, NoHomesNoSecrets) { EXPECT_TRUE(secret_read_deny_paths({}).empty()); }

TEST(SecretPaths, BrowserControlFolderMadePrivate) {
  TempHome home;
  const std::vector<AbsolutePathBuf> homes{home.at()};
  // A fixed mask makes the resulting modes independent of the runner's own mask; the old mask is
  // put back right after the call.
  const mode_t old_mask = ::umask(022);
  ensure_browser_control_socket_homes(homes);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((home / ".vantor/browser-control").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Both browser-control and its .vantor parent end up owner-only, 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((home / ".vantor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TempHome blocked;
  blocked.file(".vantor");  // a file in the way: a warning, no crash
  const std::vector<AbsolutePathBuf> blocked_homes{blocked.at()};
  ensure_browser_control_socket_homes(blocked_homes);
  // The call returns normally, and no folder appears through the file.
  EXPECT_FALSE(stdfs::is_directory(blocked / ".vantor/browser-control"));
}

TEST(CanonicalPath, DeepestResolvingAncestor) {
  TempHome home;
  home.dir("real/sub");
  home.link(home / "real", "alias");
  // The deepest existing ancestor is resolved and the rest is appended as written: "alias" becomes
  // "real" while "missing/deeper" is kept. The root maps to itself.
  EXPECT_EQ(canonical_path(home.at("alias/sub")), home.at("real/sub"));
  EXPECT_EQ(canonical_path(home.at("alias/missing/deeper")), home.at("real/missing/deeper"));
  EXPECT_EQ(canonical_path(abs("/")), abs("/"));
}

TEST(GrantsConfined, SecretGrantsDroppedOthersRewritten) {
  TempHome home;
  home.file(".ssh/known_hosts");
  home.dir("project");
  home.dir("real-data");
  home.link(home / "real-data", "data-link");
  home.link(home / ".ssh", "ssh-link");
  const std::vector<AbsolutePathBuf> secrets{home.at(".ssh")};

  const std::vector<FileSystemSandboxEntry> input{
      entry(FileSystemPath::from(home.at(".ssh/known_hosts")), FileSystemAccessMode::Read),
      entry(FileSystemPath::from(home.at("project")), FileSystemAccessMode::Write),
      entry(FileSystemPath::from(home.at("data-link")), FileSystemAccessMode::Read),
      entry(FileSystemPath::from(home.at("ssh-link")), FileSystemAccessMode::Write),  // a link into .ssh
      entry(FileSystemPath::from(home.at(".ssh")), FileSystemAccessMode::Deny),
      entry(FileSystemPath::glob(home / ".ssh/**"), FileSystemAccessMode::Read),  // globs pass
      entry(FileSystemPath::special(FileSystemSpecialPath::project_roots(".ssh")), FileSystemAccessMode::Read),
      entry(FileSystemPath::special(FileSystemSpecialPath::project_roots("data-link")), FileSystemAccessMode::Write),
      entry(FileSystemPath::special(FileSystemSpecialPath::project_roots("data-link")), FileSystemAccessMode::Read),
      entry(FileSystemPath::special(FileSystemSpecialPath::project_roots()), FileSystemAccessMode::Write),
      entry(FileSystemPath::special(FileSystemSpecialPath::minimal()), FileSystemAccessMode::Read),
  };
  // Traced: the known_hosts read, the ssh-link write into .ssh and project_roots(".ssh") are
  // dropped. The data-link read becomes its target, and the deny, the glob, the bare project roots
  // and minimal stay. The Write form of project_roots("data-link") keeps the link in its joined
  // path, while the Read form becomes the target.
  const std::vector<FileSystemSandboxEntry> want{
      input[1],
      entry(FileSystemPath::from(home.at("real-data")), FileSystemAccessMode::Read),
      input[4],
      input[5],
      entry(FileSystemPath::from(home.at("data-link")), FileSystemAccessMode::Write),  // resolved, not canonical
      entry(FileSystemPath::from(home.at("real-data")), FileSystemAccessMode::Read),
      input[9],
      input[10],
  };
  EXPECT_EQ(grants_confined_to_non_secret_paths(input, secrets, home.at()), want);

  // The project roots themselves inside a secret location are dropped too.
  EXPECT_TRUE(grants_confined_to_non_secret_paths({input[9]}, secrets, home.at(".ssh")).empty());
}

TEST(GrantsConfined, HomeRelativeSubpath) {
  TempHome home;
  home.dir(".aws");
  const absolute_path::AbsolutePathBufGuard guard(std::nullopt, home.at());
  const std::vector<AbsolutePathBuf> secrets{home.at(".aws")};
  const std::vector<FileSystemSandboxEntry> input{
      entry(FileSystemPath::special(FileSystemSpecialPath::project_roots("~/.aws")), FileSystemAccessMode::Read),
  };
  // With the guard in scope, the "~/.aws" subpath lands on the secret .aws folder, not under the
  // project root /srv/elsewhere, so the grant is dropped.
  EXPECT_TRUE(grants_confined_to_non_secret_paths(input, secrets, abs("/srv/elsewhere")).empty());
}

TEST(DaemonRules, BlocksAndParametersInOrder) {
  // The later "echo -p --" is one argument, so it is neither the profile flag nor the separator
  // and must come through unchanged.
  const std::vector<std::string> manager{"/usr/bin/sandbox-exec", "-p", "(version 1)", "-DWRITABLE_ROOT_0=/w",
                                         "--", "/bin/bash", "-lc", "echo -p --"};
  std::vector<std::string> command = manager;
  add_daemon_sandbox_rules(command, "/private/tmp/com.apple.launchd.abc/Listeners", {abs("/h/.aws"), abs("/h/.ssh")});

  // New parameters go after the existing -D argument and before "--": first the socket path and
  // each parent folder up to but not including "/", then the secret paths numbered in the order
  // given.
  const std::vector<std::string> want{
      "/usr/bin/sandbox-exec",
      "-p",
      command[2],
      "-DWRITABLE_ROOT_0=/w",
      "-DVANTOR_SSH_AUTH_SOCK_0=/private/tmp/com.apple.launchd.abc/Listeners",
      "-DVANTOR_SSH_AUTH_SOCK_1=/private/tmp/com.apple.launchd.abc",
      "-DVANTOR_SSH_AUTH_SOCK_2=/private/tmp",
      "-DVANTOR_SSH_AUTH_SOCK_3=/private",
      "-DVANTOR_SECRET_PATH_0=/h/.aws",
      "-DVANTOR_SECRET_PATH_1=/h/.ssh",
      "--",
      "/bin/bash",
      "-lc",
      "echo -p --",
  };
  EXPECT_EQ(command, want);
  // The socket rules follow the launchd pattern block with no blank line. The secret block permits
  // reading metadata of each path itself but denies connecting to sockets below it, and the
  // agent-browser block comes last.
  EXPECT_EQ(command[2],
            "(version 1)\n"
            "(deny network-outbound (remote unix-socket (regex "
            "#\"^/private/(tmp|var/run)/com\\.apple\\.launchd\\.[^/]+/Listeners$\")))\n"
            "(deny file-write* (regex #\"^/private/(tmp|var/run)/com\\.apple\\.launchd\\.[^/]+(/.*)?$\"))\n"
            "(deny network-outbound (remote unix-socket (literal (param \"VANTOR_SSH_AUTH_SOCK_0\"))))\n"
            "(deny file-write* (literal (param \"VANTOR_SSH_AUTH_SOCK_0\")) (literal (param "
            "\"VANTOR_SSH_AUTH_SOCK_1\")) (literal (param \"VANTOR_SSH_AUTH_SOCK_2\")) (literal (param "
            "\"VANTOR_SSH_AUTH_SOCK_3\")))\n"
            "\n"
            "(allow file-read-metadata (literal (param \"VANTOR_SECRET_PATH_0\")) (literal (param "
            "\"VANTOR_SECRET_PATH_1\")))\n"
            "(deny network-outbound (remote unix-socket (subpath (param \"VANTOR_SECRET_PATH_0\"))) (remote "
            "unix-socket (subpath (param \"VANTOR_SECRET_PATH_1\"))))\n"
            "\n"
            "(deny file-read* file-write* (regex #\"/\\.agent-browser(/.*)?$\"))\n"
            "(deny network-outbound (remote unix-socket (regex #\"/\\.agent-browser(/.*)?$\")))\n");
}

TEST(DaemonRules, MissingPiecesSkipTheirBlocks) {
  // No agent socket and no secrets: blocks 1 and 4 only, no parameters.
  std::vector<std::string> command{"/usr/bin/sandbox-exec", "-p", "P", "--", "true"};
  add_daemon_sandbox_rules(command, std::nullopt, {});
  // No parameters are inserted, so the separator stays at index 3.
  ASSERT_EQ(command.size(), 5u);
  EXPECT_EQ(command[3], "--");
  EXPECT_TRUE(command[2].starts_with("P\n(deny network-outbound (remote unix-socket (regex #\"^/private/"));
  EXPECT_TRUE(command[2].ends_with("\n\n(deny file-read* file-write* (regex #\"/\\.agent-browser(/.*)?$\"))\n"
                                   "(deny network-outbound (remote unix-socket (regex #\"/\\.agent-browser(/.*)?$\")))\n"));

  // No "--": the profile still gets blocks 1 and 4, nothing is inserted.
  std::vector<std::string> no_separator{"/usr/bin/sandbox-exec", "-p", "P", "true"};
  add_daemon_sandbox_rules(no_separator, "/run/agent.sock", {abs("/h/.ssh")});
  // Without a separator no parameters are inserted, and the profile names no VANTOR_ parameter, so
  // the socket and secret blocks are left out even though both are given.
  ASSERT_EQ(no_separator.size(), 4u);
  EXPECT_EQ(no_separator[2].find("VANTOR_"), std::string::npos);

  // No profile: nothing changes.
  std::vector<std::string> no_profile{"/usr/bin/sandbox-exec", "-p"};
  add_daemon_sandbox_rules(no_profile, "/run/agent.sock", {abs("/h/.ssh")});
  EXPECT_EQ(no_profile, (std::vector<std::string>{"/usr/bin/sandbox-exec", "-p"}));
}

TEST(DaemonRules, AgentSocketPaths) {
  // The socket path comes first, then each parent folder, stopping before "/"; a path directly
  // under the root yields only itself.
  EXPECT_EQ(ssh_agent_socket_paths("/run/user/1000/agent.sock"),
            (std::vector<std::string>{"/run/user/1000/agent.sock", "/run/user/1000", "/run/user", "/run"}));
  EXPECT_EQ(ssh_agent_socket_paths("/agent"), (std::vector<std::string>{"/agent"}));
}

}  // namespace
}  // namespace sarvik::sandboxd
