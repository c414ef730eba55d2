/*
 * Tests SandboxManager::transform, which turns a SandboxTransformRequest into a pending command
 * for a given SandboxType, run against a fake file system and host. Seatbelt results are checked
 * by parsing the generated profile back with sbpl and asking what it allows. The other tests cover
 * the unwrapped types, merging of additional permissions, the proxy CA bundle, the Linux sandbox
 * argument layout, and the errors for foreign paths, missing executables and unusable roots.
 */
#include "sarvik/sandboxing/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sarvik/absolute_path/fake_file_system.h"
#include "sarvik/sandboxing/policy_transforms.h"
#include "sarvik/sandboxing/testing/fake_network_proxy.h"
#include "sarvik/sbpl/profile.h"

namespace sarvik::sandboxing {
namespace {

using absolute_path::AbsolutePathBuf;
using absolute_path::FakeFileSystem;
using path_uri::PathUri;
using protocol::AdditionalPermissionProfile;
using protocol::FileSystemAccessMode;
using protocol::FileSystemPath;
using protocol::FileSystemPermissions;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSandboxPolicy;
using protocol::FileSystemSpecialPath;
using protocol::NetworkPermissions;
using protocol::NetworkSandboxPolicy;
using protocol::PermissionProfile;
using protocol::SandboxPolicy;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Dereferences unchecked; meant only for literal absolute test paths.
AbsolutePathBuf P(std::string_view text) {
  return *AbsolutePathBuf::from_absolute_path_checked(text);
}
PathUri U(std::string_view text) { return PathUri::from_abs_path(P(text)); }

// Builds an entry whose third field is left empty, matching how the expected entries are written.
FileSystemSandboxEntry entry(std::string_view path, FileSystemAccessMode access) {
  return {FileSystemPath::from(P(path)), access, {}};
}

// Gives every path the same fixed CaseAnswer, so results never depend on the volumes of the
// machine running the tests.
class CaseSensitive final : public volume_case::VolumeCaseProbe {
 public:
  volume_case::CaseAnswer case_sensitive(std::string_view) const override { return {1, 0}; }
};

class ManagerTest : public ::testing::Test {
 protected:
  // Only /w/src and /etc/proxy/ca.pem are needed as real paths; /w is the current directory and
  // the policy cwd.
  ManagerTest() {
    fs_.add_dir("/w/src");
    fs_.add_dir("/tmp");
    fs_.add_dir("/etc/proxy");
    fs_.add_file("/etc/proxy/ca.pem");
    fs_.set_current_dir("/w");
  }

  // Baseline request; each test overrides only the fields it exercises. Its command cwd /w/src
  // lies inside the policy cwd /w.
  SandboxTransformRequest request(PermissionProfile profile, SandboxType type) {
    return SandboxTransformRequest{
        .program = "/bin/echo",
        .args = {"hi"},
        .cwd = U("/w/src"),
        .managed_network_context = std::nullopt,
        .additional_permissions = std::nullopt,
        .env = {{"PATH", "/usr/bin"}},
        .permission_profile = std::move(profile),
        .sandbox_policy_cwd = U("/w"),
        .environment_id = std::nullopt,
        .network_proxy = nullptr,
        .linux_sandbox_exe = std::nullopt,
        .sandbox_type = type,
    };
  }

  // Goes through host_, so the fake file system decides what the legacy workspace policy resolves
  // to.
  PermissionProfile workspace_write() {
    return PermissionProfile::from_legacy_sandbox_policy(
        SandboxPolicy{SandboxPolicy::WorkspaceWrite{}}, host_);
  }

  // Only the workspace, so that nothing else is readable unless added.
  PermissionProfile workspace_only() {
    // Managed enforcement with a restricted network, so any readable path or network access must
    // come from additions.
    return PermissionProfile::from_runtime_permissions_with_enforcement(
        protocol::ProfileEnforcement::Managed,
        FileSystemSandboxPolicy::restricted({entry("/w", FileSystemAccessMode::Write)}),
        NetworkSandboxPolicy::Restricted);
  }

