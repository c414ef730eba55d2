/*
 * Checks that contexts stack outermost first, that with_context turns a library enum into an Error
 * through its message overload while passing successes through, and that os_error text carries the
 * errno number.
 */
#include "sarvik/error/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace sarvik::error {
namespace {

enum class SampleError { Empty };
// A free message overload in the same namespace as the enum is found by argument-dependent lookup,
// so SampleError satisfies HasMessage.
std::string_view message(SampleError) { return "prefix cannot be empty"; }

TEST(Error, ChainRendersOutermostFirst) {
  Error e = Error("bind loopback ephemeral port")
                .context("reserve HTTP proxy listener")
                .context("reserve managed loopback proxy listeners");
  EXPECT_EQ(e.message(), "reserve managed loopback proxy listeners");
  EXPECT_EQ(e.root_cause(), "bind loopback ephemeral port");
  EXPECT_EQ(e.render(),
            "reserve managed loopback proxy listeners: reserve HTTP proxy listener: "
            "bind loopback ephemeral port");
}

TEST(Error, WithContextWrapsLibraryEnumsAndKeepsSuccess) {
  std::expected<int, SampleError> failed = std::unexpected(SampleError::Empty);
  auto wrapped = with_context(failed, "parse rule");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().render(), "parse rule: prefix cannot be empty");

  std::expected<int, SampleError> ok = 7;
  auto passed = with_context(ok, "parse rule");
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, 7);
}

TEST(Error, OsErrorNamesTheNumber) {
  // The expected text is what this C library's strerror gives for ENOENT, whose number here is 2.
  EXPECT_EQ(os_error(ENOENT, "open x").render(), "open x: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sarvik::error
