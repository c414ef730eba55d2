#pragma once

#include <string>
#include <string_view>

#include "sarvik/path_uri/path_uri.h"

namespace sarvik::path_uri::testing {

inline PathUri uri(std::string_view text) {
  auto u = PathUri::parse(text);
  if (!u) throw std::runtime_error(std::string(text) + ": " + message(u.error()));
  return *u;
}

inline AbsolutePathBuf abs(std::string_view p) {
  return *AbsolutePathBuf::from_absolute_path_checked(p);
}

// The opaque URI text of some bytes.
inline std::string opaque_text(std::string_view bytes) {
  return PathUri::from_opaque_path_bytes(bytes).str();
}
// UTF-16LE code units of an ASCII text.
inline std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace sarvik::path_uri::testing
