/*
 * Checks the UTF-8 helpers. Lossy decoding replaces each maximal invalid subpart with one U+FFFD,
 * and trimming removes only Unicode White_Space. The stream decoder yields the same text however
 * its input is split.
 */
#include "sarvik/text/utf8.h"

#include <gtest/gtest.h>

namespace sarvik::text {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesMaximalInvalidSubparts) {
  struct Case { std::string_view in; std::string want; };
  const std::string r(kFffd);
  const Case kCases[] = {
      {"plain", "plain"},
      {"h\xC3\xA9", "h\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                           // truncated 3-byte sequence: one replacement
      {"\xE2\x82" "a", r + "a"},
      {"\xF0\x9F\x98", r},                       // truncated emoji
      {"\xED\xA0\x80", r + r + r},               // surrogate: each byte on its own
      {"\xC0\xAF", r + r},                       // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(to_utf8_lossy(c.in), c.want);
    // Input counts as valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), std::string(c.in) == c.want);
  }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n x y \r"), "x y");
  EXPECT_EQ(trim("\xE3\x80\x80" "x" "\xC2\xA0"), "x");  // ideographic and no-break spaces
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim_end("a\xFF "), "a\xFF");
}

TEST(Utf8StreamDecoder, CharacterSplitAcrossChunksArrivesWhole) {
  const std::string text = "a\xF0\x9F\x98\x80" "b\xC3\xA9";
  // Every cut is tried, 0 and the full length included, so the four-byte character is split at
  // each inner position.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8StreamDecoder decoder;
    std::string out = decoder.push(text.substr(0, cut));
    out += decoder.push(text.substr(cut));
    out += decoder.finish();
    EXPECT_EQ(out, text) << "cut at " << cut;
  }
}

TEST(Utf8StreamDecoder, InvalidAndUnfinishedBytesBecomeReplacements) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.push("x\xFF"), "x" + std::string(kFffd));
  // A truncated sequence is held back, not replaced, until finish.
  EXPECT_EQ(decoder.push("\xE2\x82"), "");
  EXPECT_EQ(decoder.finish(), kFffd);
  EXPECT_EQ(decoder.finish(), "");
}

}  // namespace
}  // namespace sarvik::text
