/*
 * Tests reading and writing JSON for sandbox-permission choices, additional-permission profiles
 * and permission profiles. It also checks conversions between legacy roots, legacy sandbox
 * policies, profiles and runtime permissions. Reading accepts objects and also positional arrays,
 * while the writer always emits objects with sorted keys. File-system permissions go out in the
 * legacy read/write shape when every entry is a concrete read or write path, and otherwise in the
 * entries shape. Error messages are compared verbatim, so their wording is part of the contract
 * being checked.
 */
#include "sarvik/protocol/models.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace sarvik::protocol {
namespace {

using namespace testing;
using Mode = FileSystemAccessMode;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  // Flags bad test input but returns an empty value, so the test continues and the later
  // comparison fails instead.
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Reads an additional-permissions object and writes it back with the value-tree writer.
std::string round_trip(std::string_view text) {
  auto read = AdditionalPermissionProfile::from_json(parse(text));
  // Failures come back as prefixed text, so one string comparison covers read errors, write errors
  // and output.
  if (!read) return "read error: " + read.error().message;
  auto written = read->to_json();
  if (!written) return "write error: " + written.error().message;
  return json::write(*written);
}

std::string read_error(std::string_view text) {
  auto read = AdditionalPermissionProfile::from_json(parse(text));
  // A successful read gives "(read)", so an input expected to fail but accepted shows up as a
  // mismatch.
  return read ? "(read)" : read.error().message;
}

std::string profile_text(const PermissionProfile& p) {
  std::string out;
  auto r = p.write_json(out);
  // Returns the written text or the writer's error message, prefixed so it cannot equal valid
  // output.
  return r ? out : "error: " + r.error().message;
}

TEST(SandboxPermissionsJson, NamesAndErrors) {
  EXPECT_EQ(sandbox_permissions_from_json(parse(R"("with_additional_permissions")")),
            SandboxPermissions::WithAdditionalPermissions);
  // A single-key map with a null value is read the same as the bare name.
  EXPECT_EQ(sandbox_permissions_from_json(parse(R"({"with_additional_permissions": null})")),
            SandboxPermissions::WithAdditionalPermissions);
  EXPECT_EQ(sandbox_permissions_from_json(parse(R"("require_escalated")")),
            SandboxPermissions::RequireEscalated);
  struct Case {
    std::string_view json, want;
  };
  // Names are matched case-sensitively, a map must have exactly one key, and arrays are refused.
  const Case kCases[] = {
      {R"("Use_Default")",
       "unknown variant `Use_Default`, expected one of `use_default`, `require_escalated`, "
       "`with_additional_permissions`"},
      {R"({"use_default": null, "require_escalated": null})",
       "invalid value: map, expected map with a single key"},
      {R"(["use_default"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto r = sandbox_permissions_from_json(parse(c.json));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.want);
  }
  EXPECT_EQ(to_string(SandboxPermissions::UseDefault), "use_default");
}

TEST(AdditionalPermissionsJson, RoundTrips) {
  struct Case {
    std::string_view in, out;
  };
  // Unknown keys are dropped and an empty network object writes an explicit null. Array input is
  // positional, network then file system: [[false], [[], 2]] gives network enabled false, plus no
  // entries with depth 2.
  const Case kCases[] = {
      {R"({"network": {"enabled": true}, "extra": 1})", R"({"file_system":null,"network":{"enabled":true}})"},
      {R"({"network": {}})", R"({"file_system":null,"network":{"enabled":null}})"},
      {R"({"network": null, "file_system": null})", R"({"file_system":null,"network":null})"},
      {R"({"file_system": {}})", R"({"file_system":{},"network":null})"},
      {R"({"file_system": {"read": ["/a/./b"]}})", R"({"file_system":{"read":["/a/b"]},"network":null})"},
      {R"({"file_system": {"read": ["/srv/docs"], "write": ["/srv/out"]}, "network": {"enabled": true}})",
       R"({"file_system":{"read":["/srv/docs"],"write":["/srv/out"]},"network":{"enabled":true}})"},
      {R"({"file_system": {"read": null, "write": ["/o"]}})", R"({"file_system":{"write":["/o"]},"network":null})"},
      // Concrete read and write entries go out in the legacy shape, even with "skip".
      {R"({"file_system": {"entries": [{"path": {"type": "path", "path": "/c"}, "access": "write"},
                                        {"path": {"type": "path", "path": "/a"}, "access": "read", "missing_path_behavior": "skip"}]}})",
       R"({"file_system":{"read":["/a"],"write":["/c"]},"network":null})"},
      {R"({"file_system": {"entries": [{"path": {"type": "path", "path": "/srv/secret"}, "access": "deny"}]}})",
       R"({"file_system":{"entries":[{"access":"deny","path":{"path":"/srv/secret","type":"path"}}]},"network":null})"},
      {R"({"file_system": {"entries": [{"path": {"type": "glob_pattern", "pattern": "*.pem"}, "access": "read"}]}})",
       R"({"file_system":{"entries":[{"access":"read","path":{"pattern":"*.pem","type":"glob_pattern"}}]},"network":null})"},
      {R"({"file_system": {"entries": [], "glob_scan_max_depth": 3}})",
       R"({"file_system":{"glob_scan_max_depth":3},"network":null})"},
      {R"({"file_system": {"glob_scan_max_depth": null}})", R"({"file_system":{},"network":null})"},
      {R"([null, null])", R"({"file_system":null,"network":null})"},
      {R"([[false], [[], 2]])", R"({"file_system":{"glob_scan_max_depth":2},"network":{"enabled":false}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip(c.in), c.out);
  }
}

