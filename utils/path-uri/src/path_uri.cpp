/*
 * Validates file URLs as path URIs and answers path questions about them: their convention (POSIX
 * or Windows), parent, depth, basename, prefix containment, identity and hash. Paths that cannot
 * be written as ordinary file URLs, such as those holding a NUL byte or looking like a drive on
 * POSIX, are stored as opaque URIs: a fixed prefix followed by the base64url of their raw bytes.
 * Most queries first test for that opaque form through decode_bad_path_uri and then answer from
 * the bytes or give up. Windows URIs compare and hash ignoring case on their decoded path, POSIX
 * URIs by exact text.
 */
#include "sarvik/path_uri/path_uri.h"

#include <algorithm>

#include "encoding.h"
#include "sarvik/path_uri/platform.h"
#include "sarvik/text/utf8.h"
#include "sarvik/url/percent_encoding.h"

namespace sarvik::path_uri {

namespace {

// The %00 decodes to a NUL byte, which try_from rejects in any other URI, so ordinary paths cannot
// collide with this prefix.
constexpr std::string_view kOpaquePrefix = "file:///%00/bad/path/";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// "C:" or "C%3A" / "C%3a".
bool is_drive_segment(std::string_view s) {
  if (s.size() == 2) return is_ascii_alpha(s[0]) && s[1] == ':';
  if (s.size() == 4) return is_ascii_alpha(s[0]) && (s.substr(1) == "%3A" || s.substr(1) == "%3a");
  return false;
}

std::optional<std::string_view> first_non_empty_segment(const url::Url& u) {
  for (auto s : u.path_segments()) {
    if (!s.empty()) return s;
  }
  return std::nullopt;
}

// Number of non-empty segments a path keeps at its top: a Windows path keeps its drive or share
// segment and a POSIX path keeps none. So parent stops at C: or at /.
size_t floor_of(PathConvention c) { return c == PathConvention::Windows ? 1 : 0; }

// Whether the URI text starts with the opaque prefix: the cheap test made before decoding.
bool has_opaque_prefix(std::string_view uri) {
  // Strictly longer than the prefix, so the prefix alone with no payload is not opaque.
  return uri.size() > kOpaquePrefix.size() && uri.starts_with(kOpaquePrefix);
}

IoError invalid_on_target(std::string_view uri) {
  return IoError{absolute_path::IoErrorKind::InvalidInput, 0,
                 message(PathUriParseError{PathUriParseError::Kind::InvalidFileUriPath,
                                           std::string(uri), std::nullopt})};
}

// Returns the non-empty raw segments, or nullopt when a segment decodes to a separator ('/' on
// POSIX, '/' or '\' on Windows). Such a segment would split into several native components, so
// a%2Fb refuses containment checks.
std::optional<std::vector<std::string_view>> containment_path_segments(const url::Url& u,
                                                                      bool windows) {
  std::vector<std::string_view> out;
  for (auto s : u.path_segments()) {
    if (s.empty()) continue;
    if (s.find('%') != std::string_view::npos) {
      std::string decoded = url::percent_decode(s);
      if (decoded.find('/') != std::string::npos) return std::nullopt;
      if (windows && decoded.find('\\') != std::string::npos) return std::nullopt;
    }
    out.push_back(s);
  }
  return out;
}

bool native_path_segments_start_with(const std::vector<std::string_view>& segments,
                                     const std::vector<std::string_view>& prefix, bool windows) {
  // Windows ignores ASCII case on the raw text and, failing that, on the decoded text; POSIX needs
  // the raw or the decoded text to match exactly, so %41 and A are the same segment.
  if (prefix.size() > segments.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (windows) {
      if (iequals(segments[i], prefix[i])) continue;
      if (!iequals(decode_uri_path(segments[i]), decode_uri_path(prefix[i]))) return false;
    } else if (segments[i] != prefix[i] &&
               url::percent_decode(segments[i]) != url::percent_decode(prefix[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view to_string(PathConvention c) {
  return c == PathConvention::Posix ? "POSIX" : "Windows";
}

bool is_windows_separator_char(char c) { return c == '/' || c == '\\'; }

// Splits on '/' or, for Windows, also '\', keeping empty pieces: a//b gives a, empty, b, and an
// empty text gives one empty piece.
std::vector<std::string_view> path_segments(PathConvention c, std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const bool sep = !end && (c == PathConvention::Windows ? is_windows_separator_char(text[i])
                                                           : text[i] == '/');
    if (end || sep) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string message(const PathUriParseError& e) {
  using Kind = PathUriParseError::Kind;
  switch (e.kind) {
    case Kind::InvalidUri: return "invalid URI: " + e.detail;
    case Kind::UnsupportedScheme: return "unsupported path URI scheme `" + e.detail + "`";
    case Kind::InvalidFileUriPath:
      return "'" + e.detail + "' is invalid on '" + std::string(kTargetOsName) + "'";
    case Kind::CredentialsNotAllowed: return "credentials are not allowed in path URIs";
    case Kind::PortNotAllowed: return "ports are not allowed in path URIs";
    case Kind::QueryNotAllowed: return "query parameters are not allowed in path URIs";
    case Kind::FragmentNotAllowed: return "fragments are not allowed in path URIs";
    case Kind::JoinPathMustBeDescendant:
      return "path `" + e.detail + "` must resolve to a relative descendant when joining a path URI";
  }
  return "";
}

// Keeps the encoded text when decoding would not give valid UTF-8, so %FF stays %FF.
std::string decode_uri_path(std::string_view segment) {
  std::string decoded = url::percent_decode(segment);
  if (text::is_valid_utf8(decoded)) return decoded;
  return std::string(segment);
}

// Returns an opaque URI's raw bytes. The payload must contain no '/', must decode as base64url and
// must re-encode to exactly the same text. So only the canonical encoding is accepted, and each
// byte string has one opaque URI.
std::optional<std::string> decode_bad_path_uri(std::string_view uri) {
  if (!has_opaque_prefix(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kOpaquePrefix.size());
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  auto bytes = detail::base64url_decode(rest);
  if (!bytes || detail::base64url_encode(*bytes) != rest) return std::nullopt;
  return bytes;
}

std::expected<PathUri, PathUriParseError> PathUri::try_from(url::Url u) {
  using Kind = PathUriParseError::Kind;
  // Checks run in this order, so a URI with both a port and a query reports the port.
  if (u.scheme() != "file") return std::unexpected(PathUriParseError{Kind::UnsupportedScheme, u.scheme(), {}});
  if (!u.username().empty() || u.has_password()) {
    return std::unexpected(PathUriParseError{Kind::CredentialsNotAllowed, {}, {}});
  }
  if (u.port()) return std::unexpected(PathUriParseError{Kind::PortNotAllowed, {}, {}});
  if (u.query()) return std::unexpected(PathUriParseError{Kind::QueryNotAllowed, {}, {}});
  if (u.fragment()) return std::unexpected(PathUriParseError{Kind::FragmentNotAllowed, {}, {}});
  // A NUL anywhere in the decoded path is allowed only in the opaque form.
  if (url::percent_decode(u.path()).find('\0') != std::string::npos &&
      !decode_bad_path_uri(u.href())) {
    return std::unexpected(PathUriParseError{Kind::InvalidFileUriPath, u.href(), {}});
  }
  if (u.host_str() == "localhost") u.remove_host();
  if (u.host_str()) return PathUri(std::move(u));

  std::string_view path = u.path();
  size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return PathUri(std::move(u));
  size_t end = path.find('/', start);
  std::string_view first = path.substr(start, end == std::string_view::npos ? end : end - start);
  // A lowercase drive letter is uppercased in place, so /c:/x becomes /C:/x and /c%3a/x becomes
  // /C%3a/x. Only the letter changes.
  if (is_drive_segment(first) && first[0] >= 'a' && first[0] <= 'z') {
    std::string upper(path);
    upper[start] = static_cast<char>(first[0] - 32);
    u.set_path(upper);
  }
  return PathUri(std::move(u));
}

std::expected<PathUri, PathUriParseError> PathUri::parse(std::string_view text) {
  auto u = url::Url::parse(text);
  if (!u) {
    return std::unexpected(PathUriParseError{PathUriParseError::Kind::InvalidUri,
                                             std::string(url::message(u.error())), u.error()});
  }
  return try_from(std::move(*u));
}

PathUri PathUri::from_opaque_path_bytes(std::string_view bytes) {
  auto u = url::Url::parse(std::string(kOpaquePrefix) + detail::base64url_encode(bytes));
  // Always a valid file URL: the prefix is fixed and base64url needs no escaping.
  return *try_from(std::move(*u));
}

PathUri PathUri::from_abs_path(const AbsolutePathBuf& path) {
  // Each POSIX component is pushed as a separate segment.
  auto u = *url::Url::parse("file:///");
  std::string_view rest = path.as_str();
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (!rest.empty()) {
    for (auto component : path_segments(PathConvention::Posix, rest)) u.push(component);
  }
  auto validated = try_from(std::move(u));
  // When validation fails (a NUL byte) or the URI would read as Windows (as /C:/x does, its first
  // segment looking like a drive), the path is stored opaquely instead so it keeps its POSIX
  // meaning.
  if (validated && validated->infer_path_convention() == PathConvention::Posix) {
    return std::move(*validated);
  }
  return from_opaque_path_bytes(path.as_str());
}

std::expected<PathUri, IoError> PathUri::from_host_native_path(std::string_view text) {
  auto path = AbsolutePathBuf::from_absolute_path_checked(text);
  if (!path) {
    return std::unexpected(IoError{absolute_path::IoErrorKind::InvalidInput, 0, path.error().message});
  }
  return from_abs_path(*path);
}

std::expected<AbsolutePathBuf, IoError> PathUri::to_abs_path() const {
  // Only POSIX URIs map to a local path; every refusal gives the same invalid-input error naming
  // the URI.
  const auto fail = std::unexpected(invalid_on_target(str()));
  if (infer_path_convention() != PathConvention::Posix) return fail;
  if (auto bytes = decode_bad_path_uri(str())) {
    auto path = AbsolutePathBuf::from_absolute_path_checked(*bytes);
    // The decoded bytes are accepted only when from_abs_path would give back this very URI, so an
    // opaque form of a path that has an ordinary URI is refused.
    if (!path || from_abs_path(*path) != *this) return fail;
    return std::move(*path);
  }
  if (url_.host_str() && url_.host_str() != "localhost") return fail;
  std::string local;
  // Segments are percent-decoded byte for byte, with no UTF-8 replacement.
  for (auto s : url_.path_segments()) {
    local += '/';
    local += url::percent_decode(s);
  }
  auto path = AbsolutePathBuf::from_absolute_path_checked(local);
  if (!path) return fail;
  return std::move(*path);
}

std::optional<PathConvention> PathUri::infer_path_convention() const {
  if (auto bytes = decode_bad_path_uri(str())) {
    const std::string& b = *bytes;
    const size_t n = b.size();
    if (n == 0) return std::nullopt;
    // A lone '/', or '/' followed by a non-NUL byte, is POSIX text. '/' then NUL is how UTF-16LE
    // stores a slash, so such bytes go on to the Windows checks.
    if (b[0] == '/' && (n == 1 || b[1] != '\0')) return PathConvention::Posix;
    if (n < 4 || n % 2 != 0) return std::nullopt;
    auto unit = [&](size_t i) {
      return static_cast<uint16_t>(static_cast<unsigned char>(b[i]) |
                                   (static_cast<unsigned char>(b[i + 1]) << 8));
    };
    auto is_sep = [](uint16_t u) { return u == '/' || u == '\\'; };
    uint16_t c0 = unit(0);
    // The second code unit, at bytes 2 and 3.
    uint16_t c1 = unit(2);
    // Windows needs two leading separators or a drive letter and colon; UTF-16LE of \x, a
    // separator then a letter, infers nothing.
    if (is_sep(c0)) {
      return is_sep(c1) ? std::optional(PathConvention::Windows) : std::nullopt;
    }
    if (c0 < 0x80 && is_ascii_alpha(static_cast<char>(c0)) && c1 == ':') {
      return PathConvention::Windows;
    }
    return std::nullopt;
  }
  // For ordinary URIs, a host or a drive-shaped first segment means Windows, and everything else
  // is POSIX.
  if (url_.host_str()) return PathConvention::Windows;
  auto first = first_non_empty_segment(url_);
  if (first && is_drive_segment(*first)) return PathConvention::Windows;
  return PathConvention::Posix;
}

bool PathUri::is_opaque() const { return decode_bad_path_uri(str()).has_value(); }

std::optional<size_t> PathUri::lexical_depth() const {
  if (is_opaque()) return std::nullopt;
  auto convention = infer_path_convention();
  if (!convention) return std::nullopt;
  auto segments = containment_path_segments(url_, *convention == PathConvention::Windows);
  if (!segments) return std::nullopt;
  return segments->size();
}

bool PathUri::starts_with(const PathUri& base) const {
  // Equality already covers the case-insensitive Windows matches; past this point opaque URIs
  // contain nothing else.
  if (*this == base) return true;
  if (is_opaque() || base.is_opaque()) return false;
  // Hosts compare exactly, so a UNC share never contains a drive path or another server's path.
  if (url_.host_str() != base.url_.host_str()) return false;
  auto a = infer_path_convention();
  auto b = base.infer_path_convention();
  if (a != b) return false;
  const bool windows = a == PathConvention::Windows;
  auto mine = containment_path_segments(url_, windows);
  auto theirs = containment_path_segments(base.url_, windows);
  if (!mine || !theirs) return false;
  return native_path_segments_start_with(*mine, *theirs, windows);
}

std::optional<PathUri> PathUri::parent() const {
  if (is_opaque()) return std::nullopt;
  auto convention = infer_path_convention();
  if (!convention) return std::nullopt;
  size_t non_empty = 0;
  for (auto s : url_.path_segments()) non_empty += s.empty() ? 0 : 1;
  if (non_empty <= floor_of(*convention)) return std::nullopt;
  url::Url copy = url_;
  // The trailing empty segment of a slash-ended path goes first, so that pop removes a name.
  copy.pop_if_empty();
  copy.pop();
  return PathUri(std::move(copy));
}

std::vector<PathUri> PathUri::ancestors() const {
  // Starts with the URI itself and stops at the first URI without a parent: the root, the drive or
  // the share.
  std::vector<PathUri> out{*this};
  while (auto next = out.back().parent()) out.push_back(std::move(*next));
  return out;
}

std::optional<std::string> PathUri::basename() const {
  if (is_opaque()) return std::nullopt;
  auto segments = url_.path_segments();
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!it->empty()) return decode_uri_path(*it);
  }
  return std::nullopt;
}

std::optional<std::string> PathUri::windows_identity_path_bytes() const {
  // Gives none for POSIX or opaque URIs, and when a segment decodes to a separator, since then
  // differently split URIs could decode to the same text.
  if (infer_path_convention() != PathConvention::Windows || is_opaque()) return std::nullopt;
  for (auto s : url_.path_segments()) {
    std::string decoded = url::percent_decode(s);
    if (decoded.find_first_of("/\\") != std::string::npos) return std::nullopt;
  }
  return url::percent_decode(url_.path());
}

bool operator==(const PathUri& a, const PathUri& b) {
  if (a.str() == b.str()) return true;
  // Cheap refusal before decoding: POSIX URIs compare by text alone.
  auto ia = a.windows_identity_path_bytes();
  if (!ia) return false;
  auto ib = b.windows_identity_path_bytes();
  if (!ib) return false;
  return a.url_.host_str() == b.url_.host_str() && iequals(*ia, *ib);
}

}  // namespace sarvik::path_uri

size_t std::hash<sarvik::path_uri::PathUri>::operator()(
    const sarvik::path_uri::PathUri& uri) const noexcept {
  // Agrees with operator==. Windows identities hash by host, a NUL divider and the
  // ASCII-lowercased decoded path; other URIs hash by exact text.
  if (auto identity = uri.windows_identity_path_bytes()) {
    std::string key(uri.url().host_str().value_or(""));
    key += '\0';
    for (char c : *identity) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return std::hash<std::string>{}(key);
  }
  return std::hash<std::string>{}(uri.str());
}
