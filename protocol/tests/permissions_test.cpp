/*
 * Exercises the JSON reading and writing of the sandbox permission types: access modes,
 * missing-path behaviour, special paths, raw paths and raw entries. Each is accepted both as a
 * tagged object and as a positional array, and malformed input is checked against exact error
 * texts. Later tests convert raw entries, whose paths are plain text, into FileSystemSandboxEntry
 * values, whose paths are normalised absolute paths or URIs, and back again. Windows-style texts
 * are also checked for a round trip through path URIs. The helpers parse fixtures, build absolute
 * paths and capture the text writer's output, so each test compares strings directly.
 */
#include "sarvik/protocol/permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace sarvik::protocol {
namespace {

// A fixture that fails to parse is recorded as a test failure, but the helper still returns a
// default value. The caller's own assertion then fails instead of the helper crashing.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Dereferences without checking, so only absolute texts may be passed.
AbsolutePathBuf abs(std::string_view p) { return *AbsolutePathBuf::from_absolute_path(p); }

// Uses the streaming text writer, which keeps the fixed order path, access, missing_path_behavior.
// The json::Value tree sorts members by name instead.
std::string text_of(const RawFileSystemSandboxEntry& e) {
  std::string out;
  e.write_json(out);
  return out;
}

// Expects parsing to fail and returns the error text. On an unexpected success the failure is
// recorded and an empty string is returned, so the caller's comparison fails too.
std::string entry_error(std::string_view json_text) {
  auto r = RawFileSystemSandboxEntry::from_json(parse(json_text));
  EXPECT_FALSE(r.has_value()) << json_text;
  return r ? "" : r.error().message;
}

TEST(AccessMode, ReadsNamesAliasAndSingleKeyMaps) {
  struct Case {
    std::string_view json;
    FileSystemAccessMode want;
  };
  // "none" is read as an alias of deny. A single-key map whose key names a mode is accepted
  // whatever its value, here null.
  const Case kCases[] = {
      {R"("read")", FileSystemAccessMode::Read},
      {R"("write")", FileSystemAccessMode::Write},
      {R"("deny")", FileSystemAccessMode::Deny},
      {R"("none")", FileSystemAccessMode::Deny},
      {R"({"read": null})", FileSystemAccessMode::Read},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto r = access_mode_from_json(parse(c.json));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.want);
  }
  // to_string gives the lower-case wire name, while debug_name gives the capitalised enumerator
  // name.
  EXPECT_EQ(to_string(FileSystemAccessMode::Deny), "deny");
  EXPECT_EQ(debug_name(FileSystemAccessMode::Write), "Write");
}

TEST(AccessMode, Errors) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  // Names are case-sensitive, so "Read" is unknown. A map needs exactly one key, and numbers or
  // arrays are rejected as the wrong type.
  const Case kCases[] = {
      {R"("Read")", "unknown variant `Read`, expected one of `read`, `write`, `deny`, `none`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"read": null, "write": null})", "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(["read"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto r = access_mode_from_json(parse(c.json));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.want);
  }
  // skip is the only missing-path behaviour the reader accepts.
  auto behavior = missing_path_behavior_from_json(parse(R"("keep")"));
  ASSERT_FALSE(behavior.has_value());
  EXPECT_EQ(behavior.error().message, "unknown variant `keep`, expected `skip`");
}

