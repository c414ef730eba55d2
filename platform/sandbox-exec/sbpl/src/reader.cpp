/*
 * Turns profile text into a tree of Nodes in a single pass, keeping a position and a line counter.
 * read_forms wraps a Reader whose all() repeatedly skips blanks and comments, then reads one datum
 * by dispatching on its first character to a list, string, regex literal, quote or atom. Each Node
 * records the line where it starts. Errors carry either the current line or, for an unterminated
 * construct, the line where that construct began.
 */
#include "reader.h"

#include "sarvik/text/utf8.h"

#include <cstdint>
#include <optional>

namespace sarvik::sbpl::detail {
namespace {

// text_ is a view, so the text must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Empty text, or text holding only comments, yields an empty vector; a stray ')' at the top
  // level is a syntax error.
  std::expected<std::vector<Node>, ProfileError> all() {
    std::vector<Node> forms;
    for (;;) {
      if (auto skipped = skip_blank(); !skipped) return std::unexpected(skipped.error());
      if (at_end()) return forms;
      if (peek() == ')') return fail("unexpected )");
      auto node = read();
      if (!node) return std::unexpected(node.error());
      forms.push_back(std::move(*node));
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Callers must check at_end first.
  char peek() const { return text_[pos_]; }
  // This is the only step that counts lines, so code that advances pos_ directly must skip only
  // characters that are not newlines.
  char take() {
    char c = text_[pos_++];
    if (c == '\n') ++line_;
    return c;
  }

  std::unexpected<ProfileError> fail(std::string detail) const {
    return std::unexpected(ProfileError{ProfileErrorKind::Syntax, std::move(detail), line_});
  }

  // A ';' comment stops before its newline, which the next pass then consumes. #| ... |# blocks do
  // not nest, and an unterminated block is reported at the line where it opened.
  std::expected<void, ProfileError> skip_blank() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        take();
      } else if (c == ';') {
        while (!at_end() && peek() != '\n') take();
      } else if (c == '#' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '|') {
        std::size_t start_line = line_;
        pos_ += 2;
        for (;;) {
          if (at_end()) {
            return std::unexpected(
                ProfileError{ProfileErrorKind::Syntax, "unterminated #| comment", start_line});
          }
          if (peek() == '|' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '#') {
            pos_ += 2;
            break;
          }
          take();
        }
      } else {
        break;
      }
    }
    return {};
  }

  // Callers must ensure the input is not at its end and not at ')'.
  std::expected<Node, ProfileError> read() {
    char c = peek();
    if (c == '(') return read_list();
    if (c == '"') return read_string();
    if (c == '#' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') return read_regex();
    if (c == '\'') {  // quoted datum: same value here
      take();
      if (auto skipped = skip_blank(); !skipped) return std::unexpected(skipped.error());
      // A quote followed by the end of input or by ')' has nothing to quote.
      if (at_end() || peek() == ')') return fail("nothing after '");
      return read();
    }
    return read_atom();
  }

  // The list's line is the line of its '(', so unbalanced parentheses are reported there.
  std::expected<Node, ProfileError> read_list() {
    Node list{Node::Type::List, {}, {}, line_};
    take();
    for (;;) {
      if (auto skipped = skip_blank(); !skipped) return std::unexpected(skipped.error());
      if (at_end()) {
        return std::unexpected(
            ProfileError{ProfileErrorKind::Syntax, "unbalanced parentheses", list.line});
      }
      if (peek() == ')') {
        take();
        return list;
      }
      auto item = read();
      if (!item) return std::unexpected(item.error());
      list.items.push_back(std::move(*item));
    }
  }


  // Reads exactly four hex digits and advances only on success: "00e9" gives 0xE9.
  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_ + i];
      value <<= 4;
      if (h >= '0' && h <= '9') value |= h - '0';
      else if (h >= 'a' && h <= 'f') value |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') value |= h - 'A' + 10;
      else return std::nullopt;
    }
    pos_ += 4;
    return value;
  }

  // Strings take the JSON escapes (the daemon writes some paths as JSON literals); any
  // other backslash pair is kept as written, so regex sources in plain strings survive.
  std::expected<Node, ProfileError> read_string() {
    Node node{Node::Type::String, {}, {}, line_};
    take();
    for (;;) {
      if (at_end()) {
        return std::unexpected(
            ProfileError{ProfileErrorKind::Syntax, "unterminated string", node.line});
      }
      char c = take();
      if (c == '"') return node;
      if (c != '\\') {
        node.text += c;
        continue;
      }
      // A backslash at the very end of the input is dropped, and the next pass reports an
      // unterminated string.
      if (at_end()) continue;
      char e = take();
      switch (e) {
        case '"': node.text += '"'; break;
        case '\\': node.text += '\\'; break;
        case '/': node.text += '/'; break;
        case 'b': node.text += '\b'; break;
        case 'f': node.text += '\f'; break;
        case 'n': node.text += '\n'; break;
        case 'r': node.text += '\r'; break;
        case 't': node.text += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail("bad \\u escape");
          if (*cp >= 0xD800 && *cp < 0xDC00 && pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
              text_[pos_ + 1] == 'u') {
            pos_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("bad \\u surrogate pair");
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xD800 && *cp <= 0xDFFF) {
            *cp = 0xFFFD;
          }
          text::append_utf8(node.text, *cp);
          break;
        }
        default:
          node.text += '\\';
          node.text += e;
      }
    }
  }

  // The regex source is kept raw: `\"` stays in it (and matches a quote), so does `\.`.
  std::expected<Node, ProfileError> read_regex() {
    // Skips the two opening characters; each backslash copies the next character too, so an
    // escaped quote does not end the literal.
    Node node{Node::Type::Regex, {}, {}, line_};
    pos_ += 2;
    for (;;) {
      if (at_end()) {
        return std::unexpected(
            ProfileError{ProfileErrorKind::Syntax, "unterminated regex literal", node.line});
      }
      char c = take();
      if (c == '"') return node;
      node.text += c;
      if (c == '\\' && !at_end()) node.text += take();
    }
  }

  // Reads up to whitespace, a parenthesis, a quote or ';'. A quote or '#' in the middle of an atom
  // stays part of it.
  std::expected<Node, ProfileError> read_atom() {
    Node node{Node::Type::Symbol, {}, {}, line_};
    while (!at_end()) {
      char c = peek();
      if (c == '(' || c == ')' || c == '"' || c == ';' || c == ' ' || c == '\t' || c == '\n' ||
          c == '\r' || c == '\f' || c == '\v') {
        break;
      }
      node.text += take();
    }
    if (node.text.empty()) return fail(std::string("unexpected character ") + peek());
    // The atom is a Number when it is all digits, with an optional leading '-' if more follows:
    // "42" and "-7" are Numbers, while "-" and "1a" stay Symbols.
    bool digits = true;
    for (std::size_t i = 0; i < node.text.size(); ++i) {
      char c = node.text[i];
      if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-' && node.text.size() > 1)) digits = false;
    }
    if (digits) node.type = Node::Type::Number;
    return node;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::expected<std::vector<Node>, ProfileError> read_forms(std::string_view text) {
  return Reader(text).all();
}

}  // namespace sarvik::sbpl::detail
