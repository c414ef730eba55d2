/*
 * Tests parsing against expected serialisations and error codes with tables. It then checks the
 * accessors, segment editing, the host setter and percent encoding on single URLs. Each table loop
 * uses SCOPED_TRACE, so a failing case names its input.
 */
#include "sarvik/url/url.h"

#include <gtest/gtest.h>

#include "sarvik/url/percent_encoding.h"

namespace sarvik::url {
namespace {

TEST(Url, ParsesToSerialization) {
  struct Case { std::string_view in, href; };
  // Cases cover file hosts and drives, dot segments in plain and encoded form, IPv4 and IPv6
  // forms, IDNA, and the non-special and opaque routes.
  const Case kCases[] = {
      {"file:///", "file:///"},
      {"file:", "file:///"},
      {"file:/x", "file:///x"},
      {"file:x", "file:///x"},
      {"FILE://localhost/x", "file:///x"},
      {"file://LocalHost", "file:///"},
      {"file:///a/./b/../c", "file:///a/c"},
      {"file:///a/%2e%2E/b", "file:///b"},
      {"file:///a//b/", "file:///a//b/"},
      {"file:///a b/\xC3\xBC", "file:///a%20b/%C3%BC"},
      {"file:///50%/x", "file:///50%/x"},  // a lone "%" stays
      {"file:///c|/x", "file:///c:/x"},
      {"file://C:/x", "file:///C:/x"},
      {"file:///C:/..", "file:///C:/"},  // ".." never climbs over a drive
      {"file://Server/share/x", "file://server/share/x"},
      {"file:\\\\srv\\share\\x", "file://srv/share/x"},
      {"file:///%00/bad/path/L0M6L3g", "file:///%00/bad/path/L0M6L3g"},
      {"file:///x?", "file:///x?"},
      {"file:///x#", "file:///x#"},
      {"  file:///a\tb\n  ", "file:///ab"},
      {"http://Example.COM:80/a?b c#d e", "http://example.com/a?b%20c#d%20e"},
      {"https://u:p@h:8443", "https://u:p@h:8443/"},
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"http://[::1]:3128/", "http://[::1]:3128/"},
      {"http://[0:0:0:0:0:ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1./", "http://127.0.0.1/"},
      {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
      {"http://%41.com/", "http://a.com/"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"foo://host/p", "foo://host/p"},
      {"foo:/a/../b", "foo:/b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto url = Url::parse(c.in);
    // The streamed message is built only when the assertion fails, that is when the expected holds
    // an error.
    ASSERT_TRUE(url) << message(url.error());
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(Url, Refusals) {
  struct Case { std::string_view in; ParseError want; };
  // Each case names the error it expects, so a refusal for the wrong reason fails.
  const Case kCases[] = {
      {"", ParseError::RelativeUrlWithoutBase},
      {"/just/a/path", ParseError::RelativeUrlWithoutBase},
      {"1http://x", ParseError::RelativeUrlWithoutBase},
      {"http://", ParseError::EmptyHost},
      {"http://u@/", ParseError::EmptyHost},
      {"foo://u@/", ParseError::EmptyHost},
      {"foo://:1/", ParseError::EmptyHost},
      {"http://h:99999/", ParseError::InvalidPort},
      {"http://h:8o/", ParseError::InvalidPort},
      {"http://1.2.3.4.5/", ParseError::InvalidIpv4Address},
      {"http://256.0.0.1/", ParseError::InvalidIpv4Address},
      {"http://0x100000000/", ParseError::InvalidIpv4Address},
      {"http://1.2.3.09/", ParseError::InvalidIpv4Address},  // 09 is not octal
      {"http://[::1/", ParseError::InvalidIpv6Address},
      {"http://[1::2::3]/", ParseError::InvalidIpv6Address},
      {"http://[1:2:3:4:5:6:7:8:9]/", ParseError::InvalidIpv6Address},
      {"http://a<b/", ParseError::InvalidDomainCharacter},
      {"http://a%25b/", ParseError::InvalidDomainCharacter},
      {"file://user@host/x", ParseError::InvalidDomainCharacter},  // no credentials in file URLs
      {"file://host:8080/x", ParseError::InvalidDomainCharacter},
      {"http://xn--a/", ParseError::IdnaError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto url = Url::parse(c.in);
    // href() is read only when the assertion fails, when the URL did parse.
    ASSERT_FALSE(url) << url->href();
    EXPECT_EQ(url.error(), c.want);
  }
}

TEST(Url, Components) {
  // One URL with every component set, including a path ending in '/' so that a trailing empty
  // segment appears.
  auto url = *Url::parse("https://user:pw@Host.example:8443/a/b/?q#f");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "user");
  EXPECT_EQ(url.password(), "pw");
  EXPECT_EQ(url.host_kind(), HostKind::Domain);
  EXPECT_EQ(url.host_str(), "host.example");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/b/");
  EXPECT_EQ(url.path_segments(), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(url.query(), "q");
  EXPECT_EQ(url.fragment(), "f");

  auto plain = *Url::parse("http://h/");
  EXPECT_EQ(plain.port(), std::nullopt);
  // The default port 80 is not stored but is still reported by port_or_known_default.
  EXPECT_EQ(plain.port_or_known_default(), 80);
  EXPECT_EQ(Url::parse("http://10.0.0.1/")->host_kind(), HostKind::Ipv4);
  EXPECT_EQ(Url::parse("http://[::1]/")->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(Url::parse("file:///x")->host_kind(), HostKind::None);
  // The path "/" counts as one empty segment.
  EXPECT_EQ(Url::parse("file:///")->path_segments(), std::vector<std::string_view>{""});
  EXPECT_TRUE(Url::parse("data:x")->has_opaque_path());
}

TEST(Url, SegmentEditing) {
  auto url = *Url::parse("file:///");
  url.push("a b");
  url.push("c/d");  // stays one segment
  EXPECT_EQ(url.href(), "file:///a%20b/c%2Fd");
  url.push("");
  EXPECT_EQ(url.href(), "file:///a%20b/c%2Fd/");
  // This removes the empty segment from push(""), so the next pop removes "c%2Fd".
  url.pop_if_empty();
  url.pop();
  EXPECT_EQ(url.href(), "file:///a%20b");
  url.pop();
  EXPECT_EQ(url.href(), "file:///");
  // Popping "/" leaves it "/".
  url.pop();
  EXPECT_EQ(url.href(), "file:///");
  // A pushed segment encodes '%', while parsing leaves a lone '%' alone.
  url.push("%");
  EXPECT_EQ(url.href(), "file:///%25");
  url.clear_segments();
  EXPECT_EQ(url.href(), "file:///");
  // Dot segments are resolved and the drive letter kept.
  url.set_path("/c:/x/../y");
  EXPECT_EQ(url.href(), "file:///c:/y");
}

TEST(Url, HostSetter) {
  auto url = *Url::parse("file:///share/x");
  EXPECT_TRUE(url.set_host("SRV"));
  EXPECT_EQ(url.href(), "file://srv/share/x");
  // A space is a forbidden host byte, and "[::1" lacks its bracket; both leave the href unchanged.
  EXPECT_FALSE(url.set_host("a b"));
  EXPECT_FALSE(url.set_host("[::1"));
  EXPECT_EQ(url.href(), "file://srv/share/x");
  // The setter applies the same IPv4 forms as parsing.
  EXPECT_TRUE(url.set_host("0x7f.1"));
  EXPECT_EQ(url.host_str(), "127.0.0.1");
  // On a file URL, "localhost" clears the host but still succeeds.
  EXPECT_TRUE(url.set_host("localhost"));
  EXPECT_EQ(url.host_str(), std::nullopt);
  url.set_host("srv");
  // A file URL keeps its "//" after remove_host.
  url.remove_host();
  EXPECT_EQ(url.href(), "file:///share/x");
}

TEST(PercentEncoding, RoundTrip) {
  EXPECT_EQ(percent_encode("a b/%\xff", kPathSegmentSet), "a%20b%2F%25%FF");
  // Malformed escapes stay as text; "%2f" decodes whatever its case.
  EXPECT_EQ(percent_decode("a%20b%2f%zz%4"), "a b/%zz%4");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace sarvik::url
