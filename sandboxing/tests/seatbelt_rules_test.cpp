/*
 * Exercises the builders that turn globs, deny entries, access roots and Unix socket allowlists
 * into Seatbelt rule text, using FakeFileSystem to provide folders, files and symlinks.
 * seatbelt_regex_for_glob converts one glob into an anchored regex, and unreadable_glob_rules
 * emits deny rules whose regexes have that same form. build_seatbelt_access_policy returns text
 * that refers to paths only by parameter name, with params binding each name to a path in the
 * order the text uses them.
 */
#include "sarvik/sandboxing/seatbelt_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sarvik/absolute_path/fake_file_system.h"

namespace sarvik::sandboxing {
namespace {

using absolute_path::FakeFileSystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Dereferences the checked conversion, so it is only given absolute literals.
AbsolutePathBuf P(std::string_view text) { return *AbsolutePathBuf::from_absolute_path_checked(text); }

TEST(SeatbeltRegexForGlobTest, Table) {
  struct Case {
    std::string_view glob;
    bool subtree;
    std::string_view want;
  };
  const Case kCases[] = {
      {"/a/**/b/*.txt", true, R"(^/a/(.*/)?b/[^/]*\.txt$)"},
      {"/a/b", true, R"(^/a/b(/.*)?$)"},
      {"/a/b", false, R"(^/a/b$)"},
      {"/x/{a,b}", false, R"(^/x/(a|b)$)"},
      {"/x/{a", false, R"(^/x/(a)$)"},
      {"/x/[!ab]", false, R"(^/x/[^ab]$)"},
      {R"(/x/[^a\b])", false, R"(^/x/[\^a\\b]$)"},
      {"/x/[]", false, R"(^/x/[]$)"},
      {"/x/[ab", true, R"(^/x/\[ab$)"},  // a lone "[" still marks a glob: no subtree suffix
      {"/x/a]", false, R"(^/x/a\]$)"},
      {"/x/**", false, R"(^/x/.*$)"},
      {"/x/a?c", false, R"(^/x/a[^/]c$)"},
      {"/x/a,b}", true, R"(^/x/a,b\}(/.*)?$)"},
      {"/x/\\*lit", true, R"(^/x/\*lit(/.*)?$)"},
      {"/x/end\\", false, R"(^/x/end\\$)"},
      {"/my.dir/ü+$", false, R"(^/my\.dir/ü\+\$$)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(seatbelt_regex_for_glob(c.glob, c.subtree), std::string(c.want));
  }
  // An empty glob yields no regex at all.
  EXPECT_EQ(seatbelt_regex_for_glob("", true), std::nullopt);
}

TEST(UnreadableGlobRulesTest, EntryAnywhereHasNoUnlinkRules) {
  FakeFileSystem fs;
  EXPECT_THAT(unreadable_glob_rules("/**/secret", fs),
              ElementsAre(R"((deny file-read* (regex #"^/(.*/)?secret(/.*)?$")))",
                          R"((deny file-write* (regex #"^/(.*/)?secret(/.*)?$")))"));
}

TEST(UnreadableGlobRulesTest, AncestorsCannotBeUnlinked) {
  FakeFileSystem fs;
  // The fixed prefix /p produces directory unlink denials for itself and each ancestor up to the
  // root: /p, then /.
  EXPECT_THAT(
      unreadable_glob_rules("/p/*.key", fs),
      ElementsAre(R"((deny file-read* (regex #"^/p/[^/]*\.key$")))",
                  R"((deny file-write* (regex #"^/p/[^/]*\.key$")))",
                  R"((deny file-write-unlink (require-all (vnode-type DIRECTORY) (regex #"^/p$"))))",
                  R"((deny file-write-unlink (require-all (vnode-type DIRECTORY) (regex #"^/$"))))"));
}

TEST(UnreadableGlobRulesTest, CanonicalSpellingIsDeniedToo) {
  FakeFileSystem fs;
  fs.add_dir("/real/sub");
  fs.add_symlink("/home/link", "/real");
  // /home/link points to /real, so the glob is denied under both spellings.
  auto rules = unreadable_glob_rules("/home/link/sub/*.pem", fs);
  // Candidates in byte order: the spelled form, then the canonical one.
  ASSERT_EQ(rules.size(), 6u + 5u);  // 2 rules each, plus 4 and 3 ancestors
  EXPECT_EQ(rules[0], R"((deny file-read* (regex #"^/home/link/sub/[^/]*\.pem$")))");
  // The canonical rules start at index 6, right after the spelled form's six rules.
  EXPECT_EQ(rules[6], R"((deny file-read* (regex #"^/real/sub/[^/]*\.pem$")))");

  // A plain path is resolved as a whole.
  auto plain = unreadable_glob_rules("/home/link/sub", fs);
  // The whole path resolves to /real/sub and is denied as a subtree, and the spelled form is still
  // denied as well.
  EXPECT_THAT(plain, ::testing::Contains(R"((deny file-read* (regex #"^/real/sub(/.*)?$")))"));
  EXPECT_THAT(plain,
              ::testing::Contains(R"((deny file-write* (regex #"^/home/link/sub(/.*)?$")))"));
}

TEST(UnreadableGlobRulesTest, QuotesAreEscapedInsideRegexLiterals) {
  FakeFileSystem fs;
  auto rules = unreadable_glob_rules(R"(/**/a"b)", fs);
  ASSERT_FALSE(rules.empty());
  // The quote is backslash-escaped so it does not end the #"..." literal early.
  EXPECT_EQ(rules[0], R"((deny file-read* (regex #"^/(.*/)?a\"b(/.*)?$")))");
}

TEST(AccessPolicyTest, NoRootsGivesNothing) {
  FakeFileSystem fs;
  // With no roots, the call succeeds with empty text and no params rather than failing.
  auto built = build_seatbelt_access_policy(SeatbeltAccess::Read, {}, std::nullopt, fs);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->text, "");
  EXPECT_TRUE(built->params.empty());
}

