/*
 * Tests the file-system sandbox policy. They cover how legacy sandbox modes become ordered entry
 * lists, what workspace-write adds for writable roots and their metadata folders, and when two
 * policy paths name the same target. They also cover how gitdir pointer files are followed and how
 * special, candidate and effective paths resolve against a working folder, the environment and a
 * host. Most tests fill a FakeFileSystem, wrap it in a LocalHost and pass that host to the
 * function under test, so results depend only on the folders, files and links the test adds. Many
 * assertions compare whole entry vectors, so entry order is part of what is checked.
 */
#include "sarvik/protocol/file_system_policy.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace sarvik::protocol {
namespace {

using namespace testing;
using Mode = FileSystemAccessMode;
using absolute_path::FakeFileSystem;

// The list workspace-write yields with no writable roots and both temp locations kept: read on the
// root, write on project roots, /tmp and TMPDIR, then four project-root metadata subfolders
// flagged read-only. Tests copy and edit it by position: index 2 is /tmp, index 3 is TMPDIR, and
// index 4 is where concrete writable roots get inserted.
std::vector<FileSystemSandboxEntry> default_workspace_entries() {
  return {
      special_entry(FileSystemSpecialPath::root(), Mode::Read),
      special_entry(FileSystemSpecialPath::project_roots(), Mode::Write),
      special_entry(FileSystemSpecialPath::slash_tmp(), Mode::Write),
      special_entry(FileSystemSpecialPath::tmpdir(), Mode::Write),
      special_entry(FileSystemSpecialPath::project_roots(".git"), Mode::Read, true),
      special_entry(FileSystemSpecialPath::project_roots(".agents"), Mode::Read, true),
      special_entry(FileSystemSpecialPath::project_roots(".sarvik"), Mode::Read, true),
      special_entry(FileSystemSpecialPath::project_roots(".aws"), Mode::Read, true),
  };
}

// ReadOnly becomes Restricted with a single root-read entry, while full access and external
// sandbox become their own kinds with no entries at all; the external case must also carry no glob
// scan depth.
TEST(PolicyFromLegacy, EveryMode) {
  auto read_only = FileSystemSandboxPolicy::from({SandboxPolicy::ReadOnly{true}});
  EXPECT_EQ(read_only.kind, FileSystemSandboxKind::Restricted);
  EXPECT_EQ(read_only.entries,
            (std::vector{special_entry(FileSystemSpecialPath::root(), Mode::Read)}));

  auto full = FileSystemSandboxPolicy::from({SandboxPolicy::DangerFullAccess{}});
  EXPECT_EQ(full.kind, FileSystemSandboxKind::Unrestricted);
  EXPECT_TRUE(full.entries.empty());

  auto external = FileSystemSandboxPolicy::from({SandboxPolicy::ExternalSandbox{false}});
  EXPECT_EQ(external.kind, FileSystemSandboxKind::ExternalSandbox);
  EXPECT_TRUE(external.entries.empty());
  EXPECT_FALSE(external.glob_scan_max_depth.has_value());
}

TEST(WorkspaceWrite, DefaultEntriesInOrder) {
  FakeFileSystem fs;
  LocalHost host{&fs};
  // WorkspaceWrite with default fields yields the whole default list, so neither temp location is
  // dropped by default.
  auto policy = FileSystemSandboxPolicy::from({SandboxPolicy::WorkspaceWrite{}}, host);
  EXPECT_EQ(policy.kind, FileSystemSandboxKind::Restricted);
  EXPECT_EQ(policy.entries, default_workspace_entries());
}

TEST(WorkspaceWrite, ExclusionFlagsDropOnlyTheirEntry) {
  FakeFileSystem fs;
  LocalHost host{&fs};
  // A true third flag drops only the /tmp entry at index 2; every other entry keeps its relative
  // order.
  auto no_slash_tmp = FileSystemSandboxPolicy::workspace_write({}, false, true, host);
  auto want = default_workspace_entries();
  want.erase(want.begin() + 2);
  EXPECT_EQ(no_slash_tmp.entries, want);

  // A true second flag drops only the TMPDIR entry at index 3.
  auto no_tmpdir = FileSystemSandboxPolicy::workspace_write({}, true, false, host);
  want = default_workspace_entries();
  want.erase(want.begin() + 3);
  EXPECT_EQ(no_tmpdir.entries, want);
}

// .agents exists as a file and .sarvik does not exist, so neither gets a concrete entry; only
// existing metadata folders are listed.
TEST(WorkspaceWrite, WritableRootMetadataFoldersStayReadOnly) {
  FakeFileSystem fs;
  fs.add_dir("/r/.git");
  fs.add_dir("/r/.aws");
  fs.add_file("/r/.agents");  // a file, not a folder: not listed
  LocalHost host{&fs};
  const std::vector<AbsolutePathBuf> roots{abs("/r"), abs("/r")};
  // The root /r is passed twice: both write entries are kept, yet the concrete metadata entries
  // for /r appear once.
  auto policy = FileSystemSandboxPolicy::workspace_write(roots, false, false, host);

  auto want = default_workspace_entries();
  // Concrete roots go right after the TMPDIR entry and before the special metadata entries; their
  // concrete read-only metadata entries go at the very end.
  want.insert(want.begin() + 4, {path_entry("/r", Mode::Write), path_entry("/r", Mode::Write)});
  want.push_back(path_entry("/r/.git", Mode::Read, true));
  want.push_back(path_entry("/r/.aws", Mode::Read, true));
  EXPECT_EQ(policy.entries, want);
}

// When a metadata folder is itself listed as a writable root, no concrete read-only entry for it
// may appear.
TEST(WorkspaceWrite, ExplicitWriteRootBeatsDefaultReadOnlyEntry) {
  FakeFileSystem fs;
  fs.add_dir("/r/.git");
  LocalHost host{&fs};
  const std::vector<AbsolutePathBuf> roots{abs("/r"), abs("/r/.git")};
  auto policy = FileSystemSandboxPolicy::workspace_write(roots, false, false, host);
  for (const auto& e : policy.entries) {
    EXPECT_FALSE(e.path == FileSystemPath::from(abs("/r/.git")) && e.access == Mode::Read);
  }
  // The working folder's own ".git" entry is a special path and is kept.
  EXPECT_EQ(policy.entries[6], special_entry(FileSystemSpecialPath::project_roots(".git"),
                                             Mode::Read, true));
}

// Cases: /tmp matches its special only under the Posix convention, and root matches only "/".
// Project roots never match a concrete path, since no working folder is known. Specials match only
// with the same subpath, and a glob matches only an identical glob, never a concrete path with the
// same text.
TEST(ShareTarget, Pairs) {
  const FileSystemPath slash_tmp = FileSystemPath::special(FileSystemSpecialPath::slash_tmp());
  const FileSystemPath root = FileSystemPath::special(FileSystemSpecialPath::root());
  struct Case {
    FileSystemPath a, b;
    PathConvention convention;
    bool want;
  };
  const Case kCases[] = {
      {slash_tmp, FileSystemPath::from(abs("/tmp")), PathConvention::Posix, true},
      {FileSystemPath::from(abs("/tmp")), slash_tmp, PathConvention::Posix, true},
      {slash_tmp, FileSystemPath::from(abs("/tmp")), PathConvention::Windows, false},
      {slash_tmp, FileSystemPath::from(abs("/a/tmp")), PathConvention::Posix, false},
      {root, FileSystemPath::from(abs("/")), PathConvention::Posix, true},
      {root, FileSystemPath::from(abs("/a")), PathConvention::Posix, false},
      {FileSystemPath::special(FileSystemSpecialPath::project_roots()), FileSystemPath::from(abs("/w")),
       PathConvention::Posix, false},
      {FileSystemPath::special(FileSystemSpecialPath::project_roots(".git")),
       FileSystemPath::special(FileSystemSpecialPath::project_roots(".git")), PathConvention::Posix, true},
      {FileSystemPath::special(FileSystemSpecialPath::project_roots(".git")),
       FileSystemPath::special(FileSystemSpecialPath::project_roots()), PathConvention::Posix, false},
      {FileSystemPath::glob("*.pem"), FileSystemPath::glob("*.pem"), PathConvention::Posix, true},
      {FileSystemPath::glob("/tmp"), FileSystemPath::from(abs("/tmp")), PathConvention::Posix, false},
      {FileSystemPath::from(abs("/a")), FileSystemPath::from(abs("/a")), PathConvention::Posix, true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Tags any failure with the case index, since the paths alone do not tell the rows apart.
    SCOPED_TRACE(i);
    const Case& c = kCases[i];
    EXPECT_EQ(file_system_paths_share_target(c.a, c.b, c.convention), c.want);
  }
}

TEST(DefaultReadOnlySubpaths, ForcedSarvikAndMissingFolders) {
  FakeFileSystem fs;
  fs.add_dir("/r/.agents");
  LocalHost host{&fs};
  // Without forcing, only metadata folders that exist are listed.
  EXPECT_EQ(default_read_only_subpaths_for_writable_root(abs("/r"), false, host),
            std::vector{abs("/r/.agents")});
  // With the flag true, /r/.sarvik is listed even though it is absent, after the existing
  // /r/.agents.
  EXPECT_EQ(default_read_only_subpaths_for_writable_root(abs("/r"), true, host),
            (std::vector{abs("/r/.agents"), abs("/r/.sarvik")}));
}

// Uses a real temporary tree and captures log output, so these tests call the overload without a
// host.
class GitPointerTest : public ::testing::Test {
 protected:
  TempTree tree;
  LogCapture log;
};

TEST_F(GitPointerTest, WorktreePointerListsGitFolderFirst) {
  tree.dir("w/.git/worktrees/x");
  // The pointer is relative to the folder holding the .git file, so ../.git/worktrees/x resolves
  // to w/.git/worktrees/x.
  tree.file("w/tree/.git", "gitdir: ../.git/worktrees/x\n");
  auto subpaths = default_read_only_subpaths_for_writable_root(abs(tree.path("w/tree")), false);
  // The pointed-to folder is listed before the pointer file itself.
  EXPECT_EQ(subpaths, (std::vector{abs(tree.path("w/.git/worktrees/x")), abs(tree.path("w/tree/.git"))}));
  EXPECT_EQ(log.text(), "");
}

// Each bad pointer must produce exactly one error line under the permissions log target, and only
// the .git file itself is protected.
TEST_F(GitPointerTest, MalformedPointersLogAndListOnlyTheFile) {
  struct Case {
    std::string_view content;
    std::string_view message;
  };
  const Case kCases[] = {
      {"GITDIR: x", "but it did not match `gitdir: <path>`."},
      {"no colon here", "but it did not match `gitdir: <path>`."},
      {"gitdir:   \n", "but it was empty."},
      {"gitdir: ../missing", "does not exist."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    // A fresh capture per case, so the single-line check sees only this case's output.
    LogCapture one;
    tree.file("w/.git", c.content);
    auto subpaths = default_read_only_subpaths_for_writable_root(abs(tree.path("w")), false);
    EXPECT_EQ(subpaths, std::vector{abs(tree.path("w/.git"))});
    const std::string text = one.text();
    EXPECT_NE(text.find("sarvik_protocol::permissions|error|"), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // From w, "../missing" resolves to "missing" at the tree root, and the message must name that
  // resolved path.
  LogCapture missing_target;
  tree.file("w/.git", "gitdir: ../missing");
  default_read_only_subpaths_for_writable_root(abs(tree.path("w")), false);
  EXPECT_NE(missing_target.text().find("Resolved gitdir path " + tree.path("missing") + " does not exist."),
            std::string::npos);
}

// macos_like_tree gives a host whose /tmp is a link; the working folder here is /w/p.
TEST(SpecialPathResolution, AgainstWorkingFolderAndEnvironment) {
  auto fs = macos_like_tree();
  LocalHost host{fs.get()};
  const std::optional<AbsolutePathBuf> cwd = abs("/w/p");
  auto resolve = [&](FileSystemSpecialPath s) { return resolve_file_system_special_path(s, cwd, host); };
  EXPECT_EQ(resolve(FileSystemSpecialPath::project_roots()), abs("/w/p"));
  // A relative subpath is joined and normalized: /w/p plus "../x" gives /w/x, while an absolute
  // subpath replaces the working folder.
  EXPECT_EQ(resolve(FileSystemSpecialPath::project_roots("../x")), abs("/w/x"));
  EXPECT_EQ(resolve(FileSystemSpecialPath::project_roots("/abs")), abs("/abs"));
  EXPECT_EQ(resolve_file_system_special_path(FileSystemSpecialPath::project_roots(), std::nullopt, host),
            std::nullopt);
  // /tmp is a folder through its link and stays as written.
  EXPECT_EQ(resolve(FileSystemSpecialPath::slash_tmp()), abs("/tmp"));
  // Special paths with no location, and unknown ones, resolve to nothing rather than failing.
  EXPECT_EQ(resolve(FileSystemSpecialPath::minimal()), std::nullopt);
  EXPECT_EQ(resolve(FileSystemSpecialPath::unknown("x")), std::nullopt);
  EXPECT_EQ(resolve_entry_path(FileSystemPath::special(FileSystemSpecialPath::root()), cwd, host),
            abs("/"));
  // Glob entries have no single path to resolve.
  EXPECT_EQ(resolve_entry_path(FileSystemPath::glob("*"), cwd, host), std::nullopt);
  {
    // An empty TMPDIR counts as unset, both for the special path and for the list of temporary
    // folders.
    TmpdirGuard tmpdir("");
    EXPECT_EQ(resolve(FileSystemSpecialPath::tmpdir()), std::nullopt);
    EXPECT_TRUE(local_temporary_directories(host).empty());
  }
  {
    // A trailing slash on TMPDIR is trimmed before use.
    TmpdirGuard tmpdir("/var/folders/x/");
    EXPECT_EQ(resolve(FileSystemSpecialPath::tmpdir()), abs("/var/folders/x"));
    EXPECT_EQ(local_temporary_directories(host), std::vector{uri("/var/folders/x")});
  }
  // A host without /tmp gives no path for the /tmp special.
  FakeFileSystem no_tmp;
  EXPECT_EQ(resolve_file_system_special_path(FileSystemSpecialPath::slash_tmp(), cwd, LocalHost{&no_tmp}),
            std::nullopt);
}

TEST(ResolvedEntries, WorkspaceWriteAgainstWorkingFolder) {
  auto fs = macos_like_tree();
  LocalHost host{fs.get()};
  // TMPDIR is unset, so the tmpdir entry drops out of the resolved list.
  TmpdirGuard tmpdir(std::nullopt);
  auto policy = FileSystemSandboxPolicy::workspace_write({}, false, false, host);
  policy.entries.push_back(entry(FileSystemPath::glob("*.pem"), Mode::Deny));
  // Seven results: the eight defaults minus TMPDIR, with the glob deny entry left out because it
  // has no path; /tmp keeps its written form.
  const std::vector<ResolvedFileSystemEntry> want{
      {abs("/"), Mode::Read},         {abs("/w"), Mode::Write},
      {abs("/tmp"), Mode::Write},     {abs("/w/.git"), Mode::Read},
      {abs("/w/.agents"), Mode::Read}, {abs("/w/.sarvik"), Mode::Read},
      {abs("/w/.aws"), Mode::Read},
  };
  EXPECT_EQ(policy.resolved_entries_with_cwd("/w", host), want);
  // "~" and relative working folders are made absolute first.
  fs->set_user_home("/w");
  // "~" expands through the host's user home, here set to /w.
  EXPECT_EQ(policy.resolved_entries_with_cwd("~", host), want);
  fs->set_current_dir("/");
  // A relative working folder is joined onto the host's current folder, here "/".
  EXPECT_EQ(policy.resolved_entries_with_cwd("w", host), want);
}

TEST(CandidatePaths, AbsoluteRelativeAndHome) {
  FakeFileSystem fs;
  fs.set_user_home("/home/u");
  LocalHost host{&fs};
  // Dot segments are removed, relative candidates are joined onto the working folder, and "~/"
  // expands to the home folder.
  EXPECT_EQ(resolve_candidate_path("/a/./b", "/w", host), abs("/a/b"));
  EXPECT_EQ(resolve_candidate_path("x/../y", "/w", host), abs("/w/y"));
  EXPECT_EQ(resolve_candidate_path("~/x", "/w", host), abs("/home/u/x"));
  fs.set_current_dir(std::nullopt);
  // A relative working folder with no current folder to anchor it gives no result.
  EXPECT_EQ(resolve_candidate_path("x", "rel", host), std::nullopt);
}

TEST(EffectivePaths, DeepestExistingAncestorIsResolved) {
  auto fs = macos_like_tree();
  fs->add_dir("/w/real");
  fs->add_symlink("/w/link", "real");
  LocalHost host{fs.get()};
  // /tmp/new does not exist, so the deepest existing ancestor /tmp is resolved to /private/tmp and
  // the missing tail is appended.
  EXPECT_EQ(normalize_effective_absolute_path(abs("/tmp/new/file"), host), abs("/private/tmp/new/file"));
  // A link below the top level keeps its logical form.
  EXPECT_EQ(normalize_effective_absolute_path(abs("/w/link/x"), host), abs("/w/link/x"));
  // Both resolution modes give the /private form for these paths in this tree.
  EXPECT_EQ(resolve_writable_root_path(WritableRootPathResolution::PreserveMutablePaths,
                                       abs("/tmp/a"), host),
            abs("/private/tmp/a"));
  EXPECT_EQ(resolve_writable_root_path(WritableRootPathResolution::EffectivePath, abs("/var/folders/x"),
                                       host),
            abs("/private/var/folders/x"));

  const std::vector<AbsolutePathBuf> paths{abs("/a"), abs("/b"), abs("/a")};
  // Without alias folding, exact duplicates are dropped and the first-seen order is kept.
  EXPECT_EQ(dedup_absolute_paths(paths, false, host), (std::vector{abs("/a"), abs("/b")}));
  const std::vector<AbsolutePathBuf> aliases{abs("/tmp/x"), abs("/private/tmp/x")};
  // With folding, /tmp/x and /private/tmp/x are one path and the effective form is kept.
  EXPECT_EQ(dedup_absolute_paths(aliases, true, host), std::vector{abs("/private/tmp/x")});
}

}  // namespace
}  // namespace sarvik::protocol
