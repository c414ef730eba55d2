// A strict recursive-descent reader. Hand-written rather than a library's SAX parser because
// the exact text of every non-integer number ("1.50", "1e3") must survive, and duplicate members must be
// kept for the callers that refuse them.
#include <fmt/format.h>

#include <algorithm>

#include "sarvik/json/json.h"
#include "sarvik/text/utf8.h"

namespace sarvik::json {

namespace {

// Walks text_ with one cursor pos_: each parsing method starts with pos_ on its first byte and
// leaves it just past what it consumed, and the first error is returned up the recursion
// unchanged.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Only JSON white space may surround the single value; "1 2" fails at the '2' with "unexpected
  // characters after the document".
  std::expected<Value, ParseError> document() {
    skip_space();
    auto v = value(0);
    if (!v) return v;
    skip_space();
    if (pos_ != text_.size()) return fail("unexpected characters after the document");
    return v;
  }

 private:
  std::unexpected<ParseError> fail(std::string_view what) const { return fail_at(what, pos_); }

  std::unexpected<ParseError> fail_at(std::string_view what, size_t at) const {
    size_t line = 1;
    size_t line_start = 0;
    // Bounded by the text size too, since at can equal the size when input ends early.
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::unexpected(
        ParseError{fmt::format("{} at line {} column {}", what, line, at - line_start + 1), at});
  }

  // Names the offending byte, or the end of input.
  std::unexpected<ParseError> fail_unexpected(std::string_view expected) const {
    if (pos_ >= text_.size()) return fail(fmt::format("unexpected end of input, {}", expected));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    // Only printable, non-space ASCII is shown as a character; any other byte, including UTF-8
    // lead bytes, is shown in hex.
    if (c >= 0x21 && c < 0x7f) return fail(fmt::format("unexpected '{}', {}", char(c), expected));
    return fail(fmt::format("unexpected byte 0x{:02x}, {}", c, expected));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    // Exactly JSON's four white space bytes; form feeds and non-ASCII spaces are not skipped.
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool consume_word(std::string_view word) {
    // substr clamps at the end, so a truncated "tru" simply compares unequal.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // depth counts enclosing containers: object and array receive depth + 1 and pass that same value
  // to their members, so the top value is depth 0 and the outermost container depth 1.
  std::expected<Value, ParseError> value(size_t depth) {
    if (at_end()) return fail_unexpected("expected a value");
    switch (peek()) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return Value(std::move(*s));
      }
      case 't':
        if (consume_word("true")) return Value(true);
        // A partial word such as "nul" or "trux" falls out of the switch to the generic error at
        // its first letter.
        break;
      case 'f':
        if (consume_word("false")) return Value(false);
        break;
      case 'n':
        if (consume_word("null")) return Value(nullptr);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
    }
    return fail_unexpected("expected a value");
  }

