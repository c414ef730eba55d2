#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sarvik/json/json.h"
#include "sarvik/path_uri/path_uri.h"

namespace sarvik::path_uri {

struct LegacyAppPathStringError {
  enum class Kind {
    OpaqueFallbackNotRecoverable,  // text: the URI
    CannotRender,                  // text: the URI; convention
    NotAbsolute,                   // text: the path; optional convention
    UnsupportedConfigurationPath,  // text: the path; convention
    NoPathConvention,              // text: the URI
    HomeRelativeWithoutHome,       // text: the path
    ConventionMismatch,            // text, convention; cwd, cwd_convention
    PathUriError,                  // path_uri_error
  };
  Kind kind;
  std::string text;
  std::optional<PathConvention> convention;
  std::string cwd;
  std::optional<PathConvention> cwd_convention;
  std::optional<PathUriParseError> path_uri_error;

  friend bool operator==(const LegacyAppPathStringError&,
                         const LegacyAppPathStringError&) = default;
};
std::string message(const LegacyAppPathStringError& e);

// The native path text in which JSON carries a PathUri: "/a/b", "C:\a", "\\srv\share\a".
class LegacyAppPathString {
 public:
  explicit LegacyAppPathString(std::string text) : text_(std::move(text)) {}

  // Renders under the chosen convention (`windows`).
  static std::expected<LegacyAppPathString, LegacyAppPathStringError> from_path_uri(
      const PathUri& uri, bool windows);
  // `inferred_native_path_string`; never fails.
  static LegacyAppPathString from(const PathUri& uri);
  // Reads the text back; a relative text is NotAbsolute and keeps the text.
  std::expected<PathUri, LegacyAppPathStringError> to_path_uri() const;

  const std::string& str() const { return text_; }
  json::Value to_json() const { return json::Value(text_); }

  friend bool operator==(const LegacyAppPathString&, const LegacyAppPathString&) = default;

 private:
  std::string text_;
};

// A segment's decoded bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string decode_native_segment(std::string_view segment);

}  // namespace sarvik::path_uri
