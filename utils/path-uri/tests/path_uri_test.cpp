/*
 * Tests PathUri on its own terms: building it from absolute paths, parsing URI text, converting
 * back to a local path, and inferring the POSIX or Windows convention. Also covered are depth,
 * containment, equality with hashing, parent and ancestor walks, basename and the Windows identity
 * bytes. Inputs come through the test_util helpers. uri() parses and throws on failure, abs()
 * builds an AbsolutePathBuf, and opaque_text() gives the opaque URI of raw bytes; those bytes are
 * often UTF-16LE from utf16le() to stand for a Windows path. Readable URIs round-trip to the same
 * path text. Paths that cannot be written readably become opaque URIs, which have no depth, parent
 * or basename.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "sarvik/path_uri/path_uri.h"
#include "test_util.h"

using namespace std::string_view_literals;

namespace sarvik::path_uri {
namespace {

using testing::abs;
using testing::opaque_text;
using testing::uri;
using testing::utf16le;

TEST(FromAbsPath, ReadableForms) {
  struct Case { std::string_view path, want; };
  // Each byte in the path encode set, and '%' itself, is written as %XX. So "%2e%2e" stays a
  // literal name rather than turning into "..".
  const Case kCases[] = {
      {"/", "file:///"},
      {"/tmp/50%", "file:///tmp/50%25"},
      {"/a?b#c", "file:///a%3Fb%23c"},
      {"/Users/a b/\xC3\xBC", "file:///Users/a%20b/%C3%BC"},
      {"/a\\b/{x}`", "file:///a%5Cb/%7Bx%7D%60"},
      {"/C:x/y", "file:///C:x/y"},  // not a drive: three bytes
      {"/%2e%2e/x", "file:///%252e%252e/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    PathUri u = PathUri::from_abs_path(abs(c.path));
    EXPECT_EQ(u.str(), c.want);
    EXPECT_FALSE(u.is_opaque());
    // to_abs_path must give back the exact input, so the readable encoding loses nothing.
    EXPECT_EQ(u.to_abs_path()->str(), c.path);
  }
}

TEST(FromAbsPath, OpaqueForms) {
  // A drive-like first segment, a bare drive and an embedded NUL cannot be written readably under
  // POSIX; invalid UTF-8 can.
  const std::string_view kPaths[] = {"/C:/x", "/c:", "/a/\0b"sv, "/a\xff"};
  for (auto path : kPaths) {
    SCOPED_TRACE(path);
    PathUri u = PathUri::from_abs_path(abs(path));
    // Bytes that are not UTF-8 still have a readable URI.
    if (path == "/a\xff") {
      EXPECT_EQ(u.str(), "file:///a%FF");
      EXPECT_EQ(u.to_abs_path()->str(), path);
      continue;
    }
    EXPECT_TRUE(u.is_opaque());
    // Opaque POSIX paths still report the Posix convention and have no lexical depth, yet convert
    // back to their exact bytes.
    EXPECT_EQ(u.infer_path_convention(), PathConvention::Posix);
    EXPECT_EQ(u.lexical_depth(), std::nullopt);
    EXPECT_EQ(u.to_abs_path()->str(), path);
  }
  // Pins the exact opaque spelling of one path, so any change to that encoding shows up here.
  EXPECT_EQ(PathUri::from_abs_path(abs("/C:/x")).str(), "file:///%00/bad/path/L0M6L3g");
}

TEST(FromHostNativePath, NeedsAbsoluteText) {
  // On this host the POSIX rules apply, and ".." is resolved away before the URI is built.
  EXPECT_EQ(PathUri::from_host_native_path("/a/../b")->str(), "file:///b");
  // Relative text is reported as an InvalidInput error, not as an empty result.
  auto r = PathUri::from_host_native_path("rel");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, absolute_path::IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message, "path is not absolute: rel");
}

TEST(TryFrom, Refusals) {
  struct Case { std::string_view text, message; };
  // Only the file scheme is accepted. Even an empty query or fragment marker is refused, as is an
  // encoded NUL. The opaque form with a trailing '=' added is refused because it does not decode.
  const Case kCases[] = {
      {"data:text/plain,x", "unsupported path URI scheme `data`"},
      {"http://h/x", "unsupported path URI scheme `http`"},
      {"file:///x?", "query parameters are not allowed in path URIs"},
      {"file:///x?a=b", "query parameters are not allowed in path URIs"},
      {"file:///x#", "fragments are not allowed in path URIs"},
      {"file:///a%00b", "'file:///a%00b' is invalid on 'macos'"},
      {"file:///%00/bad/path/L0M6L3g=", "'file:///%00/bad/path/L0M6L3g=' is invalid on 'macos'"},
      {"/relative", "invalid URI: relative URL without a base"},
      // The URL Standard gives file URLs no credentials or port: the parser refuses them.
      {"file://user:pw@host/x", "invalid URI: invalid domain character"},
      {"file://host:21/x", "invalid URI: invalid domain character"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = PathUri::parse(c.text);
    ASSERT_FALSE(r) << r->str();
    EXPECT_EQ(message(r.error()), c.message);
  }
}

TEST(TryFrom, DriveLetterAndLocalhost) {
  struct Case { std::string_view text, want; };
  // Parsing upper-cases a drive letter, whether it is written plainly or as c%3a (the escape
  // itself is kept), and drops a localhost host. Under any other host the path is left as written.
  const Case kCases[] = {
      {"file:///c:/x", "file:///C:/x"},
      {"file:///c%3a/x", "file:///C%3a/x"},
      {"file://localhost/tmp", "file:///tmp"},
      {"file:///", "file:///"},
      {"file://srv/c:/x", "file://srv/c:/x"},  // a host: accepted as it is
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uri(c.text).str(), c.want);
  }
  // A URL value given a "localhost" host some other way loses it too.
  auto u = *url::Url::parse("file:///x");
  ASSERT_TRUE(u.set_host("srv"));
  // A host other than localhost, set directly on the Url, survives try_from unchanged.
  EXPECT_EQ(PathUri::try_from(u)->str(), "file://srv/x");
}

TEST(ToAbsPath, RefusesWhatIsNotLocal) {
  const std::string opaque_tmp = opaque_text("/tmp");  // not what from_abs_path builds
  const std::string opaque_windows = opaque_text(utf16le("C:\\x"));
  // A Windows drive (plain or escaped), a UNC host, an opaque form that from_abs_path would not
  // build, and an opaque UTF-16 Windows path all fail with InvalidInput here.
  const std::string_view kTexts[] = {"file:///C:/x", "file:///c%3a/x", "file://srv/share",
                                     opaque_tmp, opaque_windows};
  for (auto text : kTexts) {
    SCOPED_TRACE(text);
    auto r = uri(text).to_abs_path();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, absolute_path::IoErrorKind::InvalidInput);
    // The message quotes the URI's canonical text, so the expected string is built from
    // uri(text).str() rather than from the raw text; c%3a becomes C%3a there.
    EXPECT_EQ(r.error().message, "'" + uri(text).str() + "' is invalid on 'macos'");
  }
  // A trailing slash is dropped, and an encoded slash decodes into a real separator on the way to
  // a path.
  EXPECT_EQ(uri("file:///a/b/").to_abs_path()->str(), "/a/b");
  EXPECT_EQ(uri("file:///a%2Fb").to_abs_path()->str(), "/a/b");
}

TEST(InferPathConvention, Cases) {
  struct Case { std::string text; std::optional<PathConvention> want; };
  // A host, or a drive as the first non-empty segment (plain or escaped), means Windows. For
  // opaque URIs the stored bytes decide. UTF-16 text starting with a drive or two backslashes is
  // Windows, and a lone rooted UTF-16 path stays undecided. Bytes that are neither give nullopt.
  const Case kCases[] = {
      {"file:///", PathConvention::Posix},
      {"file:///tmp", PathConvention::Posix},
      {"file://server/share", PathConvention::Windows},
      {"file:///C:/x", PathConvention::Windows},
      {"file:///c%3A", PathConvention::Windows},
      {"file:////C:", PathConvention::Windows},  // empty segments are skipped
      {opaque_text(utf16le("\\x")), std::nullopt},
      {opaque_text(utf16le("C:\\x")), PathConvention::Windows},
      {opaque_text(utf16le("\\\\s")), PathConvention::Windows},
      {opaque_text("/"), PathConvention::Posix},
      {opaque_text("/\0"sv), std::nullopt},  // odd length after a NUL second byte
      {opaque_text("ab"), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uri(c.text).infer_path_convention(), c.want);
  }
}

TEST(DecodeBadPathUri, OnlyTheCanonicalSpelling) {
  // Only the exact canonical encoding decodes. An empty payload, a trailing '=', a payload split
  // by '/', a '+', stray low bits, and a non-opaque URI all give nullopt.
  EXPECT_EQ(decode_bad_path_uri("file:///%00/bad/path/L0M6L3g"), "/C:/x");
  EXPECT_EQ(decode_bad_path_uri("file:///%00/bad/path/"), std::nullopt);
  EXPECT_EQ(decode_bad_path_uri("file:///%00/bad/path/L0M6L3h"), std::nullopt);  // stray bits
  EXPECT_EQ(decode_bad_path_uri("file:///%00/bad/path/L0M6L3g="), std::nullopt);
  EXPECT_EQ(decode_bad_path_uri("file:///%00/bad/path/L0M6/L3g"), std::nullopt);
  EXPECT_EQ(decode_bad_path_uri("file:///%00/bad/path/L+M6"), std::nullopt);
  EXPECT_EQ(decode_bad_path_uri("file:///tmp"), std::nullopt);
}

TEST(LexicalDepth, Cases) {
  struct Case { std::string text; std::optional<size_t> want; };
  // Depth counts non-empty segments, so the empty segment from "//" is skipped; a drive counts as
  // one, and a share and its children count without the host. An encoded '/' makes the depth
  // unknown. An encoded '\' does so only on a Windows path.
  const Case kCases[] = {
      {"file:///", 0},
      {"file:///a/b/", 2},
      {"file:///a//b", 2},
      {"file:///C:/", 1},
      {"file://srv/share/x", 2},
      {"file:///a%2Fb", std::nullopt},
      {"file:///a%5Cb", 1},            // a backslash is a name byte on POSIX
      {"file:///C:/a%5Cb", std::nullopt},
      {opaque_text("/tmp"), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uri(c.text).lexical_depth(), c.want);
  }
}

TEST(StartsWith, Cases) {
  const std::string opaque = opaque_text("/C:/x");
  struct Case { std::string text, base; bool want; };
  // Containment goes by whole segments and ignores a trailing slash on either side. POSIX segments
  // are compared after decoding escapes (%41 matches A) but case-sensitively. Windows segments
  // ignore case, the escape hex case included, and the host must match. An encoded '/' in the base
  // gives false. An opaque URI contains only itself.
  const Case kCases[] = {
      {"file:///a/b/c", "file:///a/b/", true},
      {"file:///a/", "file:///a", true},
      {"file:///a", "file:///a/", true},
      {"file:///a/b", "file:///", true},
      {"file:///a/bc", "file:///a/b", false},
      {"file:///A", "file:///a", false},
      {"file:///%41/x", "file:///A", true},
      {"file:///C:/Users/X", "file:///C:/users", true},
      {"file:///C:/Users/%C3%A9", "file:///c:/users/%c3%a9", true},
      {"file:///C:/x", "file:///", false},  // POSIX never contains Windows
      {"file:///a", "file:///C:/", false},
      {"file://srv/share/x", "file://srv/share", true},
      {"file://srv/share/x", "file://other/share", false},
      {"file:///a%2Fb/c", "file:///a%2Fb", false},
      {opaque, opaque, true},
      {opaque, "file:///", false},
      {"file:///C:/x", opaque, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text + " / " + c.base);
    EXPECT_EQ(uri(c.text).starts_with(uri(c.base)), c.want);
  }
}

TEST(Equality, PosixByTextWindowsByFoldedPath) {
  struct Case { std::string_view a, b; bool want; };
  // Unlike starts_with, POSIX equality compares URI text, so a trailing slash or %41 against A
  // makes two URIs differ. Windows URIs compare by their path ignoring case, even across the c%3A
  // escape, but with an encoded '/' the case difference is kept.
  const Case kCases[] = {
      {"file:///a", "file:///a", true},
      {"file:///a/", "file:///a", false},
      {"file:///%41", "file:///A", false},
      {"file:///C:/Users", "file:///C:/users", true},
      {"file:///C:/Users", "file:///C%3A/users", true},
      {"file://srv/Share", "file://srv/share", true},
      {"file://srv/share", "file://other/share", false},
      {"file:///C:/a%2Fb", "file:///C:/A%2Fb", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " == " + std::string(c.b));
    EXPECT_EQ(uri(c.a) == uri(c.b), c.want);
  }
  // The hash agrees with this equality, so two spellings of one Windows path share one set entry.
  std::unordered_set<PathUri> set{uri("file:///C:/Users"), uri("file:///c:/USERS")};
  EXPECT_EQ(set.size(), 1u);
}

TEST(Parent, Cases) {
  struct Case { std::string_view text; std::optional<std::string_view> want; };
  const Case kCases[] = {
      {"file:///a/b/", "file:///a"},
      {"file:///a", "file:///"},
      {"file:///", std::nullopt},
      {"file:///C:/x", "file:///C:"},
      {"file:///C:/", std::nullopt},
      {"file://srv/share/x", "file://srv/share"},
      {"file://srv/share", std::nullopt},
      {"file:///%00/bad/path/L0M6L3g", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto p = uri(c.text).parent();
    ASSERT_EQ(p.has_value(), c.want.has_value());
    if (p) EXPECT_EQ(p->str(), *c.want);
  }
}

TEST(Ancestors, DepthFallsByOneToTheFloor) {
  for (std::string_view text : {"file:///a/b/c/", "file:///C:/x/y", "file://srv/share/a/b"}) {
    SCOPED_TRACE(text);
    // ancestors starts with the URI itself and goes up one parent at a time. Each entry is one
    // level shallower than, and a prefix of, the one before.
    auto chain = uri(text).ancestors();
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain.front(), uri(text));
    for (size_t i = 1; i < chain.size(); ++i) {
      EXPECT_EQ(*chain[i].lexical_depth() + 1, *chain[i - 1].lexical_depth());
      EXPECT_TRUE(chain[i - 1].starts_with(chain[i]));
    }
    // The last entry sits at depth 1 for Windows (the drive or the share) and at 0 for POSIX (the
    // root).
    const size_t floor = chain.back().infer_path_convention() == PathConvention::Windows ? 1 : 0;
    EXPECT_EQ(chain.back().lexical_depth(), floor);
  }
}

TEST(Basename, Cases) {
  // The last segment comes back decoded when it is UTF-8, and a trailing slash is ignored. A drive
  // root gives the drive itself; the root has no basename.
  EXPECT_EQ(uri("file:///a/b%20c/").basename(), "b c");
  EXPECT_EQ(uri("file:///C:/").basename(), "C:");
  EXPECT_EQ(uri("file:///").basename(), std::nullopt);
  EXPECT_EQ(uri("file:///a/%FF").basename(), "%FF");  // not UTF-8: as written
  EXPECT_EQ(uri(opaque_text("/tmp")).basename(), std::nullopt);
}

TEST(WindowsIdentity, Cases) {
  // The identity bytes are the decoded path without the host, so a share URI gives just "/share".
  // A POSIX URI, an encoded backslash, or an opaque URI give nullopt.
  EXPECT_EQ(uri("file:///C:/a%20b").windows_identity_path_bytes(), "/C:/a b");
  EXPECT_EQ(uri("file://srv/share").windows_identity_path_bytes(), "/share");
  EXPECT_EQ(uri("file:///a").windows_identity_path_bytes(), std::nullopt);
  EXPECT_EQ(uri("file:///C:/a%5Cb").windows_identity_path_bytes(), std::nullopt);
  EXPECT_EQ(uri(opaque_text(utf16le("C:\\x"))).windows_identity_path_bytes(), std::nullopt);
}

}  // namespace
}  // namespace sarvik::path_uri
