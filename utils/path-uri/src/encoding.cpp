/*
 * Implements unpadded base64url and UTF-16LE transcoding, which carry raw path bytes inside opaque
 * path URIs. Encoding packs each three input bytes into four alphabet characters, and decoding
 * reverses this with a bit accumulator. The UTF-16 helpers convert between UTF-8 text and
 * little-endian code units, pairing surrogates for code points above U+FFFF.
 */
#include "encoding.h"

#include <cstdint>
#include <vector>

#include "sarvik/text/utf8.h"

namespace sarvik::path_uri::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet; -1 marks any character outside it, including the padding '='.
int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}


// Low byte first, as UTF-16LE stores it.
void append_unit(std::string& out, uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Four characters per three bytes, rounded up: 5 bytes reserve 7.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t left = bytes.size() - i;
  // A tail of 1 byte yields 2 characters and a tail of 2 bytes yields 3; no '=' padding is
  // written.
  if (left == 1) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (left == 2) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A length of 4k+1 would leave a lone character with only 6 bits, too few for any byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = alphabet_index(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each time 8 bits are available the top byte is emitted. Leftover low bits of a final group
    // are dropped without checking that they are zero, so callers wanting canonical input must
    // re-encode and compare.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string utf16le_encode(std::string_view utf8) {
  // The lossy pass first guarantees well-formed UTF-8, so the lead byte alone fixes the sequence
  // length and the continuation reads below stay in range.
  std::string valid = text::to_utf8_lossy(utf8);
  std::string out;
  out.reserve(valid.size() * 2);
  for (size_t i = 0; i < valid.size();) {
    auto b = static_cast<unsigned char>(valid[i]);
    char32_t cp;
    int len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b < 0xE0) {
      cp = b & 0x1F;
      len = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += len;
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(out, static_cast<uint16_t>(0xD800 | (cp >> 10)));
      append_unit(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      append_unit(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::string utf16le_decode_lossy(std::string_view bytes) {
  std::vector<uint16_t> units;
  // An odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint16_t u = units[i];
    // A high surrogate followed by a low one combines into one code point and consumes both units;
    // any other surrogate becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace sarvik::path_uri::detail
