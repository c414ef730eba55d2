#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sarvik/path_uri/api_path_string.h"
#include "sarvik/path_uri/path_uri.h"

namespace sarvik::protocol::bridge {

// The native path text in which a URI travels in JSON.
inline std::string native_text(const path_uri::PathUri& uri) {
  return path_uri::LegacyAppPathString::from(uri).str();
}

// A native path text (POSIX, drive or UNC) read back into a URI; the error is its message.
inline std::expected<path_uri::PathUri, std::string> uri_from_native_text(std::string_view text) {
  auto uri = path_uri::LegacyAppPathString(std::string(text)).to_path_uri();
  if (!uri) return std::unexpected(path_uri::message(uri.error()));
  return std::move(*uri);
}

}  // namespace sarvik::protocol::bridge
