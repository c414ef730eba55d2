/*
 * Tests the root and access queries of FileSystemSandboxPolicy against a fake macOS-like tree, in
 * which /tmp and /var link into /private, plus one test on a real temporary tree. The fixture
 * wires the fake file system and a probe into a LocalHost, creates /w/.git and clears TMPDIR. Each
 * test builds a policy and compares the readable, unreadable, writable and glob lists returned for
 * working folder /w. The expectations show paths reported under their resolved top-level names,
 * and metadata folders inside writable roots kept read-only unless granted.
 */
#include <gtest/gtest.h>

#include "sarvik/protocol/file_system_policy.h"
#include "test_support.h"

namespace sarvik::protocol {
namespace {

using namespace testing;
using Mode = FileSystemAccessMode;

// The metadata folder names expected to be protected in a writable root when no entry grants them.
const std::vector<std::string> kAllNames{".git", ".agents", ".sarvik", ".aws"};

// A volume that tells letter case apart everywhere.
class SensitiveProbe final : public volume_case::VolumeCaseProbe {
 public:
  volume_case::CaseAnswer case_sensitive(std::string_view) const override { return {1, 0}; }
};

class RootQueriesTest : public ::testing::Test {
 protected:
  // fs is declared before host, so host is built from an existing file system. /w/.git is created
  // so the working tree holds a real .git folder.
  RootQueriesTest() : fs(macos_like_tree()), host{fs.get(), &probe} { fs->add_dir("/w/.git"); }

