/*
 * Exercises find_sarvik_home against a fake file system seeded with a home folder, a target
 * folder, a file, a relative link and a path whose lookup fails with EACCES, then once against the
 * real environment using a temporary folder and a symlink to it. The helpers found and failure add
 * a test failure when the outcome is the other kind, and return an empty string or a default
 * IoError so the test goes on.
 */
#include "sarvik/home_dir/home_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "sarvik/absolute_path/fake_file_system.h"

namespace sarvik::home_dir {
namespace {

using absolute_path::FakeFileSystem;
using absolute_path::IoError;
using absolute_path::IoErrorKind;

class FindSarvikHome : public testing::Test {
 protected:
  FindSarvikHome() {
    fs_.add_dir("/Users/me");
    fs_.add_dir("/srv/sarvik");
    fs_.add_file("/srv/file");
    // The link target is relative, so it resolves against /srv to /srv/sarvik.
    fs_.add_symlink("/srv/link", "sarvik");
    fs_.add_dir("/locked");
    // Looking up /locked/x fails with EACCES, which the error cases expect to surface as
    // PermissionDenied.
    fs_.fail_at("/locked/x", EACCES);
    fs_.set_user_home("/Users/me");
  }

  std::string found(std::optional<std::string_view> var) {
    auto home = find_sarvik_home(var, fs_);
    EXPECT_TRUE(home.has_value()) << (home ? "" : home.error().message);
    return home ? home->str() : "";
  }

  IoError failure(std::optional<std::string_view> var) {
    auto home = find_sarvik_home(var, fs_);
    EXPECT_FALSE(home.has_value()) << (home ? home->str() : "");
    return home ? IoError{} : home.error();
  }

  FakeFileSystem fs_;
};

TEST_F(FindSarvikHome, UnsetEmptyOrNonUnicodeMeansTheDefault) {
  EXPECT_EQ(found(std::nullopt), "/Users/me/.sarvik");
  EXPECT_EQ(found(""), "/Users/me/.sarvik");
  // Byte 0xFF is never valid UTF-8, so the value is treated like an unset one.
  EXPECT_EQ(found("/srv/\xFF"), "/Users/me/.sarvik");
  fs_.set_user_home("/Users/me/");
  EXPECT_EQ(found(std::nullopt), "/Users/me/.sarvik");
  // The default is not examined: a missing home folder still gives its path.
  fs_.set_user_home("/nowhere/me");
  EXPECT_EQ(found(std::nullopt), "/nowhere/me/.sarvik");
}

TEST_F(FindSarvikHome, NoHomeFolderIsNotFound) {
  fs_.set_user_home(std::nullopt);
  const auto e = failure(std::nullopt);
  EXPECT_EQ(e.kind, IoErrorKind::NotFound);
  EXPECT_EQ(e.message, "Could not find home directory.");
}

TEST_F(FindSarvikHome, VariableNamesAnExistingFolder) {
  EXPECT_EQ(found("/srv/sarvik"), "/srv/sarvik");
  EXPECT_EQ(found("/srv/link"), "/srv/sarvik");
  // The dot segment and trailing slash disappear through canonicalization.
  EXPECT_EQ(found("/srv/./sarvik/"), "/srv/sarvik");
}

TEST_F(FindSarvikHome, UnusableVariableIsAnErrorNotAFallback) {
  struct Case {
    std::string_view var;
    IoErrorKind kind;
    std::string message;
  };
  const Case kCases[] = {
      {"/srv/file", IoErrorKind::InvalidInput,
       R"(SARVIK_HOME points to "/srv/file", but that path is not a directory)"},
      {"/srv/missing", IoErrorKind::NotFound,
       R"(SARVIK_HOME points to "/srv/missing", but that path does not exist)"},
      {"/srv/a\"b\\c\nd\x01", IoErrorKind::NotFound,
       R"(SARVIK_HOME points to "/srv/a\"b\\c\nd\u{1}", but that path does not exist)"},
      {"/locked/x", IoErrorKind::PermissionDenied,
       R"(failed to read SARVIK_HOME "/locked/x": )" + IoError::from_errno(EACCES).message},
      {"/srv/file/x", IoErrorKind::NotADirectory,
       R"(failed to read SARVIK_HOME "/srv/file/x": )" + IoError::from_errno(ENOTDIR).message},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.var);
    const auto e = failure(c.var);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, c.message);
  }
}

// The real environment and file system.
TEST(FindSarvikHomeReal, ReadsTheEnvironment) {
  char pattern[] = "/tmp/sarvik-home-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the created folder's path.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");

  ::setenv("SARVIK_HOME", (dir / "link").c_str(), 1);
  auto home = find_sarvik_home();
  ASSERT_TRUE(home.has_value()) << home.error().message;
  // canonical also resolves any link in the temporary folder's own path, matching what
  // find_sarvik_home returns.
  EXPECT_EQ(home->str(), std::filesystem::canonical(dir / "real").string());

  ::setenv("SARVIK_HOME", (dir / "real" / "nope").c_str(), 1);
  home = find_sarvik_home();
  ASSERT_FALSE(home.has_value());
  EXPECT_EQ(home.error().kind, IoErrorKind::NotFound);

  ::setenv("SARVIK_HOME", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  // HOME is set so the default is predictable, and the empty SARVIK_HOME must be ignored rather
  // than rejected.
  home = find_sarvik_home();
  ASSERT_TRUE(home.has_value()) << home.error().message;
  EXPECT_EQ(home->str(), "/home/someone/.sarvik");

  ::unsetenv("SARVIK_HOME");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sarvik::home_dir
