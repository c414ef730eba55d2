/*
 * Tests how the prepared local matcher copes with path aliases: system links like /tmp and
 * /private/tmp, and metadata folders spelled in another case. It also checks how case sensitivity
 * is probed by walking up to an existing ancestor, and which error each probe failure produces.
 * Machine pairs the macOS-like fake tree with a FakeProbe and hands both out as a LocalHost, so
 * each test chooses per path whether the volume is case-sensitive. Matchers are built in a fixed
 * order: LocalPolicyContext::make from a working folder, then
 * LocalFileSystemPolicyMatcher::prepare with the policy and that context's entry context.
 */
#include "sarvik/protocol/local_aliases.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "test_support.h"

namespace sarvik::protocol {
namespace {

using namespace testing;
using Mode = FileSystemAccessMode;
using volume_case::CaseAnswer;

// Answers from a table (missing paths answer "not found"), and remembers what was asked.
class FakeProbe final : public volume_case::VolumeCaseProbe {
 public:
  // The fallback answers every path not set in the table.
  explicit FakeProbe(CaseAnswer fallback) : fallback_(fallback) {}
  void set(std::string path, CaseAnswer a) { answers_[std::move(path)] = a; }
  // Records every path asked, in order, even when the fallback answers it; asked is mutable
  // because the override is const.
  CaseAnswer case_sensitive(std::string_view path) const override {
    asked.emplace_back(path);
    auto it = answers_.find(std::string(path));
    return it == answers_.end() ? fallback_ : it->second;
  }
  mutable std::vector<std::string> asked;

