/*
 * Tests how symlinks are resolved for normalize_system_aliases, canonicalize_preserving_symlinks
 * and should_preserve_logical_path. Most tests use a fake layout with top-level links into
 * /private. Others check the fake's kernel-style walk, or repeat the behaviour on the real file
 * system where the host allows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/absolute_path/fake_file_system.h"

namespace sarvik::absolute_path {
namespace {

// Shorthand for a known absolute text; the result is dereferenced without a check.
AbsolutePathBuf abs(std::string_view p) { return *AbsolutePathBuf::from_absolute_path_checked(p); }

// The layout of a macOS machine where it matters here.
FakeFileSystem macos() {
  FakeFileSystem fs;
  fs.add_dir("/private/tmp/x");
  fs.add_dir("/private/var/folders/x");
  fs.add_dir("/private/etc");
  // Relative targets resolve from the link's own folder, here "/", so "/tmp" leads to
  // "/private/tmp".
  fs.add_symlink("/tmp", "private/tmp");
  fs.add_symlink("/var", "private/var");
  fs.add_symlink("/etc", "private/etc");
  fs.add_dir("/Users/me/project/real");
  // A link below the top level, which callers keep in its logical spelling.
  fs.add_symlink("/Users/me/project/link", "real");
  // The target is never added, so following this link fails with NotFound.
  fs.add_symlink("/dangling", "/nowhere");
  fs.set_current_dir("/Users/me");
  return fs;
}

TEST(NormalizeSystemAliases, MacosLayout) {
  FakeFileSystem fs = macos();
  struct Case { std::string_view in, want; };
  // Only a link at the first name is replaced, and the names after it need not exist. Missing
  // top-level names and deeper links pass through unchanged.
  const Case kCases[] = {
      {"/var/folders/x", "/private/var/folders/x"},
      {"/tmp", "/private/tmp"},
      {"/tmp/not/yet/there", "/private/tmp/not/yet/there"},
      {"/Users/me/project/link/y", "/Users/me/project/link/y"},  // deeper links stay
      {"/Volumes/missing/x", "/Volumes/missing/x"},
      {"/", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto r = AbsolutePathBuf::normalize_system_aliases(abs(c.in), fs);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->str(), c.want);
  }
}

TEST(NormalizeSystemAliases, Failures) {
  FakeFileSystem fs = macos();
  // A denied top-level entry surfaces as PermissionDenied instead of being passed through.
  fs.fail_at("/secret", EACCES);
  auto denied = AbsolutePathBuf::normalize_system_aliases(abs("/secret/x"), fs);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, IoErrorKind::PermissionDenied);

  // A linked top-level entry that cannot be resolved.
  auto dangling = AbsolutePathBuf::normalize_system_aliases(abs("/dangling/x"), fs);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind, IoErrorKind::NotFound);
}

TEST(CanonicalizePreservingSymlinks, MacosLayout) {
  FakeFileSystem fs = macos();
  struct Case { std::string_view in, want; };
  // A path through a deeper link is kept as written, and "link/../real" gives the lexical result.
  // An unresolvable path keeps "/tmp", whereas normalize_system_aliases would rewrite it.
  const Case kCases[] = {
      {"/tmp/x", "/private/tmp/x"},  // top-level aliases resolve
      {"/Users/me/project/link", "/Users/me/project/link"},
      {"/Users/me/project/link/../real", "/Users/me/project/real"},
      {"/tmp/missing/y", "/tmp/missing/y"},  // unresolvable: logical form
      {"project/./real", "/Users/me/project/real"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(canonicalize_preserving_symlinks(c.in, fs), c.want);
  }

  // Relative input needs the current folder, so clearing it makes the call fail.
  fs.set_current_dir(std::nullopt);
  EXPECT_FALSE(canonicalize_preserving_symlinks("relative", fs));
}

TEST(ShouldPreserveLogicalPath, OnlyDeeperLinksCount) {
  FakeFileSystem fs = macos();
  // "/tmp/x" passes only through a top-level link, so the answer is false. A deeper link counts
  // even when the names after it are missing.
  EXPECT_FALSE(should_preserve_logical_path("/tmp/x", fs));
  EXPECT_FALSE(should_preserve_logical_path("/Users/me/project/real", fs));
  EXPECT_TRUE(should_preserve_logical_path("/Users/me/project/link", fs));
  EXPECT_TRUE(should_preserve_logical_path("/Users/me/project/link/missing/z", fs));
}

TEST(FakeFileSystem, ResolvesLikeTheKernel) {
  FakeFileSystem fs = macos();
  fs.add_file("/private/etc/hosts");
  // A two-link cycle that exhausts the hop budget.
  fs.add_symlink("/loop/a", "b");
  fs.add_symlink("/loop/b", "a");
  EXPECT_EQ(fs.symlink_status("/tmp"), EntryKind::Symlink);
  EXPECT_EQ(fs.status("/tmp"), EntryKind::Directory);
  // symlink_status still follows the /etc link in the middle of the path; only the last name is
  // left unresolved.
  EXPECT_EQ(fs.symlink_status("/etc/hosts"), EntryKind::File);
  EXPECT_EQ(fs.symlink_status("/nope/x"), EntryKind::Missing);
  // hosts is a file, so walking past it gives ENOTDIR rather than Missing.
  EXPECT_EQ(fs.symlink_status("/etc/hosts/x").error().kind, IoErrorKind::NotADirectory);
  EXPECT_EQ(fs.canonicalize("/tmp/../etc/hosts"), "/private/etc/hosts");
  EXPECT_EQ(fs.canonicalize("/loop/a").error().os_code, ELOOP);
}

// The real system calls. On Debian /bin, /sbin, /lib and /lib64 are top-level links into /usr.
TEST(RealFileSystem, TopLevelLinksResolve) {
  const FileSystem& fs = real_file_system();
  // The test is skipped on hosts where /bin is not a link.
  if (fs.symlink_status("/bin") != EntryKind::Symlink) GTEST_SKIP() << "/bin is not a link here";
  auto canonical_bin = fs.canonicalize("/bin");
  ASSERT_TRUE(canonical_bin);
  auto r = AbsolutePathBuf::normalize_system_aliases(abs("/bin/sh"), fs);
  ASSERT_TRUE(r);
  // The alias is replaced by realpath's answer for /bin, with the rest of the path appended.
  EXPECT_EQ(r->str(), *canonical_bin + "/sh");
  // A top-level link alone never keeps the logical form.
  EXPECT_FALSE(should_preserve_logical_path("/bin", fs));
  EXPECT_EQ(canonicalize_preserving_symlinks("/bin", fs), *canonical_bin);
  // A missing top-level name passes through unchanged on the real system too.
  EXPECT_EQ(AbsolutePathBuf::normalize_system_aliases(abs("/no-such-top-level/x"), fs)->str(),
            "/no-such-top-level/x");
}

TEST(RealFileSystem, DeeperLinkKeepsLogicalPath) {
  namespace stdfs = std::filesystem;
  std::string tmpl = (stdfs::temp_directory_path() / "paths-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl names the created folder. It is then
  // canonicalized, so that a linked temp folder does not change the expected strings.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = real_file_system().canonicalize(tmpl).value();
  stdfs::create_directories(dir + "/real/sub");
  stdfs::create_directory_symlink(dir + "/real", dir + "/link");

  // link is a deeper link, so the logical path survives. For a plain folder the call only folds
  // the ".".
  EXPECT_EQ(canonicalize_preserving_symlinks(dir + "/link/sub"), dir + "/link/sub");
  EXPECT_EQ(canonicalize_preserving_symlinks(dir + "/real/./sub"), dir + "/real/sub");
  EXPECT_EQ(canonicalize_preserving_symlinks(dir + "/missing/x"), dir + "/missing/x");
  EXPECT_EQ(real_file_system().status(dir + "/link"), EntryKind::Directory);
  EXPECT_EQ(real_file_system().symlink_status(dir + "/link"), EntryKind::Symlink);
  EXPECT_EQ(real_file_system().symlink_status(dir + "/missing"), EntryKind::Missing);

  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  stdfs::remove_all(dir, ec);
}

TEST(RealFileSystem, CurrentFolderAndHome) {
  auto cwd = real_file_system().current_dir();
  ASSERT_TRUE(cwd);
  // Without a FileSystem argument, the relative name resolves against the real current folder.
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path("x")->str(), normalize_path(*cwd + "/x"));
  // Whatever HOME says wins when it is set.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    EXPECT_EQ(real_file_system().user_home(), home);
  }
}

}  // namespace
}  // namespace sarvik::absolute_path
