#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sarvik::path_uri::detail {

// RFC 4648 base64url without padding.
std::string base64url_encode(std::string_view bytes);
// None for "=", characters outside the alphabet or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

// UTF-8 text as UTF-16LE code units (invalid UTF-8 read as U+FFFD).
std::string utf16le_encode(std::string_view utf8);
// UTF-16LE units (an even count) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_decode_lossy(std::string_view bytes);

}  // namespace sarvik::path_uri::detail