  std::unique_ptr<absolute_path::FakeFileSystem> fs;
  SensitiveProbe probe;
  LocalHost host;
  // Clears TMPDIR for each test, so no temp-directory root appears unless a test sets one.
  TmpdirGuard tmpdir{std::nullopt};
};

TEST_F(RootQueriesTest, NonRestrictedPoliciesHaveNoRoots) {
  // Unrestricted and external-sandbox policies list no roots, are left unchanged by extra readable
  // roots, and allow writing anywhere.
  for (auto policy : {FileSystemSandboxPolicy::unrestricted(), FileSystemSandboxPolicy::external_sandbox()}) {
    EXPECT_TRUE(policy.get_readable_roots_with_cwd("/w", host).empty());
    EXPECT_TRUE(policy.get_unreadable_roots_with_cwd("/w", host).empty());
    EXPECT_TRUE(policy.get_unreadable_globs_with_cwd("/w", host).empty());
    EXPECT_TRUE(policy.get_writable_roots_with_cwd_preserving_mutable_paths("/w", host).empty());
    EXPECT_EQ(policy.with_additional_readable_roots("/w", std::vector{abs("/opt")}, host), policy);
    EXPECT_TRUE(policy.can_write_local_path_with_cwd("/etc/x", "/w", host));
  }
}

TEST_F(RootQueriesTest, ReadOnlyPolicy) {
  // Read-only means full-disk read, so there are no readable roots to list and no writable ones.
  auto policy = FileSystemSandboxPolicy::from({SandboxPolicy::ReadOnly{}}, host);
  EXPECT_EQ(policy.resolve_access_for_local_path_with_cwd("/etc/hosts", "/w", host), Mode::Read);
  EXPECT_FALSE(policy.can_write_local_path_with_cwd("/w/x", "/w", host));
  EXPECT_TRUE(policy.get_readable_roots_with_cwd("/w", host).empty());  // full-disk read
  EXPECT_TRUE(policy.get_writable_roots_with_cwd_preserving_mutable_paths("/w", host).empty());
}

TEST_F(RootQueriesTest, ReadableRootsSkipDeniedAndNormalise) {
  auto policy = FileSystemSandboxPolicy::restricted({
      path_entry("/tmp/a", Mode::Read),
      path_entry("/private/tmp/a", Mode::Read),  // the same folder under its real name
      path_entry("/w", Mode::Write),
      path_entry("/w/secret", Mode::Read),
      path_entry("/w/secret", Mode::Deny),  // deny wins at equal depth
      path_entry("/opt/gone", Mode::Deny),
  });
  // /tmp/a resolves to /private/tmp/a, so the two entries give one root. /w/secret and /opt/gone
  // are denied, so neither is listed.
  EXPECT_EQ(policy.get_readable_roots_with_cwd("/w", host),
            (std::vector{abs("/private/tmp/a"), abs("/w")}));
}

TEST_F(RootQueriesTest, UnreadableRootsAndGlobs) {
  auto policy = FileSystemSandboxPolicy::restricted({
      special_entry(FileSystemSpecialPath::root(), Mode::Deny),
      path_entry("/w/secret", Mode::Deny),
      path_entry("/tmp/s", Mode::Deny),
      entry(FileSystemPath::glob("*.pem"), Mode::Deny),
      entry(FileSystemPath::glob("**/*.env"), Mode::Deny),
      entry(FileSystemPath::glob("*.pem"), Mode::Deny),
      entry(FileSystemPath::glob("../up/*.key"), Mode::Deny),
      entry(FileSystemPath::glob("*.txt"), Mode::Read),
  });
  // The denied root itself is never listed.
  EXPECT_EQ(policy.get_unreadable_roots_with_cwd("/w", host),
            (std::vector{abs("/w/secret"), abs("/private/tmp/s")}));
  EXPECT_EQ(policy.get_unreadable_globs_with_cwd("/w", host),
            (std::vector<std::string>{"/up/*.key", "/w/**/*.env", "/w/*.pem"}));
}

TEST_F(RootQueriesTest, AdditionalReadableRootsOnlyWhereDenied) {
  // Extra roots are added only where reading would otherwise be denied, so the workspace-write
  // policy comes back unchanged.
  auto workspace = FileSystemSandboxPolicy::workspace_write({}, false, false, host);
  EXPECT_EQ(workspace.with_additional_readable_roots("/w", std::vector{abs("/opt/tool")}, host), workspace);

  auto narrow = FileSystemSandboxPolicy::restricted({path_entry("/w", Mode::Write)});
  // The repeated /opt/tool is added once, and /w/src adds nothing because /w already grants
  // access, so exactly one Read entry is appended.
  auto extended = narrow.with_additional_readable_roots(
      "/w", std::vector{abs("/opt/tool"), abs("/opt/tool"), abs("/w/src")}, host);
  auto want = narrow;
  want.entries.push_back(path_entry("/opt/tool", Mode::Read));
  EXPECT_EQ(extended, want);
}

TEST_F(RootQueriesTest, WorkspaceWriteWritableRoots) {
  auto policy = FileSystemSandboxPolicy::workspace_write({}, false, false, host);
  auto roots = policy.get_writable_roots_with_cwd_preserving_mutable_paths("/w", host);
  // Under /w all four metadata folders are read-only, whether or not they exist. /private/tmp gets
  // no read-only subpaths but protects the same names.
  const std::vector<WritableRoot> want{
      {abs("/w"), {abs("/w/.git"), abs("/w/.agents"), abs("/w/.sarvik"), abs("/w/.aws")}, kAllNames},
      {abs("/private/tmp"), {}, kAllNames},
  };
  EXPECT_EQ(roots, want);
}

TEST_F(RootQueriesTest, TmpdirRootKeepsItsAlias) {
  // With TMPDIR set, the second root is that folder under its resolved /private name.
  TmpdirGuard tmp("/var/folders/x");
  auto policy = FileSystemSandboxPolicy::workspace_write({}, false, true, host);
  auto roots = policy.get_writable_roots_with_cwd_preserving_mutable_paths("/w", host);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[1].root, abs("/private/var/folders/x"));
  EXPECT_EQ(roots[1].protected_metadata_names, kAllNames);
}

TEST_F(RootQueriesTest, DeniedAndReadOnlyFoldersInsideWritableRoot) {
  fs->add_dir("/w/out");
  auto policy = FileSystemSandboxPolicy::restricted({
      special_entry(FileSystemSpecialPath::root(), Mode::Read),
      path_entry("/w", Mode::Write),
      path_entry("/w/docs", Mode::Read),
      path_entry("/w/out", Mode::Write),
      path_entry("/w/out", Mode::Deny),  // overridden write: not a root
      path_entry("/w/.git", Mode::Write),  // an explicit grant: .git is writable
  });
  auto roots = policy.get_writable_roots_with_cwd_preserving_mutable_paths("/w", host);
  // /w/out ends up denied, so it is a read-only subpath rather than a root. The explicit grant
  // makes /w/.git a root of its own and drops .git from the protected names.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].root, abs("/w"));
  // The forced ".sarvik" of the working folder, then the entries that are not writable.
  EXPECT_EQ(roots[0].read_only_subpaths, (std::vector{abs("/w/.sarvik"), abs("/w/docs"), abs("/w/out")}));
  EXPECT_EQ(roots[0].protected_metadata_names, (std::vector<std::string>{".agents", ".sarvik", ".aws"}));
  EXPECT_EQ(roots[1].root, abs("/w/.git"));
}

TEST_F(RootQueriesTest, WriteAccessForLocalPaths) {
  auto policy = FileSystemSandboxPolicy::workspace_write({}, false, false, host);
  // Relative paths resolve against /w. .git inside the workspace stays protected, and /etc is
  // readable but not writable.
  EXPECT_TRUE(policy.can_write_local_path_with_cwd("src/a.c", "/w", host));
  EXPECT_FALSE(policy.can_write_local_path_with_cwd(".git/config", "/w", host));
  EXPECT_TRUE(policy.can_write_local_path_with_cwd("/private/tmp/x", "/w", host));
  EXPECT_FALSE(policy.can_write_local_path_with_cwd("/etc/x", "/w", host));
  EXPECT_EQ(policy.resolve_access_for_local_path_with_cwd("/etc/x", "/w", host), Mode::Read);
}

TEST_F(RootQueriesTest, UnqueryableTopLevelFolderEmptiesTheLists) {
  fs->add_dir("/locked/x");
  // Any query under /locked fails with EACCES, so the readable and writable lists come back empty
  // and writes are refused.
  fs->fail_at("/locked", EACCES);
  auto policy = FileSystemSandboxPolicy::restricted({
      path_entry("/w", Mode::Write),
      path_entry("/locked/x", Mode::Read),
      path_entry("/w/secret", Mode::Deny),
  });
  EXPECT_TRUE(policy.get_readable_roots_with_cwd("/w", host).empty());
  EXPECT_TRUE(policy.get_writable_roots_with_cwd_preserving_mutable_paths("/w", host).empty());
  EXPECT_FALSE(policy.can_write_local_path_with_cwd("/w/x", "/w", host));
  // Denied entries are still listed, without the matcher's confirmation.
  EXPECT_EQ(policy.get_unreadable_roots_with_cwd("/w", host), std::vector{abs("/w/secret")});
}

TEST(RealTree, GitPointerAndSymlinkedRoot) {
  // Builds a real tree: a worktree folder wt whose .git file points into repo/.git/worktrees/wt,
  // and link, a symlink to wt, which is passed as an extra writable root.
  TempTree tree;
  TmpdirGuard tmpdir(std::nullopt);
  LogCapture log;
  tree.dir("repo/.git/worktrees/wt");
  tree.file("wt/.git", "gitdir: ../repo/.git/worktrees/wt");
  tree.symlink(tree.path("wt"), "link");
  const std::vector<AbsolutePathBuf> extra_roots{abs(tree.path("link"))};
  auto policy = FileSystemSandboxPolicy::workspace_write(extra_roots, true, true);
  auto roots = policy.get_writable_roots_with_cwd_preserving_mutable_paths(tree.path("repo"));
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].root, abs(tree.path("repo")));
  // The worktree's git folder, which the pointer file names, is read-only inside the repo.
  EXPECT_EQ(roots[0].read_only_subpaths,
            (std::vector{abs(tree.path("repo/.git")), abs(tree.path("repo/.agents")),
                         abs(tree.path("repo/.sarvik")), abs(tree.path("repo/.aws")),
                         abs(tree.path("repo/.git/worktrees/wt"))}));
  // The linked root stays as written (only top-level aliases are resolved).
  EXPECT_EQ(roots[1].root, abs(tree.path("link")));
  // Under the link root only the .git pointer file is read-only, so link/src stays writable.
  EXPECT_EQ(roots[1].read_only_subpaths, std::vector{abs(tree.path("link/.git"))});
  EXPECT_FALSE(policy.can_write_local_path_with_cwd(tree.path("link/.git"), tree.path("repo")));
  EXPECT_TRUE(policy.can_write_local_path_with_cwd(tree.path("link/src"), tree.path("repo")));
  // The log must stay empty, so reading the pointer file and the link raises no warnings.
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace sarvik::protocol
