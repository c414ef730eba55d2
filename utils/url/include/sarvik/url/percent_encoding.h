#pragma once

#include <array>
#include <string>
#include <string_view>

namespace sarvik::url {

// Which bytes get written as %XX. Bytes from 0x80 up are always encoded.
class EncodeSet {
 public:
  constexpr EncodeSet() = default;
  // C0 controls (0x00-0x1F) and 0x7F.
  static constexpr EncodeSet controls() {
    EncodeSet s;
    for (unsigned b = 0; b < 0x20; ++b) s.bits_[b] = true;
    s.bits_[0x7F] = true;
    return s;
  }
  constexpr EncodeSet add(std::string_view bytes) const {
    EncodeSet s = *this;
    for (char c : bytes) s.bits_[static_cast<unsigned char>(c)] = true;
    return s;
  }
  constexpr bool contains(unsigned char b) const { return b >= 0x80 || bits_[b]; }

 private:
  std::array<bool, 128> bits_{};
};

// The sets of the URL Standard.
inline constexpr EncodeSet kC0ControlSet = EncodeSet::controls();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.add(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.add(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.add("'");
inline constexpr EncodeSet kPathSet = kQuerySet.add("?`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.add("/:;=@[\\]^|");
// One path segment appended whole: the path set plus "%", "/" and (special schemes) "\".
inline constexpr EncodeSet kPathSegmentSet = kPathSet.add("%/\\");

std::string percent_encode(std::string_view bytes, const EncodeSet& set);
// "%" and two hex digits (either case) become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace sarvik::url