// File-system reading tries several shapes; when none fits, only this generic message is given.
TEST(AdditionalPermissionsJson, Errors) {
  constexpr std::string_view kNoShape =
      "data did not match any variant of untagged enum FileSystemPermissionsDe";
  struct Case {
    std::string_view json, want;
  };
  // Each row makes every shape fail: read mixed with entries, a depth of 0 or non-integer, a
  // relative legacy path, an entry without access, null entries, an unknown key, a bad array or a
  // bare string.
  const Case kCases[] = {
      {R"({"file_system": {"read": ["/a"], "entries": []}})", kNoShape},
      {R"({"file_system": {"glob_scan_max_depth": 0}})", kNoShape},
      {R"({"file_system": {"glob_scan_max_depth": 1.5}})", kNoShape},
      {R"({"file_system": {"read": ["relative/path"]}})", kNoShape},
      {R"({"file_system": {"entries": [{"path": {"type": "path", "path": "/a"}}]}})", kNoShape},
      {R"({"file_system": {"entries": null}})", kNoShape},
      {R"({"file_system": {"other": 1}})", kNoShape},
      {R"({"file_system": [[], null, 1]})", kNoShape},
      {R"({"file_system": "/a"})", kNoShape},
      // The canonical shape was read, but an entry's path does not convert.
      {R"({"file_system": {"entries": [{"path": {"type": "path", "path": "relative"}, "access": "read"}]}})",
       "path `relative` is not absolute"},
      {R"({"network": {"enabled": 1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"network": []})", "invalid length 0, expected struct NetworkPermissions with 1 element"},
      {R"({"network": [true, false]})", "invalid length 2, expected fewer elements in array"},
      {R"({"network": "on"})", "invalid type: string \"on\", expected struct NetworkPermissions"},
      {R"({"network": null, "network": null})", "duplicate field `network`"},
      {R"([null])", "invalid length 1, expected struct AdditionalPermissionProfile with 2 elements"},
      {R"([null, null, null])", "invalid length 3, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct AdditionalPermissionProfile"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_error(c.json), c.want);
  }
}

TEST(AdditionalPermissionsJson, UnrepresentablePathFailsTheWriter) {
  // A deny entry forces the entries shape, and its path holds a byte the writer cannot carry, so
  // writing fails instead of altering the path.
  FileSystemPermissions fs{{path_entry("/a\xff", Mode::Deny)}, std::nullopt};
  AdditionalPermissionProfile profile{std::nullopt, fs};
  auto written = profile.to_json();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "permission path cannot be represented losslessly");
}