TEST(AccessPolicyTest, ReadBlockWithExclusions) {
  FakeFileSystem fs;
  fs.add_dir("/w/secret");
  // Root 0 is / with one excluded folder; root 1 is /opt with none.
  auto built = build_seatbelt_access_policy(
      SeatbeltAccess::Read, {{P("/"), {P("/w/secret")}, {}}, {P("/opt"), {}, {}}}, std::nullopt,
      fs);
  ASSERT_TRUE(built);
  // A folder root becomes a subpath filter. Each exclusion is removed both as a literal and as a
  // subtree inside require-all. Names follow the pattern root index, then exclusion index.
  EXPECT_EQ(built->text,
            "(allow file-read*\n"
            "(require-all (subpath (param \"READABLE_ROOT_0\")) "
            "(require-not (literal (param \"READABLE_ROOT_0_EXCLUDED_0\"))) "
            "(require-not (subpath (param \"READABLE_ROOT_0_EXCLUDED_0\"))) ) "
            "(subpath (param \"READABLE_ROOT_1\"))\n)");
  // Params appear in the same order as their names first appear in the text.
  EXPECT_THAT(built->params,
              ElementsAre(std::pair{std::string("READABLE_ROOT_0"), P("/")},
                          std::pair{std::string("READABLE_ROOT_0_EXCLUDED_0"), P("/w/secret")},
                          std::pair{std::string("READABLE_ROOT_1"), P("/opt")}));
}

TEST(AccessPolicyTest, WriteBlockWithMetadataAndResolvedExclusion) {
  FakeFileSystem fs;
  fs.add_dir("/w/real-git");
  fs.add_symlink("/w/.git", "/w/real-git");
  fs.add_file("/w/notes.txt");
  // A root's third field lists metadata folder names that stay unwritable under it even when they
  // do not exist.
  auto built = build_seatbelt_access_policy(
      SeatbeltAccess::Write,
      {{P("/w"), {P("/w/.git")}, {".git", ".aws"}}, {P("/w/notes.txt"), {}, {}}}, std::nullopt,
      fs);
  ASSERT_TRUE(built) << built.error();
  // The symlinked exclusion /w/.git is also denied at its target through a _RESOLVED parameter,
  // and metadata names become regexes under the root. The file root uses literal instead of
  // subpath. Each write root also gets a directory unlink denial for itself.
  EXPECT_EQ(built->text,
            "(allow file-write*\n"
            "(require-all (subpath (param \"WRITABLE_ROOT_0\")) "
            "(require-not (literal (param \"WRITABLE_ROOT_0_EXCLUDED_0\"))) "
            "(require-not (subpath (param \"WRITABLE_ROOT_0_EXCLUDED_0\"))) "
            "(require-not (literal (param \"WRITABLE_ROOT_0_EXCLUDED_0_RESOLVED\"))) "
            "(require-not (subpath (param \"WRITABLE_ROOT_0_EXCLUDED_0_RESOLVED\"))) "
            "(require-not (regex #\"^/w/\\.git(/.*)?$\")) "
            "(require-not (regex #\"^/w/\\.aws(/.*)?$\")) ) "
            "(literal (param \"WRITABLE_ROOT_1\"))\n)\n"
            "(deny file-write-unlink (require-all (literal (param \"WRITABLE_ROOT_0\")) "
            "(vnode-type DIRECTORY)))\n"
            "(deny file-write-unlink (require-all (literal (param \"WRITABLE_ROOT_1\")) "
            "(vnode-type DIRECTORY)))");
  // The resolved exclusion follows the root and the plain exclusion in param order, at index 2.
  EXPECT_EQ(built->params[2], (std::pair{std::string("WRITABLE_ROOT_0_EXCLUDED_0_RESOLVED"),
                                         P("/w/real-git")}));
}