TEST(SpecialPath, ReadsEveryKindAndWritesCanonicalNames) {
  struct Case {
    std::string_view json;
    FileSystemSpecialPath want;
    std::string_view text;  // the text writer's output
  };
  // Reading is lenient. A subpath on root is dropped, current_working_directory reads as
  // project_roots, and a null subpath counts as absent while an empty one is kept. A numeric kind
  // is a variant index, so 3 selects tmpdir, and an array gives the kind first, then its fields.
  // Writing uses the canonical kind name with keys in the order kind, path, subpath.
  const Case kCases[] = {
      {R"({"kind": "root"})", FileSystemSpecialPath::root(), R"({"kind":"root"})"},
      {R"({"kind": "root", "subpath": "x"})", FileSystemSpecialPath::root(), R"({"kind":"root"})"},
      {R"({"kind": "minimal"})", FileSystemSpecialPath::minimal(), R"({"kind":"minimal"})"},
      {R"({"kind": "current_working_directory"})", FileSystemSpecialPath::project_roots(),
       R"({"kind":"project_roots"})"},
      {R"({"subpath": ".git", "kind": "project_roots"})",
       FileSystemSpecialPath::project_roots(".git"), R"({"kind":"project_roots","subpath":".git"})"},
      {R"({"kind": "project_roots", "subpath": null})", FileSystemSpecialPath::project_roots(),
       R"({"kind":"project_roots"})"},
      {R"({"kind": "project_roots", "subpath": ""})", FileSystemSpecialPath::project_roots(""),
       R"({"kind":"project_roots","subpath":""})"},
      {R"({"kind": 3})", FileSystemSpecialPath::tmpdir(), R"({"kind":"tmpdir"})"},
      {R"({"kind": "slash_tmp"})", FileSystemSpecialPath::slash_tmp(), R"({"kind":"slash_tmp"})"},
      {R"({"kind": "unknown", "subpath": "s", "path": "weird"})",
       FileSystemSpecialPath::unknown("weird", "s"),
       R"({"kind":"unknown","path":"weird","subpath":"s"})"},
      {R"(["unknown", "weird"])", FileSystemSpecialPath::unknown("weird"),
       R"({"kind":"unknown","path":"weird"})"},
      {R"(["project_roots", null])", FileSystemSpecialPath::project_roots(),
       R"({"kind":"project_roots"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    // Each case is checked twice: the parsed value against the expected value, then the text
    // writer's output against the canonical form.
    auto r = FileSystemSpecialPath::from_json(parse(c.json));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.want);
    std::string out;
    r->write_json(out);
    EXPECT_EQ(out, c.text);
  }
  // The value tree orders members by name.
  EXPECT_EQ(json::write(FileSystemSpecialPath::unknown("p", "s").to_json()),
            R"({"kind":"unknown","path":"p","subpath":"s"})");
}

TEST(SpecialPath, Errors) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  // Fields may not repeat, and a bare string is refused because only a tagged map or an array is
  // read. Seven names are accepted but there are only six indexes, since current_working_directory
  // is an alias without one. Array lengths count the elements after the kind: ["unknown"] has 0 of
  // the 2 that Unknown needs.
  const Case kCases[] = {
      {R"({"kind": "unknown"})", "missing field `path`"},
      {R"({})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind": "root", "kind": "root"})", "duplicate field `kind`"},
      {R"({"kind": "project_roots", "subpath": "a", "subpath": "b"})", "duplicate field `subpath`"},
      {R"({"kind": "home"})",
       "unknown variant `home`, expected one of `root`, `minimal`, `current_working_directory`, "
       "`project_roots`, `tmpdir`, `slash_tmp`, `unknown`"},
      {R"({"kind": 6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"kind": true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"("root")", "invalid type: string \"root\", expected internally tagged enum FileSystemSpecialPath"},
      {R"(["unknown"])",
       "invalid length 0, expected struct variant FileSystemSpecialPath::Unknown with 2 elements"},
      {R"(["unknown", "a", "b", "c"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind": "unknown", "path": 7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto r = FileSystemSpecialPath::from_json(parse(c.json));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.want);
  }
}

TEST(RawPath, ReadsTaggedObjectsArraysAndIndexes) {
  // Indexes follow the order path, glob_pattern, special, so type 1 selects the glob pattern. The
  // array form gives the tag, then the variant's single field.
  auto glob = RawFileSystemPath::from_json(parse(R"({"type": 1, "pattern": "*.log"})"));
  ASSERT_TRUE(glob.has_value());
  EXPECT_EQ(*glob, (RawFileSystemPath{RawFileSystemPath::GlobPattern{"*.log"}}));

  auto special = RawFileSystemPath::from_json(parse(R"(["special", {"kind": "tmpdir"}])"));
  ASSERT_TRUE(special.has_value());
  EXPECT_EQ(*special,
            (RawFileSystemPath{RawFileSystemPath::Special{FileSystemSpecialPath::tmpdir()}}));

  auto path = RawFileSystemPath::from_json(parse(R"(["path", "/srv/project"])"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (RawFileSystemPath{RawFileSystemPath::Path{"/srv/project"}}));

  struct Case {
    std::string_view json;
    std::string_view want;
  };
  // Only three indexes exist, so 3 is out of range. A tag without its own field reports that field
  // as missing, even when another variant's field is present. An array must carry exactly one
  // element after the tag.
  const Case kCases[] = {
      {R"({"type": 3, "path": "/x"})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type": "file", "path": "/x"})",
       "unknown variant `file`, expected one of `path`, `glob_pattern`, `special`"},
      {R"({"path": "/x"})", "missing field `type`"},
      {R"({"type": "path"})", "missing field `path`"},
      {R"({"type": "glob_pattern", "path": "/x"})", "missing field `pattern`"},
      {R"(["path"])", "invalid length 0, expected struct variant RawFileSystemPath::Path with 1 element"},
      {R"(["glob_pattern"])",
       "invalid length 0, expected struct variant RawFileSystemPath::GlobPattern with 1 element"},
      {R"(["special"])",
       "invalid length 0, expected struct variant RawFileSystemPath::Special with 1 element"},
      {R"(["path", "/a", "/b"])", "invalid length 2, expected 1 element in sequence"},
      {R"("/x")", "invalid type: string \"/x\", expected internally tagged enum RawFileSystemPath"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto r = RawFileSystemPath::from_json(parse(c.json));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.want);
  }
}