TEST(LegacyRoots, FromAndBack) {
  // Read roots come before write roots, and no glob depth is set.
  auto fs = FileSystemPermissions::from_read_write_roots(std::vector{abs("/a"), abs("/b")},
                                                         std::vector{abs("/c")});
  EXPECT_EQ(fs.entries, (std::vector{path_entry("/a", Mode::Read), path_entry("/b", Mode::Read),
                                     path_entry("/c", Mode::Write)}));
  EXPECT_FALSE(fs.glob_scan_max_depth.has_value());

  // The flagged read entry still counts as a legacy read root.
  FileSystemPermissions mixed{{path_entry("/c", Mode::Write), path_entry("/a", Mode::Read, true)}, {}};
  auto legacy = mixed.as_legacy_permissions();
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->read, std::optional(std::vector{abs("/a")}));
  EXPECT_EQ(legacy->write, std::optional(std::vector{abs("/c")}));

  EXPECT_EQ(FileSystemPermissions{}.as_legacy_permissions(), FileSystemPermissions::LegacyRoots{});
  // A deny entry, a glob, a special path or a set glob depth each make the permissions impossible
  // to express as legacy roots.
  const FileSystemPermissions kNotLegacy[] = {
      {{path_entry("/a", Mode::Deny)}, {}},
      {{entry(FileSystemPath::glob("*"), Mode::Read)}, {}},
      {{special_entry(FileSystemSpecialPath::root(), Mode::Read)}, {}},
      {{path_entry("/a", Mode::Read)}, 2},
  };
  for (const auto& p : kNotLegacy) EXPECT_EQ(p.as_legacy_permissions(), std::nullopt);
}

TEST(PermissionProfileJson, TextWriter) {
  PermissionProfile read_only{PermissionProfile::Managed{
      {ManagedFileSystemPermissions::Restricted{{special_entry(FileSystemSpecialPath::root(), Mode::Read)}, {}}},
      NetworkSandboxPolicy::Restricted}};
  // Managed profiles write type tags for the profile and the file system; special paths write a
  // nested kind.
  EXPECT_EQ(profile_text(read_only),
            R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"root"}},"access":"read"}]},"network":"restricted"})");
  PermissionProfile empty{PermissionProfile::Managed{{ManagedFileSystemPermissions::Restricted{{}, 4}},
                                                     NetworkSandboxPolicy::Enabled}};
  EXPECT_EQ(profile_text(empty),
            R"({"type":"managed","file_system":{"type":"restricted","entries":[],"glob_scan_max_depth":4},"network":"enabled"})");
  PermissionProfile empty_no_depth{PermissionProfile::Managed{{ManagedFileSystemPermissions::Restricted{}},
                                                              NetworkSandboxPolicy::Restricted}};
  // An unset depth leaves the key out, while an empty entry list is still written.
  EXPECT_EQ(profile_text(empty_no_depth),
            R"({"type":"managed","file_system":{"type":"restricted","entries":[]},"network":"restricted"})");
  EXPECT_EQ(profile_text({PermissionProfile::Managed{{ManagedFileSystemPermissions::Unrestricted{}},
                                                     NetworkSandboxPolicy::Restricted}}),
            R"({"type":"managed","file_system":{"type":"unrestricted"},"network":"restricted"})");
  EXPECT_EQ(profile_text({PermissionProfile::Disabled{}}), R"({"type":"disabled"})");
  EXPECT_EQ(profile_text({PermissionProfile::External{NetworkSandboxPolicy::Enabled}}),
            R"({"type":"external","network":"enabled"})");

  PermissionProfile bad{PermissionProfile::Managed{
      {ManagedFileSystemPermissions::Restricted{{path_entry("/a\xff", Mode::Read)}, {}}},
      NetworkSandboxPolicy::Restricted}};
  // On failure the output string must keep its earlier contents.
  std::string out = "kept";
  auto r = bad.write_json(out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "permission path cannot be represented losslessly");
  EXPECT_EQ(out, "kept");
}

