/*
 * Converts between path URIs and plain native path text in POSIX or Windows form, and formats the
 * errors of those conversions. from_path_uri renders a URI's percent-decoded segments joined with
 * '/' or '\\'. Opaque fallback URIs are instead recovered from their raw bytes. to_path_uri
 * classifies text as Windows or POSIX by its first characters and hands it to
 * PathUri::from_absolute_native_path. inferred_native_path_string and from pick the convention
 * from the URI itself and return the URI text whenever rendering fails, so they never report an
 * error.
 */
#include "sarvik/path_uri/api_path_string.h"

#include <cstdio>

#include "encoding.h"
#include "sarvik/text/utf8.h"
#include "sarvik/url/percent_encoding.h"

namespace sarvik::path_uri {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_sep(char c) { return is_windows_separator_char(c); }

// A quoted string with backslash escapes, as configuration errors show paths.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", b);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Builds an error with only kind, text and convention set; the cwd fields and the nested parse
// error stay empty, which message() relies on for every kind except ConventionMismatch and
// PathUriError.
LegacyAppPathStringError error(LegacyAppPathStringError::Kind kind, std::string text,
                               std::optional<PathConvention> convention = std::nullopt) {
  return LegacyAppPathStringError{kind, std::move(text), convention, {}, std::nullopt, std::nullopt};
}

std::expected<LegacyAppPathString, LegacyAppPathStringError> render_windows_opaque_fallback(
    const PathUri& uri, const std::string& bytes) {
  using Kind = LegacyAppPathStringError::Kind;
  if (bytes.size() % 2 != 0) return std::unexpected(error(Kind::OpaqueFallbackNotRecoverable, uri.str()));
  // Little-endian code unit i: bytes 2i and 2i+1, low byte first.
  auto unit = [&](size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  auto sep = [](uint16_t u) { return u == '/' || u == '\\'; };
  const size_t units = bytes.size() / 2;
  // The unit is checked to be below 0x80 before the narrowing cast, so a wide unit cannot pass as
  // an ASCII letter.
  const bool drive = units >= 3 && unit(0) < 0x80 && is_ascii_alpha(static_cast<char>(unit(0))) &&
                     unit(1) == ':' && sep(unit(2));
  const bool unc = units >= 2 && sep(unit(0)) && sep(unit(1));
  if (!drive && !unc) return std::unexpected(error(Kind::OpaqueFallbackNotRecoverable, uri.str()));
  return LegacyAppPathString(detail::utf16le_decode_lossy(bytes));
}

}  // namespace

std::string message(const LegacyAppPathStringError& e) {
  using Kind = LegacyAppPathStringError::Kind;
  // A missing convention is printed as POSIX.
  auto convention = [](const std::optional<PathConvention>& c) {
    return std::string(to_string(c.value_or(PathConvention::Posix)));
  };
  switch (e.kind) {
    case Kind::OpaqueFallbackNotRecoverable:
      return "opaque fallback path URI `" + e.text + "` cannot be recovered as a native path";
    case Kind::CannotRender:
      return "path URI `" + e.text + "` cannot be rendered using " + convention(e.convention) +
             " path syntax";
    case Kind::NotAbsolute:
      // The syntax suffix appears only when a convention was chosen, so text that matched no
      // convention reads just "is not absolute".
      return "path `" + e.text + "` is not absolute" +
             (e.convention ? " using " + convention(e.convention) + " path syntax" : "");
    case Kind::UnsupportedConfigurationPath:
      return "unsupported configuration path " + debug_quote(e.text) + " using " +
             convention(e.convention) + " path syntax";
    case Kind::NoPathConvention: return "path URI `" + e.text + "` has no path convention";
    case Kind::HomeRelativeWithoutHome:
      return "cannot resolve home-relative path `" + e.text + "` without an executor home";
    case Kind::ConventionMismatch:
      return "path " + e.text + " uses " + convention(e.convention) + " paths, but executor cwd " +
             e.cwd + " uses " + convention(e.cwd_convention) + " paths";
    // Delegates to the nested parse error's own message, or gives empty text when none was stored.
    case Kind::PathUriError: return e.path_uri_error ? message(*e.path_uri_error) : "";
  }
  return "";
}

// Percent-decodes one URI segment; bytes that do not form valid UTF-8 become U+FFFD, so %FF
// renders as the replacement character.
std::string decode_native_segment(std::string_view segment) {
  return text::to_utf8_lossy(url::percent_decode(segment));
}

std::expected<LegacyAppPathString, LegacyAppPathStringError> LegacyAppPathString::from_path_uri(
    const PathUri& uri, bool windows) {
  using Kind = LegacyAppPathStringError::Kind;
  // Opaque URIs are handled first, from their decoded bytes: on Windows through the UTF-16LE
  // recovery, on POSIX only when the bytes start with '/'.
  if (auto bytes = decode_bad_path_uri(uri.str())) {
    if (windows) return render_windows_opaque_fallback(uri, *bytes);
    if (!bytes->empty() && (*bytes)[0] == '/') {
      return LegacyAppPathString(text::to_utf8_lossy(*bytes));
    }
    return std::unexpected(error(Kind::OpaqueFallbackNotRecoverable, uri.str()));
  }
  const auto host = uri.url().host_str();
  const auto segments = uri.url().path_segments();
  if (!windows) {
    // A host means a UNC share, which POSIX syntax cannot express.
    if (host) return std::unexpected(error(Kind::CannotRender, uri.str(), PathConvention::Posix));
    std::string out;
    for (auto s : segments) {
      out += '/';
      out += decode_native_segment(s);
    }
    // A URI with no segments still renders as the root.
    if (out.empty()) out = "/";
    return LegacyAppPathString(std::move(out));
  }
  const auto cannot = std::unexpected(error(Kind::CannotRender, uri.str(), PathConvention::Windows));
  if (segments.empty()) return cannot;
  std::string first = decode_native_segment(segments[0]);
  std::string out;
  if (host) {
    if (first.empty()) return cannot;
    out = "\\\\" + std::string(*host) + "\\" + first;
  } else {
    // The drive check runs on the decoded segment, so both C: and C%3A pass.
    if (first.size() != 2 || !is_ascii_alpha(first[0]) || first[1] != ':') return cannot;
    out = first;
  }
  for (size_t i = 1; i < segments.size(); ++i) {
    out += '\\';
    out += decode_native_segment(segments[i]);
  }
  if (out.size() == 2 && out[1] == ':') out += '\\';
  return LegacyAppPathString(std::move(out));
}

// Never fails: with no inferable convention, or when rendering refuses, the URI text itself is
// returned.
std::string PathUri::inferred_native_path_string() const {
  auto convention = infer_path_convention();
  if (!convention) return str();
  auto rendered = LegacyAppPathString::from_path_uri(*this, *convention == PathConvention::Windows);
  if (!rendered) return str();
  return rendered->str();
}

LegacyAppPathString LegacyAppPathString::from(const PathUri& uri) {
  return LegacyAppPathString(uri.inferred_native_path_string());
}

std::expected<PathUri, LegacyAppPathStringError> LegacyAppPathString::to_path_uri() const {
  using Kind = LegacyAppPathStringError::Kind;
  const std::string& t = text_;
  std::optional<PathConvention> convention;
  // Windows form is a drive letter, colon and separator, or two leading separators of either kind;
  // a single leading '/' is POSIX. Thus /\x counts as Windows and C:x as neither.
  if ((t.size() >= 3 && is_ascii_alpha(t[0]) && t[1] == ':' && is_sep(t[2])) ||
      (t.size() >= 2 && is_sep(t[0]) && is_sep(t[1]))) {
    convention = PathConvention::Windows;
  } else if (!t.empty() && t[0] == '/') {
    convention = PathConvention::Posix;
  }
  // Text matching neither form fails with no convention; text whose form matched but which
  // from_absolute_native_path rejects carries the convention into the message.
  if (!convention) return std::unexpected(error(Kind::NotAbsolute, t));
  auto uri = PathUri::from_absolute_native_path(t, *convention == PathConvention::Windows);
  if (!uri) return std::unexpected(error(Kind::NotAbsolute, t, convention));
  return std::move(*uri);
}

}  // namespace sarvik::path_uri