TEST(RawEntry, ReadsAndWritesBothForms) {
  // Unknown keys such as note are ignored, and a null missing_path_behavior counts as absent, so
  // the written text leaves it out.
  auto r = RawFileSystemSandboxEntry::from_json(parse(
      R"({"path": {"type": "path", "path": "/a"}, "access": "read", "missing_path_behavior": null, "note": 1})"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(r->missing_path_behavior.has_value());
  EXPECT_EQ(text_of(*r), R"({"path":{"type":"path","path":"/a"},"access":"read"})");

  // Member order in the input does not matter, and the none alias is written back as deny.
  auto deny = RawFileSystemSandboxEntry::from_json(
      parse(R"({"access": "none", "path": {"type": "glob_pattern", "pattern": "**/*.pem"}})"));
  ASSERT_TRUE(deny.has_value());
  EXPECT_EQ(text_of(*deny), R"({"path":{"type":"glob_pattern","pattern":"**/*.pem"},"access":"deny"})");

  // A special path is written with its value under a value key. The same entry gives different key
  // orders from the text writer and from to_json.
  const std::string_view skip_text =
      R"({"path":{"type":"special","value":{"kind":"project_roots","subpath":".git"}},"access":"read","missing_path_behavior":"skip"})";
  auto skip = RawFileSystemSandboxEntry::from_json(parse(skip_text));
  ASSERT_TRUE(skip.has_value());
  EXPECT_EQ(text_of(*skip), skip_text);
  EXPECT_EQ(json::write(skip->to_json()),
            R"({"access":"read","missing_path_behavior":"skip","path":{"type":"special","value":{"kind":"project_roots","subpath":".git"}}})");

  // The positional form takes path and access plus an optional third element, and a trailing null
  // equals leaving that element out.
  auto two = RawFileSystemSandboxEntry::from_json(parse(R"([["path", "/a"], "write"])"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(text_of(*two), R"({"path":{"type":"path","path":"/a"},"access":"write"})");
  auto three = RawFileSystemSandboxEntry::from_json(parse(R"([["path", "/a"], "write", null])"));
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(*three, *two);
  auto with_skip = RawFileSystemSandboxEntry::from_json(parse(R"([["path", "/a"], "write", "skip"])"));
  ASSERT_TRUE(with_skip.has_value());
  EXPECT_TRUE(with_skip->missing_path_behavior.has_value());
}

TEST(RawEntry, Errors) {
  EXPECT_EQ(entry_error(R"({"path": {"type": "path", "path": "/a"}})"), "missing field `access`");
  EXPECT_EQ(entry_error(R"({"access": "read"})"), "missing field `path`");
  EXPECT_EQ(entry_error(R"({"path": {"type": "path", "path": "/a"}, "access": "read", "access": "write"})"),
            "duplicate field `access`");
  // A short array reports that 3 elements are expected, while a fourth element gives a different
  // message. A bare string is rejected as the wrong type.
  EXPECT_EQ(entry_error(R"([{"type": "path", "path": "/a"}])"),
            "invalid length 1, expected struct RawFileSystemSandboxEntry with 3 elements");
  EXPECT_EQ(entry_error(R"([])"),
            "invalid length 0, expected struct RawFileSystemSandboxEntry with 3 elements");
  EXPECT_EQ(entry_error(R"([["path", "/a"], "read", null, 1])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(entry_error(R"("read")"),
            "invalid type: string \"read\", expected struct RawFileSystemSandboxEntry");
  EXPECT_EQ(entry_error(R"({"path": {"type": "path", "path": "/a"}, "access": "rw"})"),
            "unknown variant `rw`, expected one of `read`, `write`, `deny`, `none`");
  EXPECT_EQ(entry_error(R"({"path": {"type": "path", "path": "/a"}, "access": "read", "missing_path_behavior": "keep"})"),
            "unknown variant `keep`, expected `skip`");
}

TEST(EntryConversion, PathTextsBecomeNormalisedUris) {
  // Converting a Path text normalises it, so /a/../b becomes /b. Converting back writes the
  // normalised text, not the original one.
  RawFileSystemSandboxEntry raw{{RawFileSystemPath::Path{"/a/../b"}}, FileSystemAccessMode::Write,
                                std::nullopt};
  auto entry = FileSystemSandboxEntry::try_from(raw);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->path, FileSystemPath::from(abs("/b")));
  EXPECT_EQ(entry->access, FileSystemAccessMode::Write);

  auto back = RawFileSystemSandboxEntry::try_from(*entry);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(text_of(*back), R"({"path":{"type":"path","path":"/b"},"access":"write"})");

  // A relative text is not an absolute path and no base folder is set.
  RawFileSystemSandboxEntry relative{{RawFileSystemPath::Path{"relative/x"}},
                                     FileSystemAccessMode::Read, std::nullopt};
  auto refused = FileSystemSandboxEntry::try_from(relative);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "path `relative/x` is not absolute");
}

// Glob and special paths pass through the raw form and back unchanged, without any absolute-path
// check.
TEST(EntryConversion, GlobAndSpecialPathsAlwaysConvert) {
  const FileSystemPath kPaths[] = {
      FileSystemPath::glob("**/*.pem"),
      FileSystemPath::special(FileSystemSpecialPath::unknown("x", "y")),
  };
  for (const FileSystemPath& p : kPaths) {
    auto raw = RawFileSystemPath::try_from(p);
    ASSERT_TRUE(raw.has_value());
    auto entry = FileSystemSandboxEntry::try_from({*raw, FileSystemAccessMode::Deny, std::nullopt});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path, p);
  }
}

TEST(EntryConversion, PathThatDoesNotReadBackIsRefused) {
  // Native texts are UTF-8: an invalid byte comes back as U+FFFD, another path.
  auto raw = RawFileSystemPath::try_from(FileSystemPath::from(abs("/a\xff")));
  // Conversion back to raw form is refused here rather than writing a text that would read back as
  // another path.
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error(), "permission path cannot be represented losslessly");
}

}  // namespace
}  // namespace sarvik::protocol

