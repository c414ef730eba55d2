#pragma once

#include <string>
#include <string_view>

namespace sarvik::text {

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of one code point (the caller ensures it is a scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property (what "white space" means in every trim of the system).
bool is_unicode_whitespace(char32_t c);

// Trims Unicode white space. The input must be valid UTF-8; invalid bytes are never trimmed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Decodes a byte stream that arrives in arbitrary chunks: a character split across two
// chunks comes out whole, invalid bytes become U+FFFD.
class Utf8StreamDecoder {
 public:
  // The text of every complete character so far; an unfinished trailing sequence waits.
  std::string push(std::string_view chunk);
  // Whatever is still held back, decoded lossily (the stream has ended).
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace sarvik::text