  std::expected<Value, ParseError> array(size_t depth) {
    // Checked before consuming the bracket, so 512 nested containers are accepted and the 513th
    // fails at its opening bracket; this bounds the recursion.
    if (depth > kMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
    ++pos_;  // '['
    Array items;
    skip_space();
    // Handled before the loop so that "[]" is accepted while "[1,]" still fails, because after a
    // comma the loop demands a value.
    if (!at_end() && peek() == ']') {
      ++pos_;
      return Value(std::move(items));
    }
    for (;;) {
      skip_space();
      auto item = value(depth);
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_space();
      if (!at_end() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!at_end() && peek() == ']') {
        ++pos_;
        return Value(std::move(items));
      }
      // Covers both end of input ("[1") and a wrong byte ("[1 2]").
      return fail_unexpected("expected ',' or ']'");
    }
  }

  std::expected<Value, ParseError> object(size_t depth) {
    if (depth > kMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
    ++pos_;  // '{'
    Object members;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return Value(std::move(members));
    }
    for (;;) {
      skip_space();
      // Member names must be strings, so "{a:1}" fails here.
      if (at_end() || peek() != '"') return fail_unexpected("expected a member name");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_space();
      if (at_end() || peek() != ':') return fail_unexpected("expected ':'");
      ++pos_;
      skip_space();
      auto member = value(depth);
      if (!member) return member;
      // push_back rather than set, so a repeated key stays twice in reading order for callers that
      // check first_duplicate_key.
      members.push_back(std::move(*key), std::move(*member));
      skip_space();
      if (!at_end() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!at_end() && peek() == '}') {
        ++pos_;
        return Value(std::move(members));
      }
      return fail_unexpected("expected ',' or '}'");
    }
  }

  bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  // Follows the JSON grammar: optional minus, then a lone zero or a digit run not starting with
  // zero, then an optional fraction and exponent, each needing at least one digit. The exact
  // literal goes to Number::from_text, which decides between integer and kept text.
  std::expected<Value, ParseError> number() {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (!digit_here()) return fail_unexpected("expected a digit");
    if (peek() == '0') {
      ++pos_;
      // "01" and "-01" are refused and reported at the number's start, while "0" followed by '.'
      // or 'e' goes on.
      if (digit_here()) return fail_at("invalid number: leading zero", start);
    } else {
      while (digit_here()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      // "1." and "1.e5" fail here; "1e" and "1e+" fail at the exponent check below.
      if (!digit_here()) return fail_unexpected("expected a digit after '.'");
      while (digit_here()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit_here()) return fail_unexpected("expected a digit in the exponent");
      while (digit_here()) ++pos_;
    }
    const auto literal = text_.substr(start, pos_ - start);
    return Value(Number::from_text(std::string(literal)));
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at pos_ (pointing at the backslash).
  std::optional<char32_t> hex4_escape() {
    // Needs six bytes: backslash, 'u' and four hex digits. On any failure pos_ is left unchanged,
    // so callers can report at the escape's start.
    if (pos_ + 6 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      return std::nullopt;
    }
    char32_t v = 0;
    for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
      const int h = hex_value(text_[i]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    pos_ += 6;
    return v;
  }


  std::expected<void, ParseError> unicode_escape(std::string& out) {
    const size_t start = pos_;
    auto unit = hex4_escape();
    if (!unit) return fail_at("invalid \\u escape", start);
    char32_t c = *unit;
    // A low surrogate with no high one before it is refused.
    if (c >= 0xDC00 && c <= 0xDFFF) return fail_at("unpaired surrogate in \\u escape", start);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const size_t low_start = pos_;
      auto low = hex4_escape();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        // Puts pos_ back to just after the high escape when a second escape parsed but was not a
        // low surrogate.
        pos_ = low_start;
        return fail_at("unpaired surrogate in \\u escape", start);
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
    }
    text::append_utf8(out, c);
    return {};
  }

  // Length of the well-formed UTF-8 sequence at pos_, or 0.
  size_t utf8_sequence_length() const {
    // Bytes past the end read as 0, which no continuation range accepts, so a truncated sequence
    // gives 0.
    auto byte = [&](size_t i) -> unsigned {
      return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0u;
    };
    auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return byte(i) >= lo && byte(i) <= hi;
    };
    const unsigned b0 = byte(0);
    // The lead ranges exclude overlong forms (0xC0, 0xC1, 0xE0 with a second byte below 0xA0, 0xF0
    // below 0x90) and code points above U+10FFFF (0xF4 above 0x8F, and leads from 0xF5).
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
    if (b0 >= 0xE1 && b0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // Bytes from pos_ to the closing quote (or the end of input).
  size_t raw_string_length() const {
    size_t i = pos_;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    // A backslash skips the byte after it, so an escaped quote does not end the count; that skip
    // can pass the end by one, which min clamps.
    return std::min(i, text_.size()) - pos_;
  }

  static bool is_plain_ascii(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  }

  std::expected<std::string, ParseError> string() {
    const size_t start = pos_;
    ++pos_;  // '"'
    std::string out;
    // Escapes only shrink, so the raw length bounds the result; one allocation suffices.
    out.reserve(raw_string_length());
    for (;;) {
      // Reported at the opening quote, so the message points at the string that never closed.
      if (at_end()) return fail_at("unterminated string", start);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw bytes below 0x20, tab and newline included, must be escaped inside strings.
      if (c < 0x20) return fail(fmt::format("unescaped control character 0x{:02x} in string", c));
      if (c >= 0x80) {
        const size_t n = utf8_sequence_length();
        // Reported at the first byte of the bad sequence.
        if (n == 0) return fail("invalid UTF-8 in string");
        out.append(text_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      if (c != '\\') {
        // A run of plain ASCII goes in at once.
        const size_t run_start = pos_;
        while (!at_end() && is_plain_ascii(static_cast<unsigned char>(peek()))) ++pos_;
        out.append(text_.substr(run_start, pos_ - run_start));
        continue;
      }
      // A backslash as the last byte leaves no escape letter to read.
      if (pos_ + 1 >= text_.size()) return fail_at("unterminated string", start);
      const char e = text_[pos_ + 1];
      if (e == 'u') {
        auto ok = unicode_escape(out);
        if (!ok) return std::unexpected(ok.error());
        continue;
      }
      // Parallel tables: the escape letter's index in kFrom picks the byte in kTo, e.g. 'n' at
      // index 5 gives a newline.
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      const auto i = kFrom.find(e);
      // Reported at the backslash, as pos_ has not moved past it.
      if (i == std::string_view::npos) return fail("invalid escape in string");
      out += kTo[i];
      pos_ += 2;
    }
  }

  // A view, so the parsed text must outlive the Reader; parse uses the Reader within a single
  // expression.
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// A fresh Reader per call, so no state carries over between documents.
std::expected<Value, ParseError> parse(std::string_view text) { return Reader(text).document(); }

}  // namespace sarvik::json