namespace sarvik::protocol {
namespace {

TEST(EntryConversion, WindowsTextsRoundTrip) {
  struct Case {
    std::string_view text, uri, back;
  };
  // Drive-letter texts with either separator, and UNC texts, become file URIs and convert back
  // with backslashes. A drive letter with no separator after it is drive-relative, so it is
  // refused.
  const Case kCases[] = {
      {"C:\\x", "file:///C:/x", "C:\\x"},
      {"C:/x", "file:///C:/x", "C:\\x"},
      {"\\\\srv\\share\\x", "file://srv/share/x", "\\\\srv\\share\\x"},
      {"/a/./b/", "file:///a/b", "/a/b"},  // absolute POSIX texts are normalised first
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto uri = path_uri_from_raw(c.text);
    ASSERT_TRUE(uri.has_value()) << uri.error();
    EXPECT_EQ(uri->as_str(), c.uri);
    auto raw = RawFileSystemPath::try_from(FileSystemPath::from_uri(*uri));
    ASSERT_TRUE(raw.has_value()) << raw.error();
    // std::get throws if the result is not the Path variant, which fails the test.
    EXPECT_EQ(std::get<RawFileSystemPath::Path>(raw->value).path, c.back);
  }
  auto refused = path_uri_from_raw("C:x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "path `C:x` is not absolute");
}

}  // namespace
}  // namespace sarvik::protocol
