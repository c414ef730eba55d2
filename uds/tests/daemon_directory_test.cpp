/*
 * Checks the socket folder path on fake file systems. A /tmp link is resolved to its target, uid 0
 * is rendered as "0", and canonicalisation errors come back unchanged. A last test compares the
 * real call with std::filesystem::canonical and the real effective uid.
 */
#include "sarvik/uds/daemon_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "sarvik/absolute_path/fake_file_system.h"

namespace sarvik::uds {
namespace {

using absolute_path::FakeFileSystem;
using absolute_path::IoError;

TEST(DaemonDirectory, LivesUnderTheCanonicalTemporaryFolder) {
  FakeFileSystem macos;
  macos.add_dir("/private/tmp");
  // The link target is relative, so it resolves from "/" to "/private/tmp".
  macos.add_symlink("/tmp", "private/tmp");
  EXPECT_EQ(shared_daemon_socket_directory(macos, 501), "/private/tmp/sarvik-daemon-501");
  EXPECT_EQ(shared_daemon_socket_directory(macos, 0), "/private/tmp/sarvik-daemon-0");

  FakeFileSystem linux_fs;
  linux_fs.add_dir("/tmp");
  EXPECT_EQ(shared_daemon_socket_directory(linux_fs, 1000), "/tmp/sarvik-daemon-1000");
}

TEST(DaemonDirectory, ReportsOnlyTheCanonicalisationFailure) {
  FakeFileSystem fs;
  fs.add_dir("/tmp");
  // Any lookup reaching /tmp fails with EACCES, and that error is passed through as is.
  fs.fail_at("/tmp", EACCES);
  EXPECT_EQ(shared_daemon_socket_directory(fs, 0), std::unexpected(IoError::from_errno(EACCES)));

  FakeFileSystem no_tmp;
  // With no /tmp entry at all, canonicalize reports ENOENT.
  EXPECT_EQ(shared_daemon_socket_directory(no_tmp, 0),
            std::unexpected(IoError::from_errno(ENOENT)));
}

TEST(DaemonDirectory, RealCallUsesTheEffectiveUser) {
  const auto dir = shared_daemon_socket_directory();
  // ASSERT ends the test before *dir is read when the call failed.
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  const auto want = std::filesystem::canonical("/tmp") /
                    ("sarvik-daemon-" + std::to_string(::geteuid()));
  EXPECT_EQ(*dir, want.string());
}

}  // namespace
}  // namespace sarvik::uds
