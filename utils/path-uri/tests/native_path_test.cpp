/*
 * Table-driven tests of how native path text becomes a PathUri: from_absolute_native_path under
 * the POSIX (false) and Windows (true) conventions, path_uri_from_segments, and join and
 * join_descendant on parsed URIs. Each table pairs an input with the expected URI text.
 * std::nullopt marks a refusal, and the kOpaque marker marks an input that must come out as an
 * opaque URI. Opaque results are checked against opaque_text or windows_opaque_path_uri of the
 * same input, not against a literal. The cases cover lexical removal of "." and "..", clamping at
 * the root, drive or share floor, percent-encoding of spaces, and refusal messages compared word
 * for word.
 */
#include <gtest/gtest.h>

#include "sarvik/path_uri/absolute_path_normalization.h"
#include "sarvik/path_uri/path_uri.h"
#include "test_util.h"

using namespace std::string_view_literals;
using namespace std::string_literals;

namespace sarvik::path_uri {
namespace {

using testing::opaque_text;
using testing::uri;
using testing::utf16le;

// "opaque" in a table: the opaque URI of the input text in the asked convention.
constexpr std::string_view kOpaque = "opaque";

TEST(FromAbsoluteNativePath, Posix) {
  // want is std::nullopt when the path must be refused, and kOpaque when it must map to an opaque
  // URI.
  struct Case { std::string_view text; std::optional<std::string_view> want; };
  const Case kCases[] = {
      {"relative", std::nullopt},
      {"", std::nullopt},
      {"/", "file:///"},
      {"/..", "file:///"},
      {"/a//b/", "file:///a/b/"},
      {"/a/./b/../c/", "file:///a/c/"},
      {"/a b", "file:///a%20b"},
      {"/c:/x", kOpaque},
      {"/a\0b"sv, kOpaque},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = PathUri::from_absolute_native_path(c.text, false);
    // ASSERT ends this case when refusal status differs, so the dereferences below only run when r
    // holds a value.
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (!r) continue;
    // Comparing an optional to a string_view compares the contained value; want always has a value
    // here, since r does.
    if (c.want == kOpaque) {
      // The expected text is the encoder's own output for the same bytes, so the case does not
      // depend on the opaque spelling.
      EXPECT_EQ(r->str(), opaque_text(c.text));
    } else {
      EXPECT_EQ(r->str(), *c.want);
    }
  }
}

TEST(FromAbsoluteNativePath, Windows) {
  struct Case { std::string_view text; std::optional<std::string_view> want; };
  // Verbatim and device prefixes are stripped for drives and UNC shares. Drive letters are
  // upper-cased (d: gives D:) and hosts lower-cased (SRV gives srv). A device name, a UNC path
  // with no share, or a ".." right after the host becomes opaque. A bare \\srv, drive-relative
  // C:x, rooted \x and relative text are refused.
  const Case kCases[] = {
      {R"(\\?\C:\x)", "file:///C:/x"},
      {R"(\\.\d:/x)", "file:///D:/x"},
      {R"(\\?\UNC\srv\share\x)", "file://srv/share/x"},
      {R"(\\.\pipe\x)", kOpaque},
      {R"(\\?\UNC\srv)", kOpaque},
      {R"(\\?\UNC\srv\..\x)", kOpaque},
      {R"(\\srv)", std::nullopt},
      {R"(\\srv\)", std::nullopt},
      {R"(\\srv\..\x)", kOpaque},
      {R"(\\SRV\share)", "file://srv/share"},
      {R"(\\srv\share\a\..\..\b)", "file://srv/share/b"},
      {"\\\\b\xC3\xBC" "cher\\share", kOpaque},  // the parser would rewrite the host
      {R"(\\0x7f.1\share)", kOpaque},
      {R"(C:\a\..\..\b)", "file:///C:/b"},
      {R"(C:\)", "file:///C:/"},
      {R"(c:\x\..\..)", "file:///C:/"},
      {R"(C:/a b/)", "file:///C:/a%20b/"},
      {"C:\\a\0"sv, kOpaque},
      {"C:", std::nullopt},
      {"C:x", std::nullopt},
      {R"(\x)", std::nullopt},
      {"relative", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = PathUri::from_absolute_native_path(c.text, true);
    // When a refusal was expected, the streamed text shows the URI that was produced instead.
    ASSERT_EQ(r.has_value(), c.want.has_value()) << (r ? r->str() : "");
    if (!r) continue;
    if (c.want == kOpaque) {
      // An opaque Windows result must match windows_opaque_path_uri of the raw text and still
      // infer the Windows convention.
      EXPECT_EQ(r->str(), windows_opaque_path_uri(c.text).str());
      EXPECT_EQ(r->infer_path_convention(), PathConvention::Windows);
    } else {
      EXPECT_EQ(r->str(), *c.want);
    }
  }
  // Pins that the Windows opaque form holds the path as UTF-16LE code units.
  EXPECT_EQ(windows_opaque_path_uri("C:\\x").str(), opaque_text(utf16le("C:\\x")));
}

TEST(PathUriFromSegments, FloorAndTrailingSeparator) {
  const std::string_view drive_only[] = {"C:"};
  EXPECT_EQ(path_uri_from_segments(1, std::nullopt, drive_only)->str(), "file:///C:/");
  const std::string_view share_only[] = {"share", ".."};
  // The ".." cannot pop the share below the floor of 1, so the result stops at srv/share with no
  // trailing slash.
  EXPECT_EQ(path_uri_from_segments(1, "srv"sv, share_only)->str(), "file://srv/share");
  const std::string_view none[] = {"a"};
  // A host containing a space is refused, so no URI is built.
  EXPECT_EQ(path_uri_from_segments(0, "bad host"sv, none), std::nullopt);
}

TEST(Join, Cases) {
  struct Case { std::string_view base, rel, want; };
  const Case kCases[] = {
      {"file:///a/b", "c/../d", "file:///a/b/d"},
      {"file:///a/b", "../../..", "file:///"},
      {"file:///a", "/x", "file:///x"},
      {"file:///a", "x y", "file:///a/x%20y"},
      {"file:///a/", ".", "file:///a"},
      {"file:///a", "", "file:///a"},
      {"file:///a", "b\\c", "file:///a/b%5Cc"},  // no separator on POSIX
      {"file:///C:/a", "\\b", "file:///C:/b"},
      {"file:///C:/a", "C:x", "file:///C:/a/x"},
      {"file:///C:/a", "c:x", "file:///C:/a/x"},
      {"file:///C:/a", "..\\..\\..", "file:///C:"},
      {"file:///C:/a", "D:\\y", "file:///D:/y"},
      {"file://srv/share/x", "\\y", "file://srv/share/y"},
      {"file://srv/share/x", "..\\..", "file://srv/share"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.rel));
    auto r = uri(c.base).join(c.rel);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(r->str(), c.want);
  }
}

TEST(Join, Refusals) {
  const std::string opaque = opaque_text("/C:/x");
  struct Case { std::string base; std::string_view rel; std::string message; };
  // A drive-relative path on another drive, a NUL in the relative text, and any opaque base all
  // fail with the invalid-on-platform message, which the test expects to name 'macos'.
  const Case kCases[] = {
      {"file:///C:/a", "D:x", "'D:x' is invalid on 'macos'"},
      {"file:///a", "x\0y"sv, "'x\0y' is invalid on 'macos'"s},
      {opaque, "x", "'" + opaque + "' is invalid on 'macos'"},
      {opaque_text("ab"), "x", "'" + opaque_text("ab") + "' is invalid on 'macos'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base);
    auto r = uri(c.base).join(c.rel);
    // The streamed r->str() is only evaluated when the assertion fails, that is, when r holds a
    // value.
    ASSERT_FALSE(r) << r->str();
    EXPECT_EQ(message(r.error()), c.message);
  }
}

TEST(JoinDescendant, Cases) {
  struct Case { std::string_view base, rel; std::optional<std::string_view> want; };
  // Unlike join, join_descendant refuses absolute, rooted or drive-qualified text, any ".." that
  // climbs out of the base, and on a Windows base a segment containing a colon.
  const Case kCases[] = {
      {"file:///a", "b/c", "file:///a/b/c"},
      {"file:///a", "b/..", "file:///a"},
      {"file:///a", "..", std::nullopt},
      {"file:///a", "b/../..", std::nullopt},
      {"file:///a", "/etc", std::nullopt},
      {"file:///a", "/a/b", std::nullopt},  // absolute, even when inside
      {"file:///C:/a", "b\\c", "file:///C:/a/b/c"},
      {"file:///C:/a", "\\a\\b", std::nullopt},
      {"file:///C:/a", "C:b", std::nullopt},
      {"file:///C:/a", "x/b:c", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.rel));
    auto r = uri(c.base).join_descendant(c.rel);
    ASSERT_EQ(r.has_value(), c.want.has_value()) << (r ? r->str() : message(r.error()));
    if (r) {
      EXPECT_EQ(r->str(), *c.want);
    } else {
      // Every refusal carries the same message, with the relative text quoted in backticks.
      EXPECT_EQ(message(r.error()), "path `" + std::string(c.rel) +
                                        "` must resolve to a relative descendant when joining a path URI");
    }
  }
}

}  // namespace
}  // namespace sarvik::path_uri
