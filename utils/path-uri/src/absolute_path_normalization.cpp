/*
 * Turns native path texts into file: PathUris and resolves relative texts against them.
 * path_uri_from_segments is the common builder: it drops empty and "." segments, applies ".."
 * above a floor, and validates through try_from. parse_unnormalized_windows_path recognizes drive
 * and UNC forms and routes to the builder. from_absolute_native_path and join layer convention
 * checks on top, falling back to opaque URIs when a text would not survive as a normal one.
 * join_descendant adds containment checks after join.
 */
#include "sarvik/path_uri/absolute_path_normalization.h"

#include <vector>

#include "encoding.h"

namespace sarvik::path_uri {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool is_sep(char c) { return is_windows_separator_char(c); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_dot_name(std::string_view s) { return s == "." || s == ".."; }

// The position of the next Windows separator at or after `from`, or npos.
size_t next_sep(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (is_sep(text[i])) return i;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> windows_pieces(std::string_view text) {
  return path_segments(PathConvention::Windows, text);
}

std::optional<std::string_view> first_non_empty_segment(const url::Url& u) {
  for (auto s : u.path_segments()) {
    if (!s.empty()) return s;
  }
  return std::nullopt;
}

// Windows keeps one segment, the drive or the share, that ".." cannot remove; POSIX can climb to
// the root.
size_t floor_of(PathConvention c) { return c == PathConvention::Windows ? 1 : 0; }

PathUriParseError invalid_path(std::string_view detail) {
  return PathUriParseError{PathUriParseError::Kind::InvalidFileUriPath, std::string(detail), {}};
}

}  // namespace

PathUri windows_opaque_path_uri(std::string_view text) {
  return PathUri::from_opaque_path_bytes(detail::utf16le_encode(text));
}

std::optional<PathUri> path_uri_from_segments(size_t floor, std::optional<std::string_view> host,
                                              std::span<const std::string_view> segments) {
  auto u = *url::Url::parse("file:///");
  if (host && !u.set_host(*host)) return std::nullopt;
  std::vector<std::string_view> list;
  size_t depth = 0;
  for (auto s : segments) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      // depth counts kept segments. With floor 1, C:, a, .., .. yields just C:, because the second
      // ".." would go below the floor and is ignored.
      if (depth > floor) {
        if (!list.empty()) list.pop_back();
        --depth;
      }
      continue;
    }
    list.push_back(s);
    ++depth;
  }
  if (!segments.empty() && segments.back().empty()) {
    list.emplace_back();
  } else if (floor > 0 && !host && depth == floor) {
    list.emplace_back();
  }
  u.clear_segments();
  for (auto s : list) u.push(s);
  auto validated = PathUri::try_from(std::move(u));
  if (!validated) return std::nullopt;
  return std::move(*validated);
}

std::optional<PathUri> parse_unnormalized_windows_path(std::string_view text) {
  if (text.size() >= 4 && is_sep(text[0]) && is_sep(text[1]) && (text[2] == '?' || text[2] == '.') &&
      is_sep(text[3])) {
    return windows_opaque_path_uri(text);
  }
  if (text.find('\0') != std::string_view::npos) return windows_opaque_path_uri(text);
  if (text.size() < 2) return std::nullopt;

  // "C:\a\b" becomes the segments C:, a, b with no host.
  if (text.size() >= 3 && is_ascii_alpha(text[0]) && text[1] == ':' && is_sep(text[2])) {
    std::vector<std::string_view> segments{text.substr(0, 2)};
    for (auto piece : windows_pieces(text.substr(3))) segments.push_back(piece);
    return path_uri_from_segments(1, std::nullopt, segments);
  }

  // "\\srv\share\a" becomes host srv with segments share, a. An empty server ("\\\x") or missing
  // share yields none.
  if (is_sep(text[0]) && is_sep(text[1])) {
    size_t server_end = next_sep(text, 2);
    if (server_end == std::string_view::npos || server_end == 2) return std::nullopt;
    std::string_view server = text.substr(2, server_end - 2);
    size_t share_end = next_sep(text, server_end + 1);
    std::string_view share = text.substr(
        server_end + 1,
        share_end == std::string_view::npos ? std::string_view::npos : share_end - server_end - 1);
    if (share.empty()) return std::nullopt;
    // A server or share named "." or ".." cannot be a host or a floor segment without changing
    // meaning, so the text is kept opaque.
    if (is_dot_name(server) || is_dot_name(share)) return windows_opaque_path_uri(text);
    std::vector<std::string_view> segments{share};
    if (share_end != std::string_view::npos) {
      for (auto piece : windows_pieces(text.substr(share_end + 1))) segments.push_back(piece);
    }
    auto r = path_uri_from_segments(1, server, segments);
    // A host the URL parser rewrites (IDNA, numeric IPv4 forms) would name another machine.
    if (!r || !r->url().host_str() || !iequals(*r->url().host_str(), server)) {
      return windows_opaque_path_uri(text);
    }
    return r;
  }
  return std::nullopt;
}

