/*
 * Checks the four fixed Seatbelt policy texts by parsing them into an sbpl Profile and querying
 * what it would allow. Each text ends in a line feed, so later tests can join them end to end.
 * Only the base carries the version header and the deny default, so the other texts are tested
 * either appended to the base or behind a permissive prefix. named_paths lists every path filter
 * in text order, repeats included, which pins the exact layout of the platform defaults.
 */
#include "sarvik/sandboxing/seatbelt_policies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarvik/sbpl/profile.h"

namespace sarvik::sandboxing {
namespace {

using sbpl::NamedPath;
using sbpl::Profile;
using sbpl::VnodeType;
using Kind = NamedPath::Kind;

// Parses with an empty parameter map and reports a failed parse using describe's text.
Profile parse(std::string_view text) {
  auto profile = sbpl::parse_profile(text, {});
  EXPECT_TRUE(profile) << sbpl::describe(profile.error());
  return std::move(*profile);
}

// Builds expected NamedPath entries of one kind; the third field is always false here.
std::vector<NamedPath> paths(Kind kind, std::initializer_list<std::string_view> texts) {
  std::vector<NamedPath> out;
  for (std::string_view t : texts) out.push_back({kind, std::string(t), false});
  return out;
}

// Appends in place, so the expected list grows in the same order the profile declares its filters.
void append(std::vector<NamedPath>& to, const std::vector<NamedPath>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

TEST(SeatbeltPoliciesTest, EveryTextEndsWithALineFeedAndParsesAlone) {
  for (std::string_view text : {seatbelt_base_policy(), seatbelt_network_policy(),
                                seatbelt_preferences_ipc_policy(),
                                seatbelt_platform_defaults_policy()}) {
    ASSERT_FALSE(text.empty());
    // Later tests concatenate texts, which relies on this trailing line feed.
    EXPECT_EQ(text.back(), '\n');
    // Each text must parse on its own, without the base in front of it.
    parse(text);
  }
}

TEST(SeatbeltPoliciesTest, BaseDeniesFilesButOpensNullDeviceAndTerminals) {
  const Profile base = parse(seatbelt_base_policy());
  // The base denies by default: ordinary reads, writes and TCP connections all fail.
  EXPECT_FALSE(base.may_read("/etc/passwd"));
  EXPECT_FALSE(base.may_write("/tmp/x"));
  EXPECT_FALSE(base.may_connect_tcp("localhost", 3128));
  // The null device only as the character device it is.
  EXPECT_TRUE(base.evaluate({.operation = "file-write-data",
                             .path = "/dev/null",
                             .vnode = VnodeType::CharacterDevice}) == sbpl::Action::Allow);
  EXPECT_TRUE(base.evaluate({.operation = "file-write-data",
                             .path = "/dev/null",
                             .vnode = VnodeType::RegularFile}) == sbpl::Action::Deny);
  // The pseudo-terminal master is both readable and writable.
  EXPECT_TRUE(base.may_read("/dev/ptmx"));
  EXPECT_TRUE(base.may_write("/dev/ptmx"));
  // The base allows the process to execute programs and to fork.
  EXPECT_TRUE(base.evaluate({.operation = "process-exec"}) == sbpl::Action::Allow);
  EXPECT_TRUE(base.evaluate({.operation = "process-fork"}) == sbpl::Action::Allow);
  // There are four path filters in text order, and the terminal regex appears twice; the count of
  // four comes back in NetworkAndPreferencesGrantNoFiles.
  EXPECT_EQ(base.named_paths(),
            (std::vector<NamedPath>{{Kind::Literal, "/dev/null", false},
                                    {Kind::Literal, "/dev/ptmx", false},
                                    {Kind::Regex, "^/dev/ttys[0-9]+", false},
                                    {Kind::Regex, "^/dev/ttys[0-9]+", false}}));
}

TEST(SeatbeltPoliciesTest, OnlyTheBaseCarriesVersionAndDefault) {
  for (std::string_view text : {seatbelt_network_policy(), seatbelt_preferences_ipc_policy(),
                                seatbelt_platform_defaults_policy()}) {
    // Without the base's deny default, nothing outside the text's own grants is decided
    // against; with a leading allow default, a text must not deny anything by default.
    const Profile permissive = parse("(version 1)\n(allow default)\n" + std::string(text));
    // Home-folder paths, which none of these texts name, stay writable and readable under the
    // leading allow default.
    EXPECT_TRUE(permissive.may_write("/home/u/file"));
    EXPECT_TRUE(permissive.may_read("/home/u/.ssh/id_rsa"));
  }
}

TEST(SeatbeltPoliciesTest, NetworkAndPreferencesGrantNoFiles) {
  for (std::string_view text : {seatbelt_network_policy(), seatbelt_preferences_ipc_policy()}) {
    // Appended to the base, these texts add no path filters and open neither files, TCP nor Unix
    // socket creation.
    const Profile profile = parse(std::string(seatbelt_base_policy()) + std::string(text));
    EXPECT_TRUE(profile.named_paths().size() == 4);  // the base's own
    EXPECT_FALSE(profile.may_read("/usr/lib/libc.dylib"));
    EXPECT_FALSE(profile.may_connect_tcp("127.0.0.1", 80));
    EXPECT_FALSE(profile.may_create_socket("AF_UNIX"));
  }
}

TEST(SeatbeltPoliciesTest, PlatformDefaultsPathsInOrder) {
  const Profile profile = parse(seatbelt_platform_defaults_policy());
  // The expected filters are built group by group in profile order; duplicates are deliberate
  // because the profile names some paths more than once.
  std::vector<NamedPath> want;
  append(want, paths(Kind::Subpath,
                     {"/Library/Apple", "/Library/Filesystems/NetFSPlugins",
                      "/Library/Preferences/Logging",
                      "/private/var/db/DarwinDirectory/local/recordStore.data",
                      "/private/var/db/timezone", "/usr/lib", "/usr/share", "/Library/Preferences",
                      "/var/db", "/private/var/db"}));
  // This framework list is used twice: once with /System/Library/Extensions inserted, and once
  // unchanged.
  const std::initializer_list<std::string_view> frameworks = {
      "/Library/Apple/System/Library/Frameworks",
      "/Library/Apple/System/Library/PrivateFrameworks",
      "/Library/Apple/usr/lib",
      "/System/Library/Frameworks",
      "/System/Library/PrivateFrameworks",
      "/System/Library/SubFrameworks",
      "/System/iOSSupport/System/Library/Frameworks",
      "/System/iOSSupport/System/Library/PrivateFrameworks",
      "/System/iOSSupport/System/Library/SubFrameworks",
      "/usr/lib"};
  auto mapped = paths(Kind::Subpath, frameworks);
  // begin() + 3 puts the extra entry right after the three /Library/Apple entries.
  mapped.insert(mapped.begin() + 3, {Kind::Subpath, "/System/Library/Extensions", false});
  append(want, mapped);
  append(want, paths(Kind::Subpath, frameworks));
  // These literal entries match the named path exactly, with no subtree.
  append(want, paths(Kind::Literal, {"/etc", "/tmp", "/var", "/private/etc/localtime", "/"}));
  append(want, paths(Kind::Literal,
                     {"/dev/autofs_nowait", "/dev/random", "/dev/urandom",
                      "/private/etc/master.passwd", "/private/etc/passwd", "/private/etc/protocols",
                      "/private/etc/services", "/dev/null", "/dev/zero"}));
  append(want, paths(Kind::Subpath, {"/dev/fd"}));
  append(want, paths(Kind::Literal, {"/dev/dtracehelper"}));
  append(want, paths(Kind::Subpath, {"/etc", "/private/etc"}));
  append(want, paths(Kind::Literal,
                     {"/System/Library/CoreServices",
                      "/System/Library/CoreServices/.SystemVersionPlatform.plist",
                      "/System/Library/CoreServices/SystemVersion.plist"}));
  append(want, paths(Kind::Subpath, {"/var", "/private/var"}));
  append(want, paths(Kind::Literal,
                     {"/private/var/run/syslog", "/private/var/db/eligibilityd/eligibility.plist"}));
  // Each binary folder appears twice in the profile, so it is listed twice here.
  append(want, paths(Kind::Subpath,
                     {"/bin", "/bin", "/sbin", "/sbin", "/usr/bin", "/usr/bin", "/usr/sbin",
                      "/usr/sbin", "/usr/libexec", "/usr/libexec", "/Library/Preferences",
                      "/opt/homebrew/lib", "/usr/local/lib"}));
  // The two fd regexes differ: the first admits descriptors 0 to 2, the second only 1 and 2.
  append(want, paths(Kind::Regex, {"^/dev/fd/(0|1|2)$", "^/dev/fd/(1|2)$"}));
  append(want, paths(Kind::Literal, {"/dev/null", "/dev/tty", "/dev"}));
  append(want, paths(Kind::Regex, {"^/dev/.*$"}));
  append(want, paths(Kind::Literal, {"/dev/stdin", "/dev/stdout", "/dev/stderr"}));
  append(want, paths(Kind::Regex, {"^/dev/tty[^/]*$", "^/dev/pty[^/]*$", "^/dev/ttys[0-9]+$"}));
  append(want, paths(Kind::Literal, {"/dev/ptmx"}));
  append(want, paths(Kind::Regex, {"^/dev/ttys[0-9]+$"}));
  append(want, paths(Kind::Literal,
                     {"/System/Volumes", "/System/Volumes/Data", "/System/Volumes/Data/Users"}));
  // Equality compares kind, text, flag and position of every entry, so any reordering fails.
  EXPECT_EQ(profile.named_paths(), want);
}

TEST(SeatbeltPoliciesTest, PlatformDefaultsOpenTheRuntimeReadOnly) {
  // Combined with the base, the deny default applies to everything the defaults do not name.
  const Profile profile =
      parse(std::string(seatbelt_base_policy()) + std::string(seatbelt_platform_defaults_policy()));
  EXPECT_TRUE(profile.may_read("/usr/lib/libSystem.B.dylib"));
  EXPECT_TRUE(profile.may_read("/bin/sh"));
  EXPECT_TRUE(profile.may_read("/etc/hosts"));
  // Runtime libraries are readable but not writable.
  EXPECT_FALSE(profile.may_write("/usr/lib/libSystem.B.dylib"));
  // User home files remain unreadable.
  EXPECT_FALSE(profile.may_read("/Users/u/.ssh/id_rsa"));
  // The null device and the terminal are writable.
  EXPECT_TRUE(profile.may_write("/dev/null"));
  EXPECT_TRUE(profile.may_write("/dev/tty"));
  // Folder metadata alone: listing /System/Volumes is not reading a file inside it.
  EXPECT_FALSE(profile.may_read("/System/Volumes/Data/Users/u/notes.txt"));
}

}  // namespace
}  // namespace sarvik::sandboxing
