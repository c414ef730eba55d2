/*
 * Implements UTF-8 checking, lossy decoding, white-space trimming and a chunked stream decoder,
 * all on one reader, read_one. read_one classifies the character at the front of a byte range as
 * valid, invalid or truncated, using the well-formed byte ranges of Unicode. That rejects
 * overlongs, surrogates and anything above U+10FFFF. decode_into runs read_one across a buffer,
 * copying valid bytes and writing U+FFFD for each failed step, and can stop before a truncated
 * tail. to_utf8_lossy and both Utf8StreamDecoder methods go through decode_into. The trims read
 * one character at a time from one end with read_one and decode_at, and stop at the first invalid
 * or non-white-space character.
 */
#include "sarvik/text/utf8.h"

#include <cstdint>

namespace sarvik::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Outcome of reading one character at the front of `bytes`.
struct Step {
  enum Kind { Valid, Invalid, Truncated } kind;
  size_t length;  // bytes consumed (Valid, Invalid) or available so far (Truncated)
};

bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// The lead byte sets the width, and only the second byte's range is narrowed. Leads 80..C1 and
// F5..FF never start a character and count as one invalid byte.
Step read_one(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = at(0);
  if (lead < 0x80) return {Step::Valid, 1};
  size_t width = 0;
  uint8_t second_lo = 0x80, second_hi = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    width = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    width = 3;
    // E0 needs A0..BF next, so no 3-byte overlong passes; ED is capped at 9F, which keeps
    // surrogates out.
    if (lead == 0xE0) second_lo = 0xA0;
    if (lead == 0xED) second_hi = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    width = 4;
    // F0 needs 90 or more next, to rule out 4-byte overlongs; F4 is capped at 8F, so nothing
    // exceeds U+10FFFF.
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;
  } else {
    return {Step::Invalid, 1};
  }
  for (size_t i = 1; i < width; ++i) {
    // Running out of input reports how many bytes were seen, so the caller can wait for more or
    // replace them.
    if (i >= bytes.size()) return {Step::Truncated, i};
    const uint8_t lo = i == 1 ? second_lo : 0x80;
    const uint8_t hi = i == 1 ? second_hi : 0xBF;
    // The invalid length covers the lead and the continuation bytes that matched, and the bad byte
    // starts the next step. For example, E2 82 61 gives Invalid with length 2, then 'a' is Valid.
    if (!in(at(i), lo, hi)) return {Step::Invalid, i};
  }
  return {Step::Valid, width};
}

// Decodes `bytes`; with `hold_tail`, an unfinished final sequence is left unconsumed.
// Returns the number of bytes consumed.
size_t decode_into(std::string_view bytes, bool hold_tail, std::string& out) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const Step step = read_one(bytes.substr(pos));
    // Truncated only arises when the input ends, so holding it back leaves just the final bytes
    // unconsumed.
    if (step.kind == Step::Truncated && hold_tail) return pos;
    if (step.kind == Step::Valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      // One U+FFFD stands for the whole step; E2 82 at the very end gives a single replacement.
      out.append(kReplacement);
    }
    pos += step.length;
  }
  return pos;
}

// Builds the code point from a span that read_one already accepted as Valid with this length; the
// bytes are not rechecked.
char32_t decode_at(std::string_view text, size_t pos, size_t length) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // The reserve fits an output with no replacements; each replacement can turn one byte into
  // three, so the string may still grow.
  out.reserve(bytes.size());
  decode_into(bytes, false, out);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const Step step = read_one(bytes.substr(pos));
    if (step.kind != Step::Valid) return false;
    pos += step.length;
  }
  return true;
}

// Branches on the code point's range; for example, U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 through U+200A are the fixed-width spaces; U+200B, the zero-width space, is outside
      // this range.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const Step step = read_one(text.substr(pos));
    // Any invalid byte ends the trim, so invalid bytes are never removed.
    if (step.kind != Step::Valid || !is_unicode_whitespace(decode_at(text, pos, step.length))) break;
    pos += step.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last character.
    size_t start = end - 1;
    // Steps back over at most three continuation bytes, so the span is never more than four bytes.
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Step step = read_one(text.substr(start, end - start));
    // The span must be exactly one valid character. A stray continuation byte or trailing junk
    // stops the trim, as in "a\xFF " where the space goes and FF stays.
    if (step.kind != Step::Valid || step.length != end - start ||
        !is_unicode_whitespace(decode_at(text, start, step.length))) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

// trim_start runs first and trim_end works on what is left; all-white-space input is already empty
// after trim_start.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string Utf8StreamDecoder::push(std::string_view chunk) {
  // pending_ holds at most one unfinished sequence of up to three bytes from the last push;
  // putting it in front of the new chunk lets a split character decode whole.
  pending_.append(chunk);
  std::string out;
  const size_t consumed = decode_into(pending_, true, out);
  // Only the held-back tail remains in pending_.
  pending_.erase(0, consumed);
  return out;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  // Any held tail becomes U+FFFD, and the buffer is emptied, so a second finish returns nothing.
  decode_into(pending_, false, out);
  pending_.clear();
  return out;
}

}  // namespace sarvik::text
