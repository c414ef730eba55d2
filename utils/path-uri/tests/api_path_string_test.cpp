/*
 * Tests the native path text conversions with tables of cases. These cover rendering path URIs as
 * POSIX or Windows text, the refusals and their messages, and the fallback to URI text. They also
 * cover parsing text back to URIs, round trips that go through opaque URIs, and the wording of the
 * error messages. Opaque cases are built with the opaque_text and utf16le helpers.
 */
#include "sarvik/path_uri/api_path_string.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace std::string_view_literals;
using namespace std::string_literals;

namespace sarvik::path_uri {
namespace {

using testing::abs;
using testing::opaque_text;
using testing::uri;
using testing::utf16le;

TEST(FromPathUri, Renders) {
  struct Case { std::string text; bool windows; std::string want; };
  // Windows cases cover UNC shares, drive roots with and without a slash, and a lowercase encoded
  // drive; POSIX cases include an invalid UTF-8 byte rendered as U+FFFD and an opaque payload
  // holding a NUL.
  const Case kCases[] = {
      {"file:///C:/Users/a%20b", true, "C:\\Users\\a b"},
      {"file:///C:/", true, "C:\\"},
      {"file:///C:", true, "C:\\"},
      {"file:///c%3A/x", true, "C:\\x"},
      {"file://srv/share/x/", true, "\\\\srv\\share\\x\\"},
      {"file:///C:/a%5Cb", true, "C:\\a\\b"},  // decoded separators stay in the text
      {"file:///", false, "/"},
      {"file:///a%20b/c/", false, "/a b/c/"},
      {"file:///a/%FF", false, "/a/\xEF\xBF\xBD"},
      {opaque_text(utf16le("C:\\x")), true, "C:\\x"},
      {opaque_text(utf16le("\\\\srv\\s")), true, "\\\\srv\\s"},
      {opaque_text("/a\0b"sv), false, "/a\0b"s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = LegacyAppPathString::from_path_uri(uri(c.text), c.windows);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(r->str(), c.want);
  }
}

TEST(FromPathUri, Refusals) {
  const std::string opaque_x = opaque_text(utf16le("x"));
  struct Case { std::string text; bool windows; std::string message; };
  // UTF-16LE of x has neither a drive nor two separators, so Windows refuses it, and its bytes do
  // not start with '/', so POSIX refuses it too; opaque abc is an odd number of bytes.
  const Case kCases[] = {
      {"file:///tmp", true, "path URI `file:///tmp` cannot be rendered using Windows path syntax"},
      {"file://srv/share", false,
       "path URI `file://srv/share` cannot be rendered using POSIX path syntax"},
      {opaque_x, true, "opaque fallback path URI `" + opaque_x + "` cannot be recovered as a native path"},
      {opaque_x, false, "opaque fallback path URI `" + opaque_x + "` cannot be recovered as a native path"},
      {opaque_text("abc"), true,
       "opaque fallback path URI `" + opaque_text("abc") + "` cannot be recovered as a native path"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = LegacyAppPathString::from_path_uri(uri(c.text), c.windows);
    ASSERT_FALSE(r) << r->str();
    EXPECT_EQ(message(r.error()), c.message);
  }
}

TEST(InferredNativePathString, FallsBackToUriText) {
  const std::string no_convention = opaque_text(utf16le("\\x"));
  EXPECT_EQ(uri("file:///a/b").inferred_native_path_string(), "/a/b");
  // A host infers Windows, so the share renders with backslashes.
  EXPECT_EQ(uri("file://srv/share").inferred_native_path_string(), "\\\\srv\\share");
  // The opaque POSIX bytes /C:/x render as themselves.
  EXPECT_EQ(uri(opaque_text("/C:/x")).inferred_native_path_string(), "/C:/x");
  // UTF-16LE of \x infers no convention, so the URI text comes back unchanged.
  EXPECT_EQ(uri(no_convention).inferred_native_path_string(), no_convention);
  EXPECT_EQ(LegacyAppPathString::from(uri("file:///C:/x")).to_json(), json::Value("C:\\x"));
}

TEST(ToPathUri, Conversions) {
  struct Case { std::string_view text, want; };
  const Case kCases[] = {
      {"C:\\x", "file:///C:/x"},
      {"C:/x", "file:///C:/x"},
      {"\\\\srv\\share\\x", "file://srv/share/x"},
      {"/a/./b/", "file:///a/b/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The /a/./b/ case expects the dot segment gone and the trailing slash kept.
    EXPECT_EQ(LegacyAppPathString(std::string(c.text)).to_path_uri()->str(), c.want);
  }
}

TEST(ToPathUri, NotAbsolute) {
  struct Case { std::string_view text, message; };
  // C: and C:x lack a separator after the colon, so no convention is chosen; \\srv and /\x match
  // the Windows form but are refused later, so their messages name the syntax.
  const Case kCases[] = {
      {"relative/x", "path `relative/x` is not absolute"},
      {"", "path `` is not absolute"},
      {"C:", "path `C:` is not absolute"},
      {"C:x", "path `C:x` is not absolute"},
      {"\\\\srv", "path `\\\\srv` is not absolute using Windows path syntax"},
      {"/\\x", "path `/\\x` is not absolute using Windows path syntax"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = LegacyAppPathString(std::string(c.text)).to_path_uri();
    ASSERT_FALSE(r) << r->str();
    EXPECT_EQ(message(r.error()), c.message);
    EXPECT_EQ(r.error().text, c.text);  // the text comes back
  }
}

// Local path -> URI -> native text -> URI gives the same URI and the same text.
TEST(RoundTrip, LocalPaths) {
  // /C:/x and /c: look like drives and /a/\0b holds a NUL, so they need the opaque form; 50%/%41
  // checks that percent signs in names survive.
  const std::string_view kPaths[] = {"/", "/a b/c", "/C:/x", "/c:", "/a/\0b"sv, "/50%/%41", "/\xC3\xBC"};
  for (auto path : kPaths) {
    SCOPED_TRACE(path);
    PathUri u = PathUri::from_abs_path(abs(path));
    LegacyAppPathString text = LegacyAppPathString::from(u);
    EXPECT_EQ(text.str(), path);
    auto back = text.to_path_uri();
    ASSERT_TRUE(back) << message(back.error());
    EXPECT_EQ(*back, u);
  }
  // Windows texts with a NUL byte survive too, as opaque URIs.
  LegacyAppPathString windows_nul("C:\\a\0b"s);
  auto back = windows_nul.to_path_uri();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->is_opaque());
  // Rendering the opaque URI gives the original text back, NUL included.
  EXPECT_EQ(back->inferred_native_path_string(), windows_nul.str());
}

TEST(ErrorMessages, CallerVariants) {
  using Kind = LegacyAppPathStringError::Kind;
  // Configuration paths are quoted with escapes, unlike the other kinds, which use backticks.
  EXPECT_EQ(message({Kind::UnsupportedConfigurationPath, "a\"b\\c\n", PathConvention::Windows, {}, {}, {}}),
            R"(unsupported configuration path "a\"b\\c\n" using Windows path syntax)");
  EXPECT_EQ(message({Kind::NoPathConvention, "file:///x", {}, {}, {}, {}}),
            "path URI `file:///x` has no path convention");
  EXPECT_EQ(message({Kind::HomeRelativeWithoutHome, "~/x", {}, {}, {}, {}}),
            "cannot resolve home-relative path `~/x` without an executor home");
  // ConventionMismatch is the only kind that prints the cwd and its convention.
  EXPECT_EQ(message({Kind::ConventionMismatch, "C:\\x", PathConvention::Windows, "/w",
                     PathConvention::Posix, {}}),
            "path C:\\x uses Windows paths, but executor cwd /w uses POSIX paths");
  // PathUriError defers to the nested parse error's message.
  EXPECT_EQ(message({Kind::PathUriError, {}, {}, {}, {},
                     PathUriParseError{PathUriParseError::Kind::PortNotAllowed, {}, {}}}),
            "ports are not allowed in path URIs");
}

}  // namespace
}  // namespace sarvik::path_uri