TEST(PermissionProfile, FromLegacySandboxPolicy) {
  absolute_path::FakeFileSystem fs;
  LocalHost host{&fs};
  // Full access maps to Disabled, and ReadOnly to a managed root-read file system with restricted
  // network.
  EXPECT_EQ(PermissionProfile::from_legacy_sandbox_policy({SandboxPolicy::DangerFullAccess{}}, host),
            PermissionProfile{PermissionProfile::Disabled{}});
  EXPECT_EQ(PermissionProfile::from_legacy_sandbox_policy({SandboxPolicy::ReadOnly{false}}, host),
            (PermissionProfile{PermissionProfile::Managed{
                {ManagedFileSystemPermissions::Restricted{
                    {special_entry(FileSystemSpecialPath::root(), Mode::Read)}, {}}},
                NetworkSandboxPolicy::Restricted}}));
  EXPECT_EQ(PermissionProfile::from_legacy_sandbox_policy({SandboxPolicy::ExternalSandbox{true}}, host),
            PermissionProfile{PermissionProfile::External{NetworkSandboxPolicy::Enabled}});
  // The first flag becomes enabled network; the file system equals workspace_write with both temp
  // flags false.
  auto workspace = PermissionProfile::from_legacy_sandbox_policy(
      {SandboxPolicy::WorkspaceWrite{{}, true, false, false}}, host);
  auto runtime = workspace.to_runtime_permissions();
  EXPECT_EQ(runtime.network, NetworkSandboxPolicy::Enabled);
  EXPECT_EQ(runtime.file_system, FileSystemSandboxPolicy::workspace_write({}, false, false, host));
}

TEST(PermissionProfile, RuntimeRoundTrips) {
  const PermissionProfile kProfiles[] = {
      {PermissionProfile::Disabled{}},
      {PermissionProfile::External{NetworkSandboxPolicy::Restricted}},
      {PermissionProfile::Managed{{ManagedFileSystemPermissions::Unrestricted{}}, NetworkSandboxPolicy::Enabled}},
      {PermissionProfile::Managed{{ManagedFileSystemPermissions::Restricted{{path_entry("/a", Mode::Write)}, 3}},
                                  NetworkSandboxPolicy::Restricted}},
  };
  for (const auto& p : kProfiles) {
    auto runtime = p.to_runtime_permissions();
    // Reading the runtime form back with the profile's own enforcement must rebuild the same
    // profile.
    EXPECT_EQ(PermissionProfile::from_runtime_permissions_with_enforcement(p.enforcement(), runtime.file_system,
                                                                          runtime.network),
              p);
  }
  auto disabled = PermissionProfile{PermissionProfile::Disabled{}}.to_runtime_permissions();
  EXPECT_EQ(disabled.file_system, FileSystemSandboxPolicy::unrestricted());
  EXPECT_EQ(disabled.network, NetworkSandboxPolicy::Enabled);
  // Disabled's runtime form read back with managed enforcement gives a managed unrestricted
  // profile, so enforcement, not the runtime policy, decides the variant.
  EXPECT_EQ(PermissionProfile::from_runtime_permissions_with_enforcement(
                ProfileEnforcement::Managed, disabled.file_system, disabled.network),
            (PermissionProfile{PermissionProfile::Managed{{ManagedFileSystemPermissions::Unrestricted{}},
                                                         NetworkSandboxPolicy::Enabled}}));
  // A zero depth is no depth in a profile.
  auto zero = FileSystemSandboxPolicy::restricted({});
  zero.glob_scan_max_depth = 0;
  EXPECT_EQ(PermissionProfile::from_runtime_permissions_with_enforcement(ProfileEnforcement::Managed, zero,
                                                                        NetworkSandboxPolicy::Restricted),
            (PermissionProfile{PermissionProfile::Managed{{ManagedFileSystemPermissions::Restricted{}},
                                                         NetworkSandboxPolicy::Restricted}}));
}

}  // namespace
}  // namespace sarvik::protocol
