/*
 * Exercises the profile parser and its queries. parse_profile turns profile text plus named
 * parameters into a Profile, or into a ProfileError that describe() prints, and the Profile
 * answers file, network and socket questions by evaluating its rules. The cases pin down rule
 * order, each filter kind, string and regex escaping, named paths, regex-literal extraction and
 * the loopback host test. The fixed policy texts are parsed as they stand.
 */
#include "sarvik/sbpl/profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sarvik/sandboxing/seatbelt_policies.h"

namespace sarvik::sbpl {
namespace {

// Records the parse error with its description as a non-fatal failure.
Profile parse_ok(std::string_view text, const Params& params = {}) {
  auto profile = parse_profile(text, params);
  if (!profile) ADD_FAILURE() << describe(profile.error());
  return std::move(*profile);
}

// A workspace-write profile of the generated shape: one writable root with .git kept
// read-only by an excluded subpath and a metadata-name regex, a secret under the home.
const std::string kWorkspaceProfile = std::string(sandboxing::seatbelt_base_policy()) +
    "; allow read-only file operations\n"
    "(allow file-read*)\n"
    "(allow file-write*\n"
    "(require-all (subpath (param \"WRITABLE_ROOT_0\")) (require-not (literal (param \"WRITABLE_ROOT_0_EXCLUDED_0\"))) "
    "(require-not (subpath (param \"WRITABLE_ROOT_0_EXCLUDED_0\"))) (require-not (regex #\"^/w/\\.agents(/.*)?$\")) )\n)\n"
    "(deny file-write-unlink (require-all (literal (param \"WRITABLE_ROOT_0\")) (vnode-type DIRECTORY)))\n"
    "(deny file-read* (subpath (param \"SECRET\")))\n"
    "(deny file-write* (subpath (param \"SECRET\")))\n"
    "(allow file-read-metadata (literal (param \"SECRET\")))\n"
    "(deny mach-lookup (xpc-service-name-prefix \"\"))\n"
    "(deny file-read* file-write* (regex #\"/\\.agent-browser(/.*)?$\"))\n";
// Values substituted for (param ...) references; a name the profile uses but this map lacks makes
// parsing fail with UnknownParam.
const Params kWorkspaceParams = {
    {"WRITABLE_ROOT_0", "/w"},
    {"WRITABLE_ROOT_0_EXCLUDED_0", "/w/.git"},
    {"SECRET", "/home/u/.ssh"},
};

TEST(SbplProfile, FileQuestions) {
  const Profile profile = parse_ok(kWorkspaceProfile, kWorkspaceParams);
  struct Case {
    std::string_view path;
    bool read;
    bool write;
  };
  // /w/ with its trailing slash still counts as /w. /wx and /home/u/.sshd share only a string
  // prefix with a named folder, so subpath does not cover them. The unanchored .agent-browser
  // regex denies that component at any depth but not a longer name.
  const Case kCases[] = {
      {"/w", true, true},
      {"/w/src/main.c", true, true},
      {"/w/", true, true},
      {"/w/.git", true, false},
      {"/w/.git/config", true, false},
      {"/w/.gitignore", true, true},  // a sibling with a longer name is not carved out
      {"/w/.agents/x", true, false},
      {"/w/.agentsx", true, true},
      {"/wx/file", true, false},
      {"/etc/passwd", true, false},
      {"/home/u/.ssh", false, false},
      {"/home/u/.ssh/id_ed25519", false, false},
      {"/home/u/.sshd", true, false},
      {"/w/deep/.agent-browser/sock", false, false},  // unanchored regex searches
      {"/w/.agent-browserx", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(profile.may_read(c.path), c.read);
    EXPECT_EQ(profile.may_write(c.path), c.write);
  }
  // The literal metadata grant on the secret itself does not open its content.
  EXPECT_EQ(profile.evaluate({.operation = "file-read-metadata", .path = "/home/u/.ssh"}), Action::Allow);
  // The literal matches only the exact path, so a child of the secret falls back to the subpath
  // deny.
  EXPECT_EQ(profile.evaluate({.operation = "file-read-metadata", .path = "/home/u/.ssh/k"}), Action::Deny);
  // vnode-type only matches when the caller knows the type.
  EXPECT_EQ(profile.evaluate({.operation = "file-write-unlink", .path = "/w", .vnode = VnodeType::Directory}),
            Action::Deny);
  // Without a type the vnode-type filter does not match, the unlink deny does not apply, and the
  // earlier write allow on /w stands.
  EXPECT_EQ(profile.evaluate({.operation = "file-write-unlink", .path = "/w"}), Action::Allow);
}

TEST(SbplProfile, LastMatchingRuleWins) {
  struct Case {
    std::string_view text;
    std::string_view path;
    bool read;
  };
  // A later matching rule overrides an earlier one. A file-read-data deny blocks may_read; a
  // file-read-metadata deny does not. prefix is a plain string prefix, so /a/b covers /a/bc.
  // path-ancestors matches folders above its path. Several filters in one rule act as require-any.
  // An extension filter does not match, so its negation does. (with report) leaves the rule in
  // force, and ; and #| |# comments are skipped.
  const Case kCases[] = {
      {"(version 1)(deny default)", "/a", false},
      {"(version 1)(allow default)", "/a", true},
      {"(version 1)(allow default)(deny file-read* (subpath \"/a\"))", "/a/b", false},
      {"(version 1)(deny file-read* (subpath \"/a\"))(allow file-read*)", "/a/b", true},
      {"(version 1)(allow file-read* (subpath \"/a\"))(deny file-read-data (literal \"/a/b\"))", "/a/b", false},
      {"(version 1)(allow file-read* (subpath \"/a\"))(deny file-read-metadata (literal \"/a/b\"))", "/a/b", true},
      {"(version 1)(allow file* (prefix \"/a/b\"))", "/a/bc", true},
      {"(version 1)(allow file-read* (path-ancestors \"/x/y/z\"))", "/x/y", true},
      {"(version 1)(allow file-read* (path-ancestors \"/x/y/z\"))", "/x/q", false},
      {"(version 1)(allow file-read* (require-any (literal \"/p\") (literal \"/q\")))", "/q", true},
      {"(version 1)(allow file-read* (literal \"/p\") (literal \"/q\"))", "/q", true},
      {"(version 1)(allow file-read* (regex \"^/dev/fd/(0|1|2)$\"))", "/dev/fd/2", true},
      {"(version 1)(allow file-read* (regex \"^/dev/fd/(0|1|2)$\"))", "/dev/fd/3", false},
      {"(version 1)(allow file-read* (subpath \"/\"))", "/anything", true},
      {"(version 1)(allow file-read* (extension \"com.apple.app-sandbox.read\"))", "/a", false},
      {"(version 1)(allow file-read* (require-not (extension \"e\")))", "/a", true},
      {"(version 1)(allow file-read* (with report) (subpath \"/a\"))", "/a", true},
      {"(version 1) ; comment (deny default)\n(allow file-read*) #| (deny file-read*) |#", "/a", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Each text is parsed with no parameters.
    EXPECT_EQ(parse_ok(c.text).may_read(c.path), c.read);
  }
}

TEST(SbplProfile, NetworkQuestions) {
  // Two localhost port grants, AF_UNIX sockets, and Unix connections under the parameterised
  // folder, then one literal socket denied after the fixed network policy.
  const std::string restricted = std::string(sandboxing::seatbelt_base_policy()) +
      "(allow network-outbound (remote ip \"localhost:3128\"))\n"
      "(allow network-outbound (remote ip \"localhost:8080\"))\n"
      "(allow system-socket (socket-domain AF_UNIX))\n"
      "(allow network-outbound (remote unix-socket (subpath (param \"UNIX_SOCKET_PATH_0\"))))\n" +
      std::string(sandboxing::seatbelt_network_policy()) +
      "(deny network-outbound (remote unix-socket (literal \"/run/agent.sock\")))\n";
  const Profile profile = parse_ok(restricted, {{"UNIX_SOCKET_PATH_0", "/run"}});
  EXPECT_TRUE(profile.may_connect_tcp("localhost", 3128));
  EXPECT_TRUE(profile.may_connect_tcp("127.0.0.1", 8080));
  EXPECT_TRUE(profile.may_connect_tcp("::1", 8080));
  EXPECT_FALSE(profile.may_connect_tcp("localhost", 22));
  EXPECT_FALSE(profile.may_connect_tcp("10.1.2.3", 3128));
  // An outbound grant gives no bind.
  EXPECT_FALSE(profile.may_bind_tcp("localhost", 3128));
  EXPECT_TRUE(profile.may_create_socket("AF_UNIX"));
  EXPECT_FALSE(profile.may_create_socket("AF_INET"));
  EXPECT_TRUE(profile.may_connect_unix("/run/docker.sock"));
  // The later literal deny wins over the subpath grant, but only for that one socket.
  EXPECT_FALSE(profile.may_connect_unix("/run/agent.sock"));
  EXPECT_FALSE(profile.may_connect_unix("/tmp/other.sock"));

  const Profile full = parse_ok(std::string(sandboxing::seatbelt_base_policy()) +
                                "(allow network-outbound)\n(allow network-inbound)\n" +
                                std::string(sandboxing::seatbelt_network_policy()));
  // Unrestricted outbound covers any TCP host and any Unix socket path.
  EXPECT_TRUE(full.may_connect_tcp("192.0.2.1", 443));
  EXPECT_TRUE(full.may_connect_unix("/tmp/other.sock"));

  const Profile local = parse_ok(
      "(version 1)(deny default)(allow network-bind (local ip \"*:*\"))"
      "(allow network-outbound (remote ip \"localhost:*\"))");
  EXPECT_TRUE(local.may_connect_tcp("localhost", 9));
  EXPECT_FALSE(local.may_connect_tcp("192.0.2.1", 9));
  // The *:* bind grant admits a bind on 0.0.0.0.
  EXPECT_TRUE(local.may_bind_tcp("0.0.0.0", 9));
}

TEST(SbplProfile, FixedPolicyTextsParse) {
  std::string all = std::string(sandboxing::seatbelt_base_policy()) +
                    std::string(sandboxing::seatbelt_network_policy()) +
                    std::string(sandboxing::seatbelt_preferences_ipc_policy()) +
                    std::string(sandboxing::seatbelt_platform_defaults_policy());
  // The four fixed texts parse together. They grant system library and /etc reads but not home
  // reads, and writes to /dev/null with or without a vnode type.
  const Profile profile = parse_ok(all);
  EXPECT_TRUE(profile.may_read("/usr/lib/x86_64-linux-gnu/libc.so.6"));
  EXPECT_TRUE(profile.may_read("/etc/hosts"));
  EXPECT_FALSE(profile.may_read("/home/u/file"));
  EXPECT_TRUE(profile.may_write("/dev/null"));
  EXPECT_FALSE(profile.may_write("/etc/hosts"));
  EXPECT_TRUE(profile.may_write("/dev/null", VnodeType::CharacterDevice));
  // These texts grant no TCP connection on their own.
  EXPECT_FALSE(profile.may_connect_tcp("localhost", 80));
}

TEST(SbplProfile, Refusals) {
  struct Case {
    std::string_view text;
    ProfileErrorKind kind;
    std::string_view detail;
  };
  // Each bad text must be refused with its kind and exact detail. The cases are: a missing
  // parameter, broken brackets or strings, a version other than 1, an unknown form or filter, an
  // invalid regex, a relative path, a host name where an address is expected, and a rule with a
  // filter but no operation.
  const Case kCases[] = {
      {"(version 1)(allow file-read* (subpath (param \"MISSING\")))", ProfileErrorKind::UnknownParam, "MISSING"},
      {"(version 1)(allow file-read*", ProfileErrorKind::Syntax, "unbalanced parentheses"},
      {"(version 1))", ProfileErrorKind::Syntax, "unexpected )"},
      {"(version 1)(allow file-read* (literal \"/a))", ProfileErrorKind::Syntax, "unterminated string"},
      {"(version 2)", ProfileErrorKind::UnsupportedVersion, "2"},
      {"(version 1)(import \"system.sb\")", ProfileErrorKind::UnknownForm, "import"},
      {"(version 1)(allow file-read* (frobnicate \"x\"))", ProfileErrorKind::UnknownFilter, "frobnicate"},
      {"(version 1)(allow file-read* (regex #\"(\"))", ProfileErrorKind::BadRegex, "("},
      {"(version 1)(allow file-read* (subpath \"relative\"))", ProfileErrorKind::BadArgument,
       "path is not absolute: relative"},
      {"(version 1)(allow network-outbound (remote ip \"example.com:80\"))", ProfileErrorKind::BadArgument,
       "address host example.com"},
      {"(version 1)(allow (subpath \"/a\"))", ProfileErrorKind::BadArgument, "rule without operation"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto profile = parse_profile(c.text, {});
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().kind, c.kind);
    EXPECT_EQ(profile.error().detail, c.detail);
  }
  auto error = parse_profile("(version 1)\n\n(allow file-read* (param \"X\"))", {}).error();
  EXPECT_EQ(describe(error), "line 3: unknown profile parameter: X");
}

TEST(SbplProfile, StringEscapesAndRegexLiterals) {
  // JSON-style string literals, as written for the daemon socket folder.
  const Profile profile = parse_ok(
      "(version 1)(allow file-read* (subpath \"/t\\u00e9st/q\\\"uote\"))"
      "(allow file-write* (regex #\"^/x/a\\\"b$\"))");
  EXPECT_TRUE(profile.may_read("/t\xc3\xa9st/q\"uote/f"));
  EXPECT_TRUE(profile.may_write("/x/a\"b"));
  EXPECT_FALSE(profile.may_write("/x/a\\\"b"));
}

TEST(SbplProfile, NamedPathsAndRegexLiterals) {
  const Profile profile = parse_ok(kWorkspaceProfile, kWorkspaceParams);
  const auto& named = profile.named_paths();
  // named_paths lists each parameter-bound subpath with its substituted value. The flag is true
  // for the excluded .git and the secret, and false for the writable root.
  EXPECT_NE(std::ranges::find(named, NamedPath{NamedPath::Kind::Subpath, "/w", false}), named.end());
  EXPECT_NE(std::ranges::find(named, NamedPath{NamedPath::Kind::Subpath, "/w/.git", true}), named.end());
  EXPECT_NE(std::ranges::find(named, NamedPath{NamedPath::Kind::Subpath, "/home/u/.ssh", true}), named.end());

  bool subtree = false;
  // regex_literal_path turns an anchored pattern made only of literal characters back into a path,
  // dropping backslash escapes. A trailing (/.*)?$ sets the subtree flag; a bare $ clears it.
  EXPECT_EQ(regex_literal_path("^/w/\\.git(/.*)?$", &subtree), "/w/.git");
  EXPECT_TRUE(subtree);
  EXPECT_EQ(regex_literal_path("^/p$", &subtree), "/p");
  EXPECT_FALSE(subtree);
  EXPECT_EQ(regex_literal_path("^/a\\ b\\-c$"), "/a b-c");
  // A character class, a missing ^ anchor or an escape such as \d that stands for a class gives no
  // path.
  EXPECT_EQ(regex_literal_path("^/p/[^/]*\\.key$"), std::nullopt);
  EXPECT_EQ(regex_literal_path("/\\.agent-browser(/.*)?$"), std::nullopt);
  EXPECT_EQ(regex_literal_path("^/d\\d$"), std::nullopt);
}

TEST(SbplProfile, LoopbackHosts) {
  // localhost in any letter case, any 127.x.y.z address, and ::1 with or without brackets count as
  // loopback.
  for (std::string_view host : {"localhost", "LocalHost", "127.0.0.1", "127.5.6.7", "::1", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // A longer name, another first octet, an incomplete or out-of-range address, another IPv6
  // address and the empty string do not count as loopback.
  for (std::string_view host : {"localhost.example", "128.0.0.1", "127.0.0", "127.0.0.256", "::2", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace sarvik::sbpl