  FakeFileSystem fs_;
  CaseSensitive probe_;
  // Takes pointers to fs_ and probe_, which are declared above it and so are constructed first.
  protocol::LocalHost host_{&fs_, &probe_};
  SandboxManager manager_;
};

// Rebuilds the Seatbelt profile from a sandbox-exec command: the profile text is at index 2, and
// each argument after it up to "--" is a define. A define such as "-DX=/w" loses its two-character
// prefix and yields params["X"] = "/w".
sbpl::Profile read_profile(const std::vector<std::string>& command) {
  sbpl::Params params;
  size_t i = 3;
  for (; i < command.size() && command[i] != "--"; ++i) {
    std::string_view define = command[i];
    size_t eq = define.find('=');
    params[std::string(define.substr(2, eq - 2))] = std::string(define.substr(eq + 1));
  }
  auto profile = sbpl::parse_profile(command.at(2), params);
  EXPECT_TRUE(profile) << sbpl::describe(profile.error());
  return std::move(*profile);
}

TEST_F(ManagerTest, EveryTypeKeepsTheProfileWithoutExtras) {
  const PermissionProfile profile = workspace_write();
  // Round-trips the profile through its runtime permissions; transform must return this normalized
  // form, not the object it was given.
  const PermissionProfile rebuilt = PermissionProfile::from_runtime_permissions_with_enforcement(
      profile.enforcement(), profile.to_runtime_permissions().file_system,
      profile.to_runtime_permissions().network);
  // LinuxSandbox and Tarnex are left out because they need an executable or fail on this executor.
  for (SandboxType type : {SandboxType::None, SandboxType::MacosSeatbelt,
                           SandboxType::Passthrough}) {
    auto pending = manager_.transform(request(profile, type), host_);
    ASSERT_TRUE(pending) << message(pending.error());
    EXPECT_EQ(pending->permission_profile, rebuilt);
    EXPECT_EQ(pending->sandbox_type, type);
    EXPECT_EQ(pending->cwd, U("/w/src"));
    EXPECT_EQ(pending->env.at("PATH"), "/usr/bin");
    EXPECT_EQ(pending->argv0, std::nullopt);
  }
}

TEST_F(ManagerTest, SeatbeltCommandLine) {
  auto pending = manager_.transform(request(workspace_write(), SandboxType::MacosSeatbelt), host_);
  ASSERT_TRUE(pending);
  const auto& command = pending->command;
  // The lower bound covers sandbox-exec, -p, the profile, "--" and the program.
  ASSERT_GE(command.size(), 5u);
  EXPECT_EQ(command[0], "/usr/bin/sandbox-exec");
  EXPECT_EQ(command[1], "-p");
  EXPECT_THAT(command, ::testing::IsSupersetOf({"--", "/bin/echo", "hi"}));
  EXPECT_EQ(command.back(), "hi");
  sbpl::Profile profile = read_profile(command);
  EXPECT_TRUE(profile.may_write("/w/src/a"));
  // /w is writable, yet its .git metadata is not, because protected names are carved out of
  // writable roots.
  EXPECT_FALSE(profile.may_write("/w/.git/config"));
}

TEST_F(ManagerTest, UnwrappedTypesRunTheCommandItself) {
  for (SandboxType type : {SandboxType::None, SandboxType::Passthrough}) {
    auto pending = manager_.transform(request(workspace_write(), type), host_);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->command, (std::vector<std::string>{"/bin/echo", "hi"}));
  }
}

TEST_F(ManagerTest, ForeignWorkingFolder) {
  auto windows = PathUri::from_absolute_native_path("C:\\work", true);
  ASSERT_TRUE(windows);
  auto req = request(workspace_write(), SandboxType::None);
  req.cwd = *windows;
  // SandboxType::None accepts a cwd that names no path on this host.
  EXPECT_TRUE(manager_.transform(req, host_));

  req.sandbox_type = SandboxType::MacosSeatbelt;
  auto failed = manager_.transform(req, host_);
  // Seatbelt must resolve the command cwd on the host, so the same request fails there with
  // CommandCwdUri.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SandboxTransformError::Kind::CommandCwdUri);
  EXPECT_THAT(message(failed.error()),
              ::testing::StartsWith("command cwd URI `" + windows->str() +
                                    "` is not valid on this host: "));

  req = request(workspace_write(), SandboxType::Passthrough);
  // With a valid command cwd but a foreign policy cwd, Passthrough fails on the policy cwd
  // instead.
  req.sandbox_policy_cwd = *windows;
  failed = manager_.transform(req, host_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SandboxTransformError::Kind::SandboxPolicyCwdUri);
}

TEST_F(ManagerTest, AdditionalPermissionsAreMerged) {
  auto req = request(workspace_only(), SandboxType::MacosSeatbelt);
  // The additions turn the network on, repeat the existing /w entry and give /opt/tool twice.
  req.additional_permissions = AdditionalPermissionProfile{
      NetworkPermissions{true},
      FileSystemPermissions{{entry("/w", FileSystemAccessMode::Write),
                             entry("/opt/tool", FileSystemAccessMode::Read),
                             entry("/opt/tool", FileSystemAccessMode::Read)},
                            std::nullopt}};
  auto pending = manager_.transform(req, host_);
  ASSERT_TRUE(pending);
  auto runtime = pending->permission_profile.to_runtime_permissions();
  EXPECT_EQ(runtime.network, NetworkSandboxPolicy::Enabled);
  // Merging removes exact duplicates and keeps first-seen order, so three additions leave two
  // entries.
  EXPECT_THAT(runtime.file_system.entries,
              ElementsAre(entry("/w", FileSystemAccessMode::Write),
                          entry("/opt/tool", FileSystemAccessMode::Read)));
  sbpl::Profile profile = read_profile(pending->command);
  EXPECT_TRUE(profile.may_read("/opt/tool/bin/x"));
  // Any remote TCP address works once the added network permission is applied.
  EXPECT_TRUE(profile.may_connect_tcp("192.0.2.1", 443));
}

TEST_F(ManagerTest, AdditionalNetworkNeverCloses) {
  auto enabled = PermissionProfile::from_legacy_sandbox_policy(
      SandboxPolicy{SandboxPolicy::ReadOnly{true}}, host_);
  // Neither false nor an unset flag restricts a network that is already enabled; additions only
  // widen it.
  for (std::optional<bool> flag : {std::optional<bool>(false), std::optional<bool>()}) {
    auto merged = effective_permission_profile(
        enabled, AdditionalPermissionProfile{NetworkPermissions{flag}, std::nullopt});
    EXPECT_EQ(merged.to_runtime_permissions().network, NetworkSandboxPolicy::Enabled);
  }
}

TEST_F(ManagerTest, UnrestrictedPolicyIgnoresAdditionalEntries) {
  auto unrestricted = FileSystemSandboxPolicy::unrestricted();
  // An unrestricted policy comes back unchanged, ignoring both the deny entry and the depth of 3.
  auto merged = effective_file_system_sandbox_policy(
      unrestricted, AdditionalPermissionProfile{
                        std::nullopt, FileSystemPermissions{
                                          {entry("/x", FileSystemAccessMode::Deny)}, 3}});
  EXPECT_EQ(merged, unrestricted);
}

// Only a side that holds Deny glob entries contributes its scan depth. With one such side its
// depth wins, with both the larger wins, and an unset depth on either side means unlimited and
// beats any number.
TEST(PolicyTransformsTest, GlobScanDepthFollowsTheGroupsWithDenyGlobs) {
  const FileSystemSandboxEntry deny_glob{FileSystemPath::glob("**/*.pem"),
                                         FileSystemAccessMode::Deny, {}};
  const FileSystemSandboxEntry other_glob{FileSystemPath::glob("**/*.key"),
                                          FileSystemAccessMode::Deny, {}};
  const FileSystemSandboxEntry plain = entry("/a", FileSystemAccessMode::Read);
  struct Case {
    std::string_view label;
    std::vector<FileSystemSandboxEntry> policy_entries;
    std::optional<uint64_t> policy_depth;
    std::vector<FileSystemSandboxEntry> extra_entries;
    std::optional<uint64_t> extra_depth;
    std::optional<uint64_t> want;
  };
  // Example: in "both: larger" the policy has depth 4 and the additions 7, both with deny globs,
  // so the result is 7.
  const Case kCases[] = {
      {"no deny globs", {plain}, 4, {entry("/b", FileSystemAccessMode::Read)}, 7, std::nullopt},
      {"policy only", {deny_glob}, 4, {plain}, 7, 4},
      {"additions only", {plain}, 4, {deny_glob}, 7, 7},
      {"both: larger", {deny_glob}, 4, {other_glob}, 7, 7},
      {"both: one unlimited", {deny_glob}, std::nullopt, {other_glob}, 7, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FileSystemSandboxPolicy policy = FileSystemSandboxPolicy::restricted(c.policy_entries);
    policy.glob_scan_max_depth = c.policy_depth;
    auto merged = effective_file_system_sandbox_policy(
        policy, AdditionalPermissionProfile{
                    std::nullopt, FileSystemPermissions{c.extra_entries, c.extra_depth}});
    EXPECT_EQ(merged.glob_scan_max_depth, c.want);
  }
}

TEST_F(ManagerTest, ProxyCaBundleBecomesReadable) {
  auto proxy = std::make_shared<testing::FakeNetworkProxy>();
  auto req = request(workspace_only(), SandboxType::MacosSeatbelt);
  req.network_proxy = proxy;
  auto without = manager_.transform(req, host_);
  ASSERT_TRUE(without);
  // Without a bundle the CA file stays unreadable, and the same proxy pointer is passed through to
  // the result.
  EXPECT_FALSE(read_profile(without->command).may_read("/etc/proxy/ca.pem"));
  EXPECT_EQ(without->network_proxy, proxy);

  // The request shares this proxy object, so setting the bundle here changes what the next
  // transform sees.
  proxy->ca_bundle = P("/etc/proxy/ca.pem");
  auto with = manager_.transform(req, host_);
  ASSERT_TRUE(with);
  EXPECT_TRUE(read_profile(with->command).may_read("/etc/proxy/ca.pem"));
  // Only the bundle file itself is added, not its folder.
  EXPECT_FALSE(read_profile(with->command).may_read("/etc/proxy/other.pem"));
  EXPECT_THAT(with->permission_profile.to_runtime_permissions().file_system.entries,
              ::testing::Contains(entry("/etc/proxy/ca.pem", FileSystemAccessMode::Read)));

  // The unwrapped type reports the profile without the bundle.
  req.sandbox_type = SandboxType::None;
  auto none = manager_.transform(req, host_);
  ASSERT_TRUE(none);
  // The profile matches what the request carried, with no bundle entry.
  EXPECT_EQ(none->permission_profile, workspace_only());
}

TEST_F(ManagerTest, ProgramNameIsMadeValidUtf8) {
  auto req = request(workspace_write(), SandboxType::None);
  // The literal is split so that "ec" is not read as more hex digits of the \xff escape.
  req.program = "/bin/\xff" "echo";
  auto pending = manager_.transform(req, host_);
  ASSERT_TRUE(pending);
  // The invalid byte becomes the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(pending->command.front(), "/bin/\xEF\xBF\xBD" "echo");
}

TEST_F(ManagerTest, LinuxSandboxProgram) {
  auto req = request(workspace_write(), SandboxType::LinuxSandbox);
  // LinuxSandbox needs linux_sandbox_exe, and the request leaves it unset.
  auto missing = manager_.transform(req, host_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "missing sarvik-linux-sandbox executable path");

  auto proxy = std::make_shared<testing::FakeNetworkProxy>();
  proxy->http_addr = "127.0.0.1:3128";
  req.linux_sandbox_exe = "/opt/bin/sarvik-linux-sandbox";
  req.network_proxy = proxy;
  req.enforce_managed_network = true;
  // Setting inherit_pid_namespace inserts its flag at index 1 and shifts every later argument by
  // one.
  SandboxManager manager{.inherit_pid_namespace = true};
  auto pending = manager.transform(req, host_);
  ASSERT_TRUE(pending) << message(pending.error());
  EXPECT_EQ(pending->argv0, "/opt/bin/sarvik-linux-sandbox");
  const auto& command = pending->command;
  EXPECT_EQ(command.at(0), "/opt/bin/sarvik-linux-sandbox");
  EXPECT_EQ(command.at(1), "--inherit-pid-namespace");
  EXPECT_EQ(command.at(2), "--sandbox-policy-cwd");
  EXPECT_EQ(command.at(3), "/w");
  // Index 4 holds --command-cwd and index 5 its value; indices 6 and 7 hold the profile flag and
  // its JSON.
  EXPECT_EQ(command.at(5), "/w/src");
  EXPECT_EQ(command.at(8), "--managed-network");
  EXPECT_THAT(command.at(9), HasSubstr(R"("loopbackPorts":[3128])"));

  req.linux_sandbox_exe = "/opt/bin/wrapper";
  req.enforce_managed_network = false;
  pending = SandboxManager{}.transform(req, host_);
  ASSERT_TRUE(pending);
  // With an executable named sarvik-linux-sandbox, argv0 was its full path; for this wrapper it is
  // the bare name.
  EXPECT_EQ(pending->argv0, "sarvik-linux-sandbox");
  EXPECT_EQ(pending->command.at(1), "--sandbox-policy-cwd");
  // The proxy is still attached, but with enforce_managed_network off no network arguments are
  // emitted.
  EXPECT_THAT(pending->command, ::testing::Not(::testing::Contains("--managed-network")));

  proxy->environment_error = "failed to reserve network proxy for environment `dev`";
  req.environment_id = "dev";
  req.enforce_managed_network = true;
  // With an environment id set, the proxy's environment error turns into a transform failure with
  // its own prefix.
  auto failed = SandboxManager{}.transform(req, host_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()),
            "failed to prepare environment network proxy: failed to reserve network proxy for "
            "environment `dev`");
}

TEST_F(ManagerTest, TarnexIsUnavailable) {
  // Tarnex is requested with an otherwise valid request and must still fail on this executor.
  auto failed = manager_.transform(request(workspace_write(), SandboxType::Tarnex), host_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()),
            "failed to prepare Tarnex sandbox: native Tarnex is unavailable on this executor");
}

TEST_F(ManagerTest, SeatbeltFailureIsReported) {
  fs_.add_dir("/data/real");
  // /w/link resolves to /data/real, so a writable addition beneath it passes through a symlink.
  fs_.add_symlink("/w/link", "/data/real");
  auto req = request(workspace_only(), SandboxType::MacosSeatbelt);
  req.additional_permissions = AdditionalPermissionProfile{
      std::nullopt,
      FileSystemPermissions{{entry("/w/link/out", FileSystemAccessMode::Write)}, std::nullopt}};
  auto failed = manager_.transform(req, host_);
  ASSERT_FALSE(failed);
  // The error names both the writable root and the symlink component found in it.
  EXPECT_THAT(message(failed.error()),
              ::testing::StartsWith("failed to prepare Seatbelt sandbox: writable root "
                                    "/w/link/out contains symlink component /w/link"));
}

}  // namespace
}  // namespace sarvik::sandboxing
