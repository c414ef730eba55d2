/*
 * Parses URL hosts and renders them as text. Input in brackets goes through an IPv6 parser and a
 * serialiser that compresses zero runs. Input for non-special schemes becomes an opaque host once
 * it passes a forbidden-character check. Input for special schemes is percent-decoded, converted
 * through ICU's UTS #46 interface, checked for forbidden domain bytes and, when its last label
 * reads as a number, parsed again as an IPv4 address. Only parse_host is visible outside the file,
 * and every failure comes back as a ParseError in the expected.
 */
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "sarvik/text/utf8.h"
#include "sarvik/url/percent_encoding.h"
#include "sarvik/url/url.h"

namespace sarvik::url {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  // Only valid after is_ascii_hex has passed: OR-ing 0x20 folds an upper-case letter to lower
  // case, so 'F' and 'f' both give 15.
  return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// '%' is not in this set, so an opaque host may keep percent sequences.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after decoding and IDNA, so "a%25b" decodes to "a%b" and is refused for its '%'.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Always returns at least one part, and a trailing dot leaves an empty last part: "a.b." gives
// {"a", "b", ""} and "" gives {""}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    size_t dot = s.find('.', pos);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(pos));
      return parts;
    }
    parts.push_back(s.substr(pos, dot - pos));
    pos = dot + 1;
  }
}

// One IPv4 part: decimal, 0x-hex or 0-octal. Values above 2^32 are capped (still too big).
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal because the prefix needs two bytes; a bare "0x" leaves nothing to
  // read and yields 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix != 16 && is_ascii_digit(c)) digit = c - '0';
    // A digit beyond the radix rejects the part, so the octal "09" fails.
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The cap keeps value * radix within uint64, and a capped value is still above every bound
    // parse_ipv4 accepts.
    value = std::min<uint64_t>(value * radix + digit, uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored ("0177.0.0.1." looks at "1"); a domain that is only empty has no
  // last label.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  // Also true for hex and octal forms such as "0x7f", while "com" or "1a" fail and leave the input
  // a domain.
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, ParseError> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  // Only one trailing empty part is dropped, so "1.2.3.4.." still holds an empty part and fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseError::InvalidIpv4Address);
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(ParseError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  // Every part but the last names a single byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseError::InvalidIpv4Address);
  }
  // The last part fills the bytes the others leave: one part must be below 2^32, two below 2^24,
  // four below 256.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) {
    return std::unexpected(ParseError::InvalidIpv4Address);
  }
  uint64_t address = numbers.back();
  // Earlier parts go into the high bytes: "0x7f.1" gives 127 << 24 plus 1, written as 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// Fills eight 16-bit pieces left to right; compress records the piece index where "::" stood so
// the zero run can be opened up at the end.
std::expected<std::array<uint16_t, 8>, ParseError> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  const auto fail = std::unexpected(ParseError::InvalidIpv6Address);
  size_t piece = 0;
  int compress = -1;
  size_t p = 0;
  // Returning -1 past the end lets every lookahead skip bounds checks.
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading ':' is only valid as "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = static_cast<int>(++piece);
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress != -1) return fail;
      ++p;
      // A second "::" fails because compress is already set.
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four hex digits make a piece; a fifth is neither ':' nor the end and fails below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    // An embedded IPv4 tail: the hex digits just read are read again as decimal, and it needs two
    // free pieces, so piece must be at most 6.
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= length;
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(in[p])) return fail;
        while (at(p) != -1 && is_ascii_digit(in[p])) {
          int number = in[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        // Each pair of dotted numbers fills one piece: "127.0" gives 0x7f00.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing ':' fails.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  // Moves the pieces written after compress to the end. For "1::2", address[0]=1, compress=2 and
  // address[2]=2; one swap moves the 2 into address[7].
  if (compress != -1) {
    size_t swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting best at 1 leaves a single zero piece uncompressed, and the strict ">" keeps the first
  // of two equal runs: [1:0:0:2:0:0:0:3] compresses the run at index 4.
  int best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After the first piece the previous one already wrote its ':', so only one more is needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    uint16_t v = address[i];
    // Lower-case hex without leading zeros; do-while makes a zero piece "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ASCII input with an "xn--" label must still go through ICU so that its Punycode is checked;
// "xn--a" fails there.
bool has_punycode_label(std::string_view domain) {
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// UTS #46 ToASCII with the URL Standard's options (no hyphen or DNS-length checks).
std::expected<std::string, ParseError> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Pure ASCII without Punycode only needs lower-casing, which keeps ICU out of the common case.
  if (ascii && !has_punycode_label(domain)) {
    std::string out = domain;
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::unexpected(ParseError::IdnaError);
  // A first guess at the output size; on U_BUFFER_OVERFLOW_ERROR ICU returns the needed length and
  // the call is repeated with that size.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(length, '\0');
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  // Hyphen placement and DNS length are not checked, as the comment above the function says.
  constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // An empty result counts as a failure as well.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) {
    return std::unexpected(ParseError::IdnaError);
  }
  out.resize(length);
  return out;
}

}  // namespace

std::expected<Host, ParseError> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) {
      return std::unexpected(ParseError::InvalidIpv6Address);
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
        return std::unexpected(ParseError::InvalidDomainCharacter);
      }
    }
    // Case and '%' are kept, and only the C0 control set is encoded.
    return Host{HostKind::Opaque, percent_encode(input, kC0ControlSet)};
  }
  // The empty check comes before decoding, so "%" sequences that decode to nothing are not caught
  // here.
  if (input.empty()) return std::unexpected(ParseError::EmptyHost);
  // Decoding comes first, so "%41.com" becomes "A.com" and then "a.com".
  std::string domain = text::to_utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  for (char c : *ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::InvalidDomainCharacter);
    }
  }
  // A host whose last label is numeric must be a valid IPv4 address: "1.2.3.4.5" fails instead of
  // becoming a domain.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return Host{HostKind::Ipv4, std::move(*v4)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace sarvik::url
