// Text helpers of the command summariser: quoting, word splitting and display paths.
#include "sarvik/shell_command/parse_command.h"

#include "sarvik/text/utf8.h"

namespace sarvik::shell_command {
namespace {

// Bit flags for the three ways a stretch of text can be written: bare, inside single quotes, or
// inside double quotes; a stretch keeps only the forms that every one of its characters allows.
constexpr unsigned kBare = 1;
constexpr unsigned kSingle = 2;
constexpr unsigned kDouble = 4;

// Bytes that need no quoting at all: ASCII letters, digits and a few punctuation marks (note "]"
// is included but "[" is not).
bool bare_ok(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == ']' || c == '_';
}

// Which quoting forms can hold `c`. "^" fits none of them except as the first character of
// a single-quoted stretch (some shells expand it elsewhere).
unsigned forms_for(unsigned char c) {
  // "^" gets no form here; quote_word handles it only by opening a single-quoted stretch with it.
  if (c == '^') return 0;
  // Bytes of multi-byte UTF-8 sequences are never bare but may sit inside either kind of quote.
  if (c >= 0x80) return kSingle | kDouble;
  unsigned forms = 0;
  if (bare_ok(c)) forms |= kBare;
  if (c != '\'' && c != '\\') forms |= kSingle;
  if (c != '!' && c != '$' && c != '`') forms |= kDouble;
  return forms;
}

// Greedily cuts the word into maximal stretches that share a quoting form, and writes each one
// bare if possible, else single-quoted, else double-quoted. For "it's" the quote drops the bare
// and single forms, so the whole word becomes "it's" in double quotes; for "'$" the "$" leaves no
// shared form, giving "'" in double quotes followed by '$'.
void quote_word(std::string_view word, std::string& out) {
  // An empty word is written as '' so it still counts as an argument when split back.
  if (word.empty()) {
    out += "''";
    return;
  }
  while (!word.empty()) {
    unsigned forms = kBare | kSingle | kDouble;
    size_t len = 0;
    // A leading "^" can only start a single-quoted stretch, so scanning resumes after it with only
    // kSingle left.
    if (word[0] == '^') {
      forms = kSingle;
      len = 1;
    }
    for (; len < word.size(); ++len) {
      unsigned next = forms & forms_for(static_cast<unsigned char>(word[len]));
      // Every byte except "^" allows at least one form, and "^" is taken at the start, so each
      // stretch is at least one byte long and the outer loop always advances.
      if (next == 0) break;
      forms = next;
    }
    std::string_view stretch = word.substr(0, len);
    word.remove_prefix(len);
    if (forms & kBare) {
      out += stretch;
    } else if (forms & kSingle) {
      out += '\'';
      out += stretch;
      out += '\'';
    } else {
      // Inside double quotes the characters that keep a special meaning there are
      // backslash-escaped.
      out += '"';
      for (char c : stretch) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
}

// ASCII blanks only; split_shell_words uses these, not Unicode white space.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits at runs of Unicode white space; invalid UTF-8 bytes count as text.
Words split_whitespace(std::string_view text) {
  Words out;
  std::string current;
  bool in_word = false;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // Sequence length from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
    // 4; continuation or other bytes count as 1.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A truncated or invalid sequence is taken one byte at a time, so every byte is kept as text.
    if (i + len > text.size() || !text::is_valid_utf8(text.substr(i, len))) len = 1;
    char32_t cp = c;
    if (len > 1) {
      // The mask keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
      // 4; each continuation byte adds 6 bits.
      cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // A lone high byte is never treated as a code point, so an invalid byte whose value matches a
    // white-space code point stays text.
    bool space = (len > 1 || c < 0x80) && text::is_unicode_whitespace(cp);
    if (space) {
      // A run of several spaces ends at most one word, so no empty words are produced.
      if (in_word) out.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(text.substr(i, len));
      in_word = true;
    }
    i += len;
  }
  if (in_word) out.push_back(std::move(current));
  return out;
}

// Only A–Z are changed; every other byte, including non-ASCII, is left as is.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Words are quoted one by one and joined by single spaces; an empty span gives an empty string. A
// word with a NUL byte has no shell spelling, so the whole join fails.
std::optional<std::string> try_shell_join(std::span<const std::string> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].find('\0') != std::string::npos) return std::nullopt;
    if (i > 0) out += ' ';
    quote_word(words[i], out);
  }
  return out;
}

std::string shell_join(std::span<const std::string> words) {
  auto joined = try_shell_join(words);
  // Falls back to the fixed kNulCommandText when any word holds a NUL.
  return joined ? std::move(*joined) : std::string(kNulCommandText);
}

// Reads a subset of POSIX word syntax: blanks, comments, single quotes, double quotes and
// backslashes. An unclosed quote or a trailing backslash gives nullopt instead of a guess.
std::optional<Words> split_shell_words(std::string_view text) {
  Words out;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    // Blanks and comments between words.
    while (i < n && (is_blank(text[i]) || text[i] == '#')) {
      if (text[i] == '#') {
        while (i < n && text[i] != '\n') ++i;
      } else {
        ++i;
      }
    }
    // Empty or all-blank text returns an empty list, not nullopt.
    if (i >= n) return out;
    std::string word;
    while (i < n && !is_blank(text[i])) {
      char c = text[i++];
      if (c == '\'') {
        // Single quotes keep everything up to the next quote, backslashes included.
        size_t close = text.find('\'', i);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(text.substr(i, close - i));
        i = close + 1;
      } else if (c == '"') {
        while (true) {
          if (i >= n) return std::nullopt;
          char d = text[i++];
          if (d == '"') break;
          if (d != '\\') {
            word += d;
            continue;
          }
          if (i >= n) return std::nullopt;
          char e = text[i++];
          // In double quotes a backslash escapes only $, `, " and \; before a newline it and the
          // newline vanish; before anything else both characters stay, so "a\tb" reads as a\tb.
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word += e;
          } else if (e != '\n') {
            word += '\\';
            word += e;
          }
        }
      } else if (c == '\\') {
        if (i >= n) return std::nullopt;
        char e = text[i++];
        // Unquoted, a backslash takes the next character as is; backslash-newline joins lines and
        // adds nothing.
        if (e != '\n') word += e;
      } else {
        word += c;
      }
    }
    // Pushed even when empty, so '' or "" yields an empty-string word.
    out.push_back(std::move(word));
  }
}

