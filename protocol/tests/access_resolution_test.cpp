/*
 * Tests FileSystemSandboxPolicy access resolution against an explicit EntryResolutionContext. The
 * cases cover deeper entries beating shallower ones, Deny over Write over Read at equal depth,
 * non-restricted kinds granting everything, and doubtful inputs resolving to Deny. Further tests
 * check the full-disk read and write predicates, protected metadata write denial, and the
 * candidates resolved_entries produces for each entry. The helpers uri, path_entry, special_entry
 * and entry come from test_support.h.
 */
#include <gtest/gtest.h>

#include "sarvik/protocol/file_system_policy.h"
#include "test_support.h"

namespace sarvik::protocol {
namespace {

using namespace testing;
using Mode = FileSystemAccessMode;

EntryResolutionContext context_for(std::string_view cwd, std::vector<PathUri> tmp = {}) {
  // Fields in order: the working folder, a project-root list holding just that folder, then the
  // temporary folders, which tmpdir entries expand to.
  return {uri(cwd), {uri(cwd)}, std::move(tmp)};
}

FileSystemSandboxPolicy workspace_policy() {
  // The workspace policy is built against an empty fake filesystem, so host disk state cannot
  // change the expected answers.
  absolute_path::FakeFileSystem fs;
  return FileSystemSandboxPolicy::workspace_write({}, false, false, LocalHost{&fs});
}

TEST(ResolveAccess, WorkspaceWriteDeeperEntryWins) {
  const auto policy = workspace_policy();
  const auto ctx = context_for("/w", {uri("/var/folders/t")});
  struct Case {
    std::string_view target;
    Mode want;
  };
  // Each case shows the depth rule: the deepest matching entry decides, and depth counts whole
  // path segments, which is why /w/.gitignore does not match the ".git" entry.
  const Case kCases[] = {
      {"/w/src/a.c", Mode::Write},      // project root (depth 1) beats the root (depth 0)
      {"/w", Mode::Write},
      {"/w/.git/config", Mode::Read},   // the ".git" entry is deeper still
      {"/w/.aws", Mode::Read},
      {"/w/.gitignore", Mode::Write},   // segment boundaries matter
      {"/etc/hosts", Mode::Read},
      {"/tmp/x", Mode::Write},          // slash_tmp
      {"/var/folders/t/y", Mode::Write},  // tmpdir
      {"/", Mode::Read},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(policy.resolve_access(uri(c.target), ctx), c.want);
  }
}

TEST(ResolveAccess, EqualDepthDenyBeatsWriteBeatsRead) {
  const auto ctx = context_for("/w");
  auto both = [](Mode a, Mode b) {
    return FileSystemSandboxPolicy::restricted({path_entry("/d", a), path_entry("/d", b)});
  };
  // Swapping the order of two equal-depth entries does not change the answer.
  EXPECT_EQ(both(Mode::Write, Mode::Deny).resolve_access(uri("/d/x"), ctx), Mode::Deny);
  EXPECT_EQ(both(Mode::Deny, Mode::Write).resolve_access(uri("/d/x"), ctx), Mode::Deny);
  EXPECT_EQ(both(Mode::Read, Mode::Write).resolve_access(uri("/d/x"), ctx), Mode::Write);
  EXPECT_EQ(both(Mode::Write, Mode::Read).resolve_access(uri("/d"), ctx), Mode::Write);
  // Deeper read beats a shallower deny.
  auto nested = FileSystemSandboxPolicy::restricted(
      {path_entry("/d", Mode::Deny), path_entry("/d/open", Mode::Read)});
  // /d/open/x matches the deeper Read entry. /d/closed only matches the Deny at /d, and /elsewhere
  // matches no entry, which also gives Deny.
  EXPECT_EQ(nested.resolve_access(uri("/d/open/x"), ctx), Mode::Read);
  EXPECT_EQ(nested.resolve_access(uri("/d/closed"), ctx), Mode::Deny);
  EXPECT_EQ(nested.resolve_access(uri("/elsewhere"), ctx), Mode::Deny);
}

TEST(ResolveAccess, NonRestrictedKindsWriteEverything) {
  const auto ctx = context_for("/w");
  // Both non-restricted kinds answer Write everywhere and never deny metadata writes.
  for (auto policy : {FileSystemSandboxPolicy::unrestricted(), FileSystemSandboxPolicy::external_sandbox()}) {
    EXPECT_EQ(policy.resolve_access(uri("/etc/hosts"), ctx), Mode::Write);
    EXPECT_TRUE(policy.has_full_disk_read_access());
    EXPECT_TRUE(policy.has_full_disk_write_access());
    EXPECT_FALSE(policy.include_platform_defaults());
    EXPECT_EQ(policy.metadata_write_denial(uri("/w/.git/x"), ctx), std::nullopt);
  }
}

TEST(ResolveAccess, DoubtfulCasesDeny) {
  const auto ctx = context_for("/w");
  auto root_read = FileSystemSandboxPolicy::restricted(
      {special_entry(FileSystemSpecialPath::root(), Mode::Read)});
  auto windows = PathUri::parse("file:///C:/x");
  ASSERT_TRUE(windows.has_value());
  // A Windows drive URI does not fit the POSIX root entry, so it is denied.
  EXPECT_EQ(root_read.resolve_access(*windows, ctx), Mode::Deny);
  // A working folder without a convention (opaque, not a POSIX path).
  EntryResolutionContext opaque_cwd{PathUri::from_opaque_path_bytes("x"), {}, {}};
  EXPECT_EQ(root_read.resolve_access(uri("/etc"), opaque_cwd), Mode::Deny);

  // Minimal and Unknown never give a candidate.
  auto minimal = FileSystemSandboxPolicy::restricted(
      {special_entry(FileSystemSpecialPath::minimal(), Mode::Read),
       special_entry(FileSystemSpecialPath::unknown("/x"), Mode::Write)});
  // Minimal and Unknown entries give no candidate, so /x falls through to Deny, yet Minimal still
  // asks for platform defaults.
  EXPECT_EQ(minimal.resolve_access(uri("/x"), ctx), Mode::Deny);
  EXPECT_TRUE(minimal.include_platform_defaults());

  // An opaque entry (the path /C:/x cannot be a readable URI) is skipped ...
  auto with_opaque = root_read;
  with_opaque.entries.push_back(path_entry("/C:/x", Mode::Deny));
  // An opaque entry is only skipped, so the root Read still decides /etc.
  EXPECT_EQ(with_opaque.resolve_access(uri("/etc"), ctx), Mode::Read);
  // ... while an encoded separator inside a segment spoils every answer.
  auto encoded = PathUri::parse("file:///a%2Fb");
  ASSERT_TRUE(encoded.has_value());
  auto with_encoded = root_read;
  with_encoded.entries.push_back(entry(FileSystemPath::from_uri(*encoded), Mode::Read));
  // One unusable encoded entry turns every answer into Deny, even for paths it does not cover.
  EXPECT_EQ(with_encoded.resolve_access(uri("/etc"), ctx), Mode::Deny);
}

TEST(FullDiskAccess, ReadAndWriteTests) {
  const auto root_write = special_entry(FileSystemSpecialPath::root(), Mode::Write);
  const auto root_read = special_entry(FileSystemSpecialPath::root(), Mode::Read);
  auto policy = [](std::vector<FileSystemSandboxEntry> e) {
    return FileSystemSandboxPolicy::restricted(std::move(e));
  };
  struct Case {
    std::string_view name;
    FileSystemSandboxPolicy policy;
    bool write;
  };
  // Any non-write entry that narrows the root breaks full-disk write. Read plus Write at /a is
  // fine because Write wins at equal depth, a write glob is fine, and deny minimal is fine because
  // Minimal yields no candidate.
  const Case kCases[] = {
      {"root write", policy({root_write}), true},
      {"plus root read", policy({root_write, root_read}), true},
      {"plus read /a", policy({root_write, path_entry("/a", Mode::Read)}), false},
      {"plus read and write /a",
       policy({root_write, path_entry("/a", Mode::Read), path_entry("/a", Mode::Write)}), true},
      {"plus read glob", policy({root_write, entry(FileSystemPath::glob("*.pem"), Mode::Read)}), false},
      {"plus write glob", policy({root_write, entry(FileSystemPath::glob("*.pem"), Mode::Write)}), true},
      {"plus deny path", policy({root_write, path_entry("/a", Mode::Deny)}), false},
      {"plus deny minimal", policy({root_write, special_entry(FileSystemSpecialPath::minimal(), Mode::Deny)}),
       true},
      {"plus read project roots",
       policy({root_write, special_entry(FileSystemSpecialPath::project_roots(), Mode::Read)}), false},
      {"read only", policy({root_read}), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.policy.has_full_disk_write_access(), c.write);
  }
  // Under Windows rules /tmp is not a thing, so a read-only slash_tmp is harmless.
  auto slash_tmp_read =
      policy({root_write, special_entry(FileSystemSpecialPath::slash_tmp(), Mode::Read)});
  // A read-only slash_tmp blocks full write under the default convention but not under Windows
  // rules, and an unknown convention never grants full write.
  EXPECT_FALSE(slash_tmp_read.has_full_disk_write_access());
  EXPECT_TRUE(slash_tmp_read.has_full_disk_write_access_for_convention(PathConvention::Windows));
  EXPECT_FALSE(policy({root_write}).has_full_disk_write_access_for_convention(std::nullopt));

  EXPECT_TRUE(policy({root_read}).has_full_disk_read_access());
  EXPECT_TRUE(workspace_policy().has_full_disk_read_access());
  EXPECT_FALSE(policy({root_read, path_entry("/s", Mode::Deny)}).has_full_disk_read_access());
  EXPECT_FALSE(policy({special_entry(FileSystemSpecialPath::root(), Mode::Deny)}).has_full_disk_read_access());
  EXPECT_FALSE(policy({path_entry("/a", Mode::Read)}).has_full_disk_read_access());
  EXPECT_FALSE(workspace_policy().include_platform_defaults());
}

TEST(MetadataWriteDenial, ExplicitGrantBelowTheFolderLifts) {
  auto policy = workspace_policy();
  const auto ctx = context_for("/w");
  // The denial names the protected metadata folder that the path falls under.
  EXPECT_EQ(policy.metadata_write_denial(uri("/w/.git/hooks/x"), ctx), std::optional<std::string_view>(".git"));
  EXPECT_EQ(policy.metadata_write_denial(uri("/w/.aws"), ctx), std::optional<std::string_view>(".aws"));
  EXPECT_EQ(policy.metadata_write_denial(uri("/w/src/x"), ctx), std::nullopt);
  // Under every writable entry, not just the working folder.
  EXPECT_EQ(policy.metadata_write_denial(uri("/tmp/.sarvik/x"), ctx),
            std::optional<std::string_view>(".sarvik"));
  // An explicit Write at /w/.git/hooks lifts denial only below that path, so /w/.git/config stays
  // denied.
  policy.entries.push_back(path_entry("/w/.git/hooks", Mode::Write));
  EXPECT_EQ(policy.metadata_write_denial(uri("/w/.git/hooks/x"), ctx), std::nullopt);
  EXPECT_EQ(policy.metadata_write_denial(uri("/w/.git/config"), ctx), std::optional<std::string_view>(".git"));
}

TEST(ResolvedEntries, CandidatesPerEntry) {
  auto policy = FileSystemSandboxPolicy::restricted({
      special_entry(FileSystemSpecialPath::root(), Mode::Read),
      special_entry(FileSystemSpecialPath::project_roots("sub"), Mode::Write),
      special_entry(FileSystemSpecialPath::tmpdir(), Mode::Write),
      special_entry(FileSystemSpecialPath::slash_tmp(), Mode::Write),
      entry(FileSystemPath::glob("*"), Mode::Deny),
      path_entry("/p", Mode::Deny),
  });
  // Candidates follow entry order. tmpdir expands to each temporary folder, project_roots("sub")
  // is joined under the project root, and the glob yields no path candidate.
  auto candidates = policy.resolved_entries(context_for("/w", {uri("/t1"), uri("/t2")}));
  std::vector<std::pair<std::string, Mode>> got;
  for (const auto& c : candidates) got.emplace_back(std::string(c.uri.as_str()), c.access);
  const std::vector<std::pair<std::string, Mode>> want{
      {"file:///", Mode::Read},     {"file:///w/sub", Mode::Write}, {"file:///t1", Mode::Write},
      {"file:///t2", Mode::Write},  {"file:///tmp", Mode::Write},   {"file:///p", Mode::Deny},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace sarvik::protocol