TEST(AccessPolicyTest, MetadataUnderTheRoot) {
  FakeFileSystem fs;
  auto built = build_seatbelt_access_policy(SeatbeltAccess::Write, {{P("/"), {}, {".git"}}},
                                            std::nullopt, fs);
  ASSERT_TRUE(built);
  // At the root, the regex begins "^/\.git" with no doubled slash.
  EXPECT_THAT(built->text, HasSubstr(R"((require-not (regex #"^/\.git(/.*)?$")))"));
}

TEST(AccessPolicyTest, TopLevelAliasIsResolvedButDeeperLinksAreRefused) {
  FakeFileSystem fs;
  fs.add_dir("/private/tmp/w");
  fs.add_symlink("/tmp", "/private/tmp");
  fs.add_dir("/home/u/real/x");
  fs.add_symlink("/home/u/link", "/home/u/real");

  // /tmp is a top-level link, so the root parameter becomes its target /private/tmp/w.
  auto aliased =
      build_seatbelt_access_policy(SeatbeltAccess::Write, {{P("/tmp/w"), {}, {}}}, std::nullopt, fs);
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->params[0].second, P("/private/tmp/w"));

  // A link deeper in the path, /home/u/link, makes the build fail with this message.
  auto refused = build_seatbelt_access_policy(SeatbeltAccess::Write,
                                              {{P("/home/u/link/x"), {}, {}}}, std::nullopt, fs);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith(
                                   "writable root /home/u/link/x contains symlink component "
                                   "/home/u/link; symlinked writable roots are not supported.\n"));

  // Passing /home/u as the third argument lets links below it resolve, so the root becomes
  // /home/u/real/x.
  auto trusted = build_seatbelt_access_policy(
      SeatbeltAccess::Write, {{P("/home/u/link/x"), {}, {}}}, P("/home/u"), fs);
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->params[0].second, P("/home/u/real/x"));
}

TEST(UnixSocketTest, RestrictedParamsAreUniqueInTextOrder) {
  FakeFileSystem fs;
  ProxyPolicyInputs inputs;
  // The relative entry is dropped and the duplicate collapses; the two remaining paths end up in
  // byte order, so a.sock gets index 0 even though it is listed after b.sock.
  inputs.unix_domain_socket_policy.value = UnixDomainSocketPolicy::from_allowlist(
      {"/var/run/b.sock", "relative.sock", "/var/run/a.sock", "/var/run/b.sock"}, fs);
  auto params = unix_socket_path_params(inputs);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].path, P("/var/run/a.sock"));
  EXPECT_EQ(params[1].path, P("/var/run/b.sock"));
  EXPECT_EQ(params[1].index, 1u);
  // The text has one socket-creation rule, then a bind rule and an outbound rule for each path, in
  // index order.
  EXPECT_EQ(unix_socket_policy(inputs),
            "(allow system-socket (socket-domain AF_UNIX))\n"
            "(allow network-bind (local unix-socket (subpath (param \"UNIX_SOCKET_PATH_0\"))))\n"
            "(allow network-outbound (remote unix-socket (subpath (param \"UNIX_SOCKET_PATH_0\"))))\n"
            "(allow network-bind (local unix-socket (subpath (param \"UNIX_SOCKET_PATH_1\"))))\n"
            "(allow network-outbound (remote unix-socket (subpath (param \"UNIX_SOCKET_PATH_1\"))))\n");
}

TEST(UnixSocketTest, AllowAllAndEmpty) {
  ProxyPolicyInputs inputs;
  // With no socket policy set, the text is empty.
  EXPECT_EQ(unix_socket_policy(inputs), "");
  // AllowAll produces no path params and emits bind and outbound rules with no path filter.
  inputs.unix_domain_socket_policy.value = UnixDomainSocketPolicy::AllowAll{};
  EXPECT_TRUE(unix_socket_path_params(inputs).empty());
  EXPECT_EQ(unix_socket_policy(inputs),
            "(allow system-socket (socket-domain AF_UNIX))\n"
            "(allow network-bind (local unix-socket))\n"
            "(allow network-outbound (remote unix-socket))\n");
}

TEST(NormalizePathForSandboxTest, CanonicalOrLexical) {
  FakeFileSystem fs;
  fs.add_dir("/real");
  fs.add_symlink("/l", "/real");
  // Relative input is rejected.
  EXPECT_EQ(normalize_path_for_sandbox("relative", fs), std::nullopt);
  // The lexical cleanup of /l/./x/.. gives /l, and the existing link then resolves to /real.
  EXPECT_EQ(normalize_path_for_sandbox("/l/./x/..", fs), P("/real"));
  // For a missing path, the lexically cleaned form /y is returned.
  EXPECT_EQ(normalize_path_for_sandbox("/missing/../y", fs), P("/y"));
  EXPECT_EQ(root_absolute_path().str(), "/");
}

}  // namespace
}  // namespace sarvik::sandboxing