std::optional<PathUri> PathUri::from_absolute_native_path(std::string_view text, bool windows) {
  std::optional<PathUri> result;
  if (!windows) {
    // Only texts beginning with '/' count as absolute under POSIX.
    if (text.empty() || text[0] != '/') return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return from_opaque_path_bytes(text);
    result = path_uri_from_segments(0, std::nullopt,
                                    path_segments(PathConvention::Posix, text.substr(1)));
    // A text whose segments do not validate as a URI is still representable, as opaque bytes.
    if (!result) return from_opaque_path_bytes(text);
  } else {
    auto s = absolute_path::normalize_windows_device_path(text);
    if (!s) {
      result = parse_unnormalized_windows_path(text);
      if (!result) return std::nullopt;
    } else {
      // The normalized UNC text is checked for a real server and share before parsing, so a
      // failure falls back to the opaque form of the original text.
      const bool unc = s->starts_with("\\\\");
      if (unc) {
        size_t server_end = next_sep(*s, 2);
        if (server_end == std::string::npos) return windows_opaque_path_uri(text);
        std::string_view server = std::string_view(*s).substr(2, server_end - 2);
        size_t share_end = next_sep(*s, server_end + 1);
        std::string_view share = std::string_view(*s).substr(
            server_end + 1,
            share_end == std::string::npos ? std::string::npos : share_end - server_end - 1);
        if (server.empty() || share.empty() || is_dot_name(server) || is_dot_name(share)) {
          return windows_opaque_path_uri(text);
        }
      }
      auto r = parse_unnormalized_windows_path(*s);
      if (!r || r->infer_path_convention() != PathConvention::Windows || r->is_opaque() ||
          (unc && !r->url().host_str())) {
        return windows_opaque_path_uri(text);
      }
      result = std::move(r);
    }
  }
  const PathConvention wanted = windows ? PathConvention::Windows : PathConvention::Posix;
  // A result that reads back under the other convention would change meaning, so it is replaced by
  // the opaque form for the requested convention.
  if (result->infer_path_convention() != wanted) {
    return windows ? windows_opaque_path_uri(text) : from_opaque_path_bytes(text);
  }
  return result;
}

std::expected<PathUri, PathUriParseError> PathUri::join(std::string_view rel) const {
  if (rel.empty()) return *this;
  if (rel.find('\0') != std::string_view::npos) return std::unexpected(invalid_path(rel));
  auto convention = infer_path_convention();
  if (!convention) return std::unexpected(invalid_path(str()));
  const bool windows = *convention == PathConvention::Windows;
  // A rel that is absolute in the base's convention replaces the base entirely.
  if (auto absolute = from_absolute_native_path(rel, windows)) return std::move(*absolute);

  // A drive-relative text such as "c:x" is accepted only when the base's first segment names the
  // same drive, written "C:" or percent-encoded "C%3A", in any ASCII case. The drive prefix is
  // then dropped.
  if (windows && rel.size() >= 2 && is_ascii_alpha(rel[0]) && rel[1] == ':') {
    auto first = first_non_empty_segment(url_);
    const bool same_drive = first && (first->size() == 2 || first->size() == 4) &&
                            is_ascii_alpha((*first)[0]) &&
                            ascii_lower((*first)[0]) == ascii_lower(rel[0]) &&
                            (first->substr(1) == ":" || iequals(first->substr(1), "%3A"));
    if (!same_drive) return std::unexpected(invalid_path(rel));
    rel.remove_prefix(2);
  }
  // Opaque URIs have no segments to extend, so only absolute rel texts can be joined onto them.
  if (is_opaque()) return std::unexpected(invalid_path(str()));

  const size_t floor = floor_of(*convention);
  url::Url copy = url_;
  size_t count = 0;
  for (auto s : copy.path_segments()) count += s.empty() ? 0 : 1;
  copy.pop_if_empty();
  // A single leading separator, as in "\x" but not the UNC-style "\\x", is rooted at the drive or
  // share. With base C:/a/b, "\x" gives C:/x.
  const bool rooted = windows && !rel.empty() && is_sep(rel[0]) && (rel.size() == 1 || !is_sep(rel[1]));
  if (rooted) {
    while (count > floor) {
      copy.pop();
      --count;
    }
  }
  std::string pieces(rel);
  // Backslashes split segments only under Windows; under POSIX they stay inside a segment name.
  if (windows) std::replace(pieces.begin(), pieces.end(), '\\', '/');
  for (auto piece : path_segments(PathConvention::Posix, pieces)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (count > floor) {
        copy.pop();
        --count;
      }
      continue;
    }
    copy.push(piece);
    ++count;
  }
  return try_from(std::move(copy));
}

std::expected<PathUri, PathUriParseError> PathUri::join_descendant(std::string_view rel) const {
  auto joined = join(rel);
  // Errors from join are returned as they are, before any containment check.
  if (!joined) return joined;
  const auto refuse = std::unexpected(
      PathUriParseError{PathUriParseError::Kind::JoinPathMustBeDescendant, std::string(rel), {}});
  // Absolute and rooted forms are refused even when they happen to resolve inside the base.
  if (rel.starts_with('/')) return refuse;
  if (infer_path_convention() == PathConvention::Windows) {
    if (rel.starts_with('\\')) return refuse;
    for (auto piece : windows_pieces(rel)) {
      // A ':' in any piece, such as a drive prefix, is refused outright.
      if (piece.find(':') != std::string_view::npos) return refuse;
    }
  }
  // This catches ".." climbs that leave the base.
  if (!joined->starts_with(*this)) return refuse;
  return joined;
}

}  // namespace sarvik::path_uri
