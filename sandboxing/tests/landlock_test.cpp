/*
 * Tests the argument list built by create_linux_sandbox_command_args_for_permission_profile. The
 * fixed part is six entries: the policy cwd, the command cwd and the profile as JSON. Next comes
 * either the legacy Landlock switch or a managed-network flag with its JSON, then "--" and the
 * command.
 */
#include "sarvik/sandboxing/landlock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sarvik::sandboxing {
namespace {

using absolute_path::AbsolutePathBuf;
using protocol::PermissionProfile;

// Dereferences without checking, so it suits only literal absolute paths written in the tests.
AbsolutePathBuf P(std::string_view text) {
  return *AbsolutePathBuf::from_absolute_path_checked(text);
}

PermissionProfile read_only_profile() {
  return PermissionProfile::from_legacy_sandbox_policy(
      protocol::SandboxPolicy{protocol::SandboxPolicy::ReadOnly{}});
}

// The expected serialization of the read-only profile: the filesystem root is readable and the
// network is restricted.
constexpr std::string_view kReadOnlyJson =
    R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"root"}},"access":"read"}]},"network":"restricted"})";

TEST(LinuxSandboxCommandLineTest, WithoutNetworkContext) {
  auto args = create_linux_sandbox_command_args_for_permission_profile(
      {"ls", "-la"}, P("/w/sub"), read_only_profile(), P("/w"), false, std::nullopt);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"--sandbox-policy-cwd", "/w", "--command-cwd",
                                             "/w/sub", "--permission-profile",
                                             std::string(kReadOnlyJson), "--", "ls", "-la"}));

  auto legacy = create_linux_sandbox_command_args_for_permission_profile(
      {}, P("/w"), read_only_profile(), P("/w"), true, std::nullopt);
  ASSERT_TRUE(legacy);
  // Index 6 is the first slot after the six fixed entries.
  EXPECT_EQ(legacy->at(6), "--use-legacy-landlock");
  EXPECT_EQ(legacy->back(), "--");  // an empty command still ends with the separator
}

TEST(LinuxSandboxCommandLineTest, NetworkContextReplacesTheLegacySwitch) {
  // Field values line up with the expected JSON below: loopback ports, local binding, allowed Unix
  // sockets and the allow-all-sockets flag.
  ManagedNetworkSandboxContext context{{3128, 8081}, false, {}, false};
  auto args = create_linux_sandbox_command_args_for_permission_profile(
      {"curl"}, P("/w"), read_only_profile(), P("/w"), true, context);
  ASSERT_TRUE(args);
  // The count is 10: six fixed entries, two for the network flag and JSON, then "--" and "curl".
  ASSERT_EQ(args->size(), 10u);
  EXPECT_EQ(args->at(6), "--managed-network");
  EXPECT_EQ(args->at(7),
            R"({"loopbackPorts":[3128,8081],"allowLocalBinding":false,"allowUnixSockets":[],)"
            R"("dangerouslyAllowAllUnixSockets":false})");
  // The legacy flag was passed as true, yet the network context takes its slot.
  EXPECT_THAT(*args, ::testing::Not(::testing::Contains("--use-legacy-landlock")));
  EXPECT_EQ(args->at(8), "--");
}

}  // namespace
}  // namespace sarvik::sandboxing