// The path is returned unchanged when it already stands alone: it starts with "/", with "\\", or
// with a drive letter followed by ":\", or when there is no base. Otherwise exactly one "/" joins
// them, so "/repo" or "/repo/" with "src" both give "/repo/src".
std::string join_paths(std::string_view base, std::string_view path) {
  const bool drive_path = path.size() >= 3 &&
                          ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                          path[1] == ':' && path[2] == '\\';
  if (path.starts_with('/') || path.starts_with("\\\\") || drive_path || base.empty()) {
    return std::string(path);
  }
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += path;
  return out;
}

// Backslashes become "/", trailing slashes go, and the last component that is not empty and not
// one of the listed build or source folder names is returned. "/home/u/app/src/" gives "app"; when
// every component is skipped, as in "src/build", the whole normalised path is returned, and "/"
// gives "".
std::string short_display_path(std::string_view path) {
  std::string normalized(path);
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  while (normalized.ends_with('/')) normalized.pop_back();
  std::string_view rest = normalized;
  while (!rest.empty()) {
    size_t slash = rest.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!piece.empty() && piece != "src" && piece != "dist" && piece != "build" && piece != "node_modules") {
      return std::string(piece);
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(0, slash);
  }
  return normalized;
}

bool is_pathish(std::string_view word) {
  return word == "." || word == ".." || word.find('/') != std::string_view::npos ||
         word.find('\\') != std::string_view::npos;
}

// Only a word that is exactly a connector token counts, so "a;" stays a plain word; with no
// connector the whole span is returned.
std::span<const std::string> trim_at_connector(std::span<const std::string> words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    if (w == ";" || w == "|" || w == "&&" || w == "||") return words.first(i);
  }
  return words;
}

// Backslashes become "/" first so that Windows separators are not read as shell escapes. If
// shell-style splitting fails, plain white-space splitting is used instead. The reading aliases
// gc, type and get-content (any case) become Get-Content.
Words tokenize_powershell_command(std::string_view script) {
  std::string normalized(script);
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  auto split = split_shell_words(normalized);
  Words words = split ? std::move(*split) : split_whitespace(normalized);
  if (!words.empty()) {
    const std::string first = ascii_lower(words[0]);
    if (first == "gc" || first == "type" || first == "get-content") words[0] = "Get-Content";
  }
  // Every word after the first must appear in the text exactly as written. A word changed by quote
  // joining, such as ab from a"b", fails this and gives an empty result.
  for (size_t i = 1; i < words.size(); ++i) {
    if (normalized.find(words[i]) == std::string::npos) return {};
  }
  return words;
}

}  // namespace sarvik::shell_command