 private:
  CaseAnswer fallback_;
  std::map<std::string, CaseAnswer> answers_;
};

// Each answer pairs the probe's reported value with an errno; the not-found answer pairs -1 with
// ENOENT.
const CaseAnswer kInsensitive{0, 0};
const CaseAnswer kSensitive{1, 0};
const CaseAnswer kNotFound{-1, ENOENT};

// Owns the fake tree and probe; a LocalHost from host() points into this Machine, so the Machine
// must outlive it.
struct Machine {
  std::unique_ptr<absolute_path::FakeFileSystem> fs = macos_like_tree();
  FakeProbe probe;
  explicit Machine(CaseAnswer answer) : probe(answer) {}
  LocalHost host() { return {fs.get(), &probe}; }
};

// Builds a fresh context and matcher for a single query against the working folder, then asks
// whether the target may be written.
std::expected<bool, IoError> can_write(const FileSystemSandboxPolicy& policy, std::string_view cwd,
                                       std::string_view target, const LocalHost& host) {
  auto context = LocalPolicyContext::make(cwd, host);
  EXPECT_TRUE(context.has_value());
  auto matcher = LocalFileSystemPolicyMatcher::prepare(policy, context->entry_context(), host);
  EXPECT_TRUE(matcher.has_value());
  return matcher->can_write_path(uri(target));
}

TEST(LocalMatcher, SystemAliasesResolveToTheSameEntry) {
  Machine m(kSensitive);
  auto host = m.host();
  auto policy = FileSystemSandboxPolicy::restricted({path_entry("/tmp", Mode::Write)});
  auto context = LocalPolicyContext::make("/w", host);
  ASSERT_TRUE(context.has_value());
  auto matcher = LocalFileSystemPolicyMatcher::prepare(policy, context->entry_context(), host);
  ASSERT_TRUE(matcher.has_value());
  // The /tmp entry is prepared as /private/tmp, so both spellings reach write access, and a path
  // outside every entry is denied.
  EXPECT_EQ(matcher->resolve_access(uri("/tmp/x")), Mode::Write);
  EXPECT_EQ(matcher->resolve_access(uri("/private/tmp/x")), Mode::Write);
  EXPECT_EQ(matcher->resolve_access(uri("/w/x")), Mode::Deny);
  EXPECT_EQ(matcher->prepared_policy().entries,
            std::vector{path_entry("/private/tmp", Mode::Write)});
}

// Cases: on a case-insensitive volume .GIT and .Agents name the protected folders, so writes are
// refused; on a case-sensitive one they are separate folders under the writable root.
TEST(LocalMatcher, MetadataFoldersUnderAnotherCase) {
  struct Case {
    std::string_view target;
    bool insensitive_volume_answer;
    bool sensitive_volume_answer;
  };
  const Case kCases[] = {
      {"/w/.GIT/config", false, true},  // on a case-sensitive volume .GIT is another folder
      {"/w/.Agents/x", false, true},
      {"/w/src/x", true, true},
      {"/w/.git/config", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    Machine insensitive(kInsensitive), sensitive(kSensitive);
    // The policy is built once from the insensitive host; only the matcher's host differs between
    // the two checks.
    auto policy = FileSystemSandboxPolicy::workspace_write({}, false, false, insensitive.host());
    EXPECT_EQ(can_write(policy, "/w", c.target, insensitive.host()), c.insensitive_volume_answer);
    EXPECT_EQ(can_write(policy, "/w", c.target, sensitive.host()), c.sensitive_volume_answer);
  }
}

TEST(LocalMatcher, MetadataProtectionWithoutItsOwnEntry) {
  Machine m(kSensitive);
  auto policy = FileSystemSandboxPolicy::restricted(
      {special_entry(FileSystemSpecialPath::project_roots(), Mode::Write)});
  // Project roots with write access still keep .git read-only, even without a metadata entry of
  // its own.
  EXPECT_EQ(can_write(policy, "/w", "/w/.git/hooks/x", m.host()), false);
  policy.entries.push_back(path_entry("/w/.git/hooks", Mode::Write));
  // An explicit write entry opens only the .git/hooks subtree; .git/config stays protected.
  EXPECT_EQ(can_write(policy, "/w", "/w/.git/hooks/x", m.host()), true);
  EXPECT_EQ(can_write(policy, "/w", "/w/.git/config", m.host()), false);
}

TEST(LocalMatcher, PreparationFailsOnUnqueryableTopLevelEntry) {
  Machine m(kSensitive);
  m.fs->add_dir("/locked/x");
  // Makes every query at /locked fail with a permission error.
  m.fs->fail_at("/locked", EACCES);
  auto host = m.host();
  auto policy = FileSystemSandboxPolicy::restricted({path_entry("/locked/x", Mode::Read)});
  auto context = LocalPolicyContext::make("/w", host);
  auto matcher = LocalFileSystemPolicyMatcher::prepare(policy, context->entry_context(), host);
  // Preparation fails outright, and the message names the entry as a file URI.
  ASSERT_FALSE(matcher.has_value());
  EXPECT_TRUE(matcher.error().message.starts_with("failed to normalize file:///locked/x: "))
      << matcher.error().message;
}

TEST(MetadataCaseAlias, Table) {
  struct Case {
    std::string_view target, root;
    CaseAnswer volume;
    std::optional<std::string_view> want;
  };
  // On an insensitive volume, a differently cased metadata name or root component folds to the
  // listed spelling. On a sensitive one it does not fold. A target already spelled as listed comes
  // back unchanged on either volume. A non-metadata path, the root itself or a path outside the
  // root gives nothing.
  const Case kCases[] = {
      {"/w/.Git/config", "/w", kInsensitive, "/w/.git/config"},
      {"/w/.Git/config", "/w", kSensitive, std::nullopt},
      {"/w/.git/config", "/w", kSensitive, "/w/.git/config"},  // already spelled as listed
      {"/w/src/x", "/w", kInsensitive, std::nullopt},
      {"/w", "/w", kInsensitive, std::nullopt},
      {"/W/.git/x", "/w", kInsensitive, "/w/.git/x"},
      {"/W/.git/x", "/w", kSensitive, std::nullopt},
      {"/v/.git/x", "/w", kInsensitive, std::nullopt},
      {"/.AWS/k", "/", kInsensitive, "/.aws/k"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.target) + " under " + std::string(c.root));
    Machine m(c.volume);
    auto r = normalize_metadata_case_alias(abs(c.target), abs(c.root), m.host());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    if (c.want) {
      EXPECT_EQ(*r, abs(*c.want));
    } else {
      EXPECT_EQ(*r, std::nullopt);
    }
  }
  // A component that differs only in case asks about the folder holding it.
  Machine m(kInsensitive);
  ASSERT_TRUE(normalize_metadata_case_alias(abs("/W/.git/x"), abs("/w"), m.host()).has_value());
  // Only the folder holding the differently cased component, "/" for "W", is probed.
  EXPECT_EQ(m.probe.asked, std::vector<std::string>{"/"});
}

TEST(CaseInsensitiveFilesystem, WalksToNearestExistingAncestor) {
  FakeProbe probe(kNotFound);
  probe.set("/w", kInsensitive);
  LocalHost host{&absolute_path::real_file_system(), &probe};
  // Not-found answers move the probe to the parent until an answer arrives, here at /w.
  auto r = is_case_insensitive_filesystem("/w/missing/deeper", host);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_EQ(probe.asked, (std::vector<std::string>{"/w/missing/deeper", "/w/missing", "/w"}));
}

TEST(CaseInsensitiveFilesystem, Errors) {
  struct Case {
    CaseAnswer answer;
    std::string_view want;
  };
  // An unexpected reported value and an unavailable probe give their own messages. Not-found at
  // every level ends as "no existing metadata parent", and other errno values surface as the OS
  // error text.
  const Case kCases[] = {
      {{2, 0}, "unexpected filesystem case sensitivity: 2"},
      {{-1, 0}, "filesystem case sensitivity is unavailable"},
      {{-1, ENOENT}, "no existing metadata parent"},
      {{-1, EACCES}, "Permission denied (os error 13)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    FakeProbe probe(c.answer);
    LocalHost host{&absolute_path::real_file_system(), &probe};
    auto r = is_case_insensitive_filesystem("/a/b", host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.want);
  }
  FakeProbe probe(kSensitive);
  LocalHost host{&absolute_path::real_file_system(), &probe};
  // A path with an embedded NUL is rejected as invalid input before the probe is ever asked.
  auto nul = is_case_insensitive_filesystem(std::string_view("/a\0b", 4), host);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, absolute_path::IoErrorKind::InvalidInput);
  EXPECT_TRUE(probe.asked.empty());
}

TEST(CaseInsensitiveFilesystem, RealProbeOnThisMachine) {
  TempTree tree;
  // Uses the default probe on a real temporary tree; the expected false means this tree must sit
  // on a case-sensitive volume.
  auto r = is_case_insensitive_filesystem(tree.path("not/yet/there"));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
}

TEST(ProtectedMetadataNames, AliasGrantCounts) {
  Machine m(kSensitive);
  auto host = m.host();
  // Writes on /tmp/.agents are granted through the /tmp alias of the writable root /private/tmp.
  auto policy = FileSystemSandboxPolicy::restricted({
      path_entry("/tmp", Mode::Write),
      path_entry("/tmp/.agents", Mode::Write),
  });
  auto context = LocalPolicyContext::make("/w", host);
  auto matcher = LocalFileSystemPolicyMatcher::prepare(policy, context->entry_context(), host);
  ASSERT_TRUE(matcher.has_value());
  // Since .agents is already writable through the alias, it is left out, and the remaining names
  // keep their order.
  EXPECT_EQ(protected_metadata_names_for_writable_root(*matcher, abs("/private/tmp"),
                                                       std::vector{abs("/tmp")}),
            (std::vector<std::string>{".git", ".sarvik", ".aws"}));
}

}  // namespace
}  // namespace sarvik::protocol
