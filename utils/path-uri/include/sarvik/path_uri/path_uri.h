#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/url/url.h"

namespace sarvik::path_uri {

using absolute_path::AbsolutePathBuf;
using absolute_path::IoError;

enum class PathConvention { Posix, Windows };
std::string_view to_string(PathConvention c);  // "POSIX", "Windows"
// "/" only for POSIX; "/" and "\" for Windows.
bool is_windows_separator_char(char c);
std::vector<std::string_view> path_segments(PathConvention c, std::string_view text);

struct PathUriParseError {
  enum class Kind {
    InvalidUri,                // detail: the URL parser's message
    UnsupportedScheme,         // detail: the scheme
    InvalidFileUriPath,        // detail: the path or URI text
    CredentialsNotAllowed,
    PortNotAllowed,
    QueryNotAllowed,
    FragmentNotAllowed,
    JoinPathMustBeDescendant,  // detail: the relative text
  };
  Kind kind;
  std::string detail;
  std::optional<url::ParseError> cause;  // InvalidUri only

  friend bool operator==(const PathUriParseError&, const PathUriParseError&) = default;
};
std::string message(const PathUriParseError& e);

// A path held as a "file:" URI: a local POSIX path, a Windows drive or UNC path, or the
// opaque "file:///%00/bad/path/<base64url>" form of bytes that do not survive as a URI.
// The convention is read off the URI's form whenever it is needed.
class PathUri {
 public:
  // Never fails: a path that would read as something else is held opaque.
  static PathUri from_abs_path(const AbsolutePathBuf& path);
  // An invalid-input error "path is not absolute: {text}" for a relative text.
  static std::expected<PathUri, IoError> from_host_native_path(std::string_view text);
  // `bytes` must not be empty.
  static PathUri from_opaque_path_bytes(std::string_view bytes);
  static std::expected<PathUri, PathUriParseError> try_from(url::Url url);
  // Parses and validates a URI text.
  static std::expected<PathUri, PathUriParseError> parse(std::string_view text);

  // A native path text under the given convention; none when it is not absolute there.
  static std::optional<PathUri> from_absolute_native_path(std::string_view text, bool windows);

  // The local path; fails (invalid input, "'{uri}' is invalid on 'macos'") for Windows
  // and unrecoverable opaque URIs.
  std::expected<AbsolutePathBuf, IoError> to_abs_path() const;

  std::optional<PathConvention> infer_path_convention() const;
  bool is_opaque() const;
  // Non-empty segments; none for opaque URIs and encoded separators inside a segment.
  std::optional<size_t> lexical_depth() const;
  // True when `base` is this URI or one of its ancestors, segment by segment.
  bool starts_with(const PathUri& base) const;
  std::optional<PathUri> parent() const;
  // This URI, then each parent in turn.
  std::vector<PathUri> ancestors() const;
  std::optional<std::string> basename() const;
  // The case-folding key of a Windows URI: its decoded path bytes.
  std::optional<std::string> windows_identity_path_bytes() const;

  // `rel` (relative or absolute, in this URI's convention) resolved against this URI.
  std::expected<PathUri, PathUriParseError> join(std::string_view rel) const;
  // As `join`, refusing anything that does not stay under this URI.
  std::expected<PathUri, PathUriParseError> join_descendant(std::string_view rel) const;

  // The native text in the URI's own convention ("/a", "C:\a", "\\srv\share"), or the
  // URI text where there is none.
  std::string inferred_native_path_string() const;

  const std::string& str() const { return url_.href(); }
  std::string_view as_str() const { return url_.href(); }
  const url::Url& url() const { return url_; }

  // Byte-identical texts, or Windows URIs whose decoded paths match ignoring ASCII case.
  friend bool operator==(const PathUri& a, const PathUri& b);

 private:
  explicit PathUri(url::Url url) : url_(std::move(url)) {}
  url::Url url_;
};

// The segment's decoded text when that is valid UTF-8, else the segment as written.
std::string decode_uri_path(std::string_view segment);
// The bytes of an opaque URI text in its one canonical spelling; none otherwise.
std::optional<std::string> decode_bad_path_uri(std::string_view uri);

}  // namespace sarvik::path_uri

template <>
struct std::hash<sarvik::path_uri::PathUri> {
  size_t operator()(const sarvik::path_uri::PathUri& uri) const noexcept;
};
