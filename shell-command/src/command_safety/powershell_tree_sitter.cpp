/*
 * Turns a PowerShell script into lists of literal words, one list per command, or refuses it with
 * a PowershellLoweringError naming a Rejection. lower_with_tree_sitter drives the path: it refuses
 * Unicode quote and dash aliases, blanks the '=' of --name=value words for the parse, parses with
 * the tree-sitter PowerShell grammar, and refuses error trees, #requires comments and node kinds
 * outside an allow list. It then lexes the original text of each command node with CommandLexer.
 * It checks that everything between commands is only whitespace, comments, parentheses, ';', '|',
 * '||' or '&&', and it refuses using declarations. try_parse_powershell_commands reduces any
 * refusal to an empty optional.
 */
#include "sarvik/shell_command/command_safety/powershell_tree_sitter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "sarvik/grammars/grammars.h"
#include "sarvik/text/utf8.h"

namespace sarvik::shell_command {
namespace {

using text::append_utf8;
using text::is_unicode_whitespace;
using Rejection = PowershellRejection;

// Builds the error alternative. It converts to any std::expected whose error type is
// PowershellLoweringError, so the lexer steps and the top-level lowering can share it.
std::unexpected<PowershellLoweringError> reject(Rejection reason, std::string detail = {}) {
  return std::unexpected(PowershellLoweringError{reason, std::move(detail)});
}

// length is the byte count consumed, from 1 to 4. It is 1 whenever value is the U+FFFD
// replacement.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// Decodes the character at byte `i`; a byte that starts no valid sequence reads as U+FFFD of
// length 1, so walking invalid text never stalls and never treats garbage as a delimiter.
CodePoint decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + length > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused too. C0 80 would decode to 0,
  // which is below min 0x80, so it reads as U+FFFD.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, length};
}

// The character that ends just before byte `i` (valid UTF-8 assumed, as the caller checked).
char32_t decode_before(std::string_view s, std::size_t i) {
  // Backs up over at most three continuation bytes to reach the lead byte. Callers must pass i >
  // 0.
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  return decode_at(s, start).value;
}


// Only ASCII can match. A wider code point cast to char could otherwise alias a byte of the set.
bool contains_char(std::string_view set, char32_t c) {
  return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// PowerShell reads these as "-", "'" and '"': a script holding them does not mean what its
// words seem to say.
constexpr std::array<std::string_view, 7> kUnicodeSyntaxAliases = {
    "\u2013", "\u2014", "\u2015", "\u2018", "\u2019", "\u201C", "\u201D"};

// Bytes that end a word when searching for --name=value words to mask.
constexpr std::string_view kMaskDelimiters = "|&;#><(){}";
// A word holding any of these is never masked.
constexpr std::string_view kInlineEqualsForbidden = "\"'`#$&(),;<>[]{|}@";
// Refused in bare words. A backquote-escaped one is never tested, so it is taken literally.
constexpr std::string_view kDynamicBareCharacters = "\"'@$&(),;<>[]{|}";

// The only named node kinds accepted anywhere in the tree. Any other kind refuses the whole
// script.
constexpr std::array<std::string_view, 21> kAllowedNamedKinds = {
    "program",
    "command",
    "comment",
    "pipeline",
    "command_name",
    "generic_token",
    "statement_list",
    "pipeline_chain",
    "string_literal",
    "integer_literal",
    "empty_statement",
    "command_elements",
    "unary_expression",
    "command_parameter",
    "pipeline_chain_tail",
    "command_argument_sep",
    "decimal_integer_literal",
    "array_literal_expression",
    "expandable_string_literal",
    "verbatim_string_characters",
    "expression_with_unary_operator",
};

// Named children in order. A cursor walk, since indexed access is linear per call in this
// runtime and a long script has thousands of statements under one node.
std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(child)) out.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// Offsets come from the masked text. Masking swaps single bytes, so that text has the script's
// length and its offsets index the original. Clamping turns out-of-range offsets into an empty
// view.
std::string_view node_text(TSNode node, std::string_view script) {
  const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), script.size());
  const std::size_t end = std::min<std::size_t>(ts_node_end_byte(node), script.size());
  return script.substr(start, end > start ? end - start : 0);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const CodePoint cp = decode_at(s, i);
    if (!is_unicode_whitespace(cp.value)) break;
    i += cp.length;
  }
  return s.substr(i);
}

// Walks every named node and matches comments case-insensitively after leading whitespace, so "
// #Requires -Modules X" is found anywhere in the script.
bool has_requires_directive(TSNode root, std::string_view script) {
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    if (std::string_view(ts_node_type(node)) == "comment") {
      const std::string lowered = ascii_lower(trim_start(node_text(node, script)));
      if (lowered.size() >= 9 && lowered.starts_with("#requires")) return true;
    }
    for (TSNode child : named_children(node)) stack.push_back(child);
  }
  return false;
}

// --- The lexer for one command's text -------------------------------------------------------

enum class EscapeContext { DoubleQuoted, Bare };

// Reads one command's source into words, one element at a time. pos_ only moves forward, so each
// instance serves a single run.
class CommandLexer {
 public:
  explicit CommandLexer(std::string_view text) : text_(text) {}

  // Elements are double-quoted, single-quoted or bare, and a '#' where an element would start ends
  // the command as a comment. Each element must be followed by whitespace, '#', a line
  // continuation or the end, so "a"b is refused rather than joined. An empty word such as '' is
  // refused. Only bare words go through check_bare_word, so a quoted '-x:1' is kept as given.
  std::expected<PowershellCommand, PowershellLoweringError> run() {
    PowershellCommand words;
    while (true) {
      skip_whitespace();
      if (pos_ >= text_.size() || text_[pos_] == '#') return words;
      std::expected<std::string, PowershellLoweringError> element;
      bool bare = false;
      if (text_[pos_] == '"') {
        element = double_quoted();
      } else if (text_[pos_] == '\'') {
        element = single_quoted();
      } else {
        bare = true;
        element = bare_word();
      }
      if (!element) return std::unexpected(std::move(element.error()));
      if (pos_ < text_.size() && !at_line_continuation()) {
        const CodePoint next = decode_at(text_, pos_);
        if (!is_unicode_whitespace(next.value) && next.value != '#') {
          return reject(Rejection::AdjacentElements);
        }
      }
      if (element->empty()) return reject(Rejection::EmptyWord);
      if (bare) {
        if (auto refused = check_bare_word(*element); !refused) {
          return std::unexpected(std::move(refused.error()));
        }
      }
      words.push_back(std::move(*element));
    }
  }

 private:
  // A backquote that ends a line joins the next line to the command, as PowerShell reads it;
  // taken as an escaped line feed it would become a word of its own and split the command.
  bool at_line_continuation() const {
    return pos_ + 1 < text_.size() && text_[pos_] == '`' &&
           (text_[pos_ + 1] == '\n' || text_[pos_ + 1] == '\r');
  }

  // A continuation counts as whitespace. For a backquote followed by CRLF, this step consumes the
  // backquote and CR, and the LF is skipped on the next pass.
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      if (at_line_continuation()) {
        pos_ += 2;
        continue;
      }
      const CodePoint cp = decode_at(text_, pos_);
      if (!is_unicode_whitespace(cp.value)) return;
      pos_ += cp.length;
    }
  }

  // Reads the character after a backquote (already consumed) into `out`.
  std::expected<void, PowershellLoweringError> escape(std::string& out, EscapeContext context) {
    if (pos_ >= text_.size()) return reject(Rejection::TrailingEscape);
    const CodePoint cp = decode_at(text_, pos_);
    pos_ += cp.length;
    // Known escapes become control characters. Any other character stands for itself, so a
    // backquote before a dollar sign gives a literal dollar sign.
    switch (cp.value) {
      case '0': out += '\0'; return {};
      case 'a': out += '\a'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'v': out += '\v'; return {};
      case 'e': return reject(Rejection::VersionDependentEscape);
      case 'u':
        // In a bare word the brace that follows is refused as a structural character.
        if (context == EscapeContext::DoubleQuoted && pos_ < text_.size() && text_[pos_] == '{') {
          return reject(Rejection::UnicodeEscape);
        }
        out += 'u';
        return {};
      default:
        append_utf8(out, cp.value);
        return {};
    }
  }

  // Any unescaped '$' refuses the string, even one that would expand to nothing. Escaped, as in
  // "a`$b", it yields a$b.
  std::expected<std::string, PowershellLoweringError> double_quoted() {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return reject(Rejection::UnterminatedDoubleQuoted);
      const CodePoint cp = decode_at(text_, pos_);
      pos_ += cp.length;
      if (cp.value == '"') return out;
      if (cp.value == '`') {
        if (auto ok = escape(out, EscapeContext::DoubleQuoted); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
      } else if (cp.value == '$') {
        return reject(Rejection::ExpandableStringVariable);
      } else {
        append_utf8(out, cp.value);
      }
    }
  }

  // No escapes apply here. A doubled quote yields one, so 'it''s' gives it's.
  std::expected<std::string, PowershellLoweringError> single_quoted() {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return reject(Rejection::UnterminatedSingleQuoted);
      const CodePoint cp = decode_at(text_, pos_);
      pos_ += cp.length;
      if (cp.value != '\'') {
        append_utf8(out, cp.value);
      } else if (pos_ < text_.size() && text_[pos_] == '\'') {
        out += '\'';
        ++pos_;
      } else {
        return out;
      }
    }
  }

  // Stops before whitespace or a line continuation. The dynamic-character test sees only unescaped
  // characters, so a`;b gives a;b. The detail names the character, which is ASCII because
  // contains_char matched it.
  std::expected<std::string, PowershellLoweringError> bare_word() {
    std::string out;
    while (pos_ < text_.size()) {
      const CodePoint cp = decode_at(text_, pos_);
      if (is_unicode_whitespace(cp.value) || at_line_continuation()) break;
      pos_ += cp.length;
      if (contains_char(kDynamicBareCharacters, cp.value)) {
        return reject(Rejection::DynamicBareCharacter,
                      fmt::format("'{}'", static_cast<char>(cp.value)));
      }
      if (cp.value == '`') {
        if (auto ok = escape(out, EscapeContext::Bare); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
      } else {
        append_utf8(out, cp.value);
      }
    }
    if (out.empty()) return reject(Rejection::EmptyBareWord);
    return out;
  }

  // Refuses -Name:value forms, while --a:b passes. A word led by a digit must be 0 or digits with
  // no leading zero: 10 passes, while 007, 1kb and 0x1F are refused.
  static std::expected<void, PowershellLoweringError> check_bare_word(std::string_view word) {
    if (word.starts_with('-') && !word.starts_with("--") &&
        word.find(':') != std::string_view::npos) {
      return reject(Rejection::AttachedParameterValue);
    }
    if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
      const bool canonical =
          word == "0" || (word[0] != '0' && std::ranges::all_of(word, [](char c) {
                            return c >= '0' && c <= '9';
                          }));
      if (!canonical) return reject(Rejection::NonCanonicalNumericWord);
    }
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// --- The parse ------------------------------------------------------------------------------

struct ParserDeleter {
  // These let unique_ptr free the parser and the tree on every early return.
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

// Splits the script at whitespace and kMaskDelimiters and blanks each '=' that
// push_inline_parameter_equals records, so "x --out=f" is parsed as "x --out f". Only the parse
// sees this copy. Command words are lexed from the original, where --out=f stays one word.
std::string mask_inline_parameter_equals(std::string_view script) {
  std::vector<std::size_t> positions;
  std::size_t word_start = 0;
  std::size_t i = 0;
  while (i < script.size()) {
    const CodePoint cp = decode_at(script, i);
    if (is_unicode_whitespace(cp.value) || contains_char(kMaskDelimiters, cp.value)) {
      push_inline_parameter_equals(positions, script, word_start, i);
      word_start = i + cp.length;
    }
    i += cp.length;
  }
  push_inline_parameter_equals(positions, script, word_start, script.size());
  std::string masked(script);
  for (std::size_t p : positions) masked[p] = ' ';
  return masked;
}

}  // namespace

// Fixed text for each reason. The trailing return covers values outside the enumerators.
std::string_view message(PowershellRejection reason) {
  switch (reason) {
    case Rejection::UnicodeSyntaxAlias: return "PowerShell Unicode syntax alias";
    case Rejection::LoadGrammar: return "load grammar";
    case Rejection::MaskedSourceNotUtf8: return "masked command source is not UTF-8";
    case Rejection::NoTree: return "tree-sitter returned no tree";
    case Rejection::TreeHasErrors: return "tree contains ERROR or missing nodes";
    case Rejection::RequiresDirective: return "requires directives can execute before command lowering";
    case Rejection::UnrecognizedNamedNode: return "unrecognized named node";
    case Rejection::NoCommandNodes: return "no literal command nodes";
    case Rejection::CommandSourceNotUtf8: return "command source is not UTF-8";
    case Rejection::ExpandableStringVariable: return "expandable string contains variable syntax";
    case Rejection::VersionDependentEscape: return "PowerShell-version-dependent escape";
    case Rejection::UnicodeEscape: return "PowerShell Unicode escape";
    case Rejection::TrailingEscape: return "trailing PowerShell escape";
    case Rejection::UnterminatedDoubleQuoted: return "unterminated double-quoted string";
    case Rejection::UnterminatedSingleQuoted: return "unterminated single-quoted string";
    case Rejection::DynamicBareCharacter: return "dynamic or structural bare character";
    case Rejection::EmptyBareWord: return "empty bare word";
    case Rejection::AdjacentElements: return "adjacent/concatenated command elements";
    case Rejection::EmptyWord: return "empty word";
    case Rejection::AttachedParameterValue: return "attached PowerShell parameter value";
    case Rejection::NonCanonicalNumericWord: return "non-canonical numeric-leading bare word";
    case Rejection::CommandWithoutWords: return "command lowered to no words";
    case Rejection::SourceOutsideCommands: return "source outside literal command nodes";
    case Rejection::UsingDeclaration: return "using declarations require the PowerShell AST oracle";
    case Rejection::EmptyCommandOrWord: return "empty lowered command or word";
  }
  return "unknown PowerShell rejection";
}

// Only these three reasons carry a detail: the grammar version mismatch, the node kind, or the
// refused character.
std::string PowershellLoweringError::text() const {
  switch (reason) {
    case Rejection::LoadGrammar:
    case Rejection::UnrecognizedNamedNode:
    case Rejection::DynamicBareCharacter:
      return fmt::format("{}: {}", message(reason), detail);
    default:
      return std::string(message(reason));
  }
}

// Records the first '=' of the word from start to end under four conditions: the word starts with
// "--", holds no whitespace or kInlineEqualsForbidden character, has at least one name character
// before the '=', and has something after it. For "--out=f" at start 10, the '=' is word index 5,
// so 15 is recorded. "--=x" and "--out=" record nothing.
void push_inline_parameter_equals(std::vector<std::size_t>& positions, std::string_view script,
                                  std::size_t start, std::size_t end) {
  if (start > end || end > script.size()) return;
  const std::string_view word = script.substr(start, end - start);
  if (!word.starts_with("--")) return;
  for (std::size_t i = 0; i < word.size();) {
    const CodePoint cp = decode_at(word, i);
    if (is_unicode_whitespace(cp.value) || contains_char(kInlineEqualsForbidden, cp.value)) return;
    i += cp.length;
  }
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals < 3 || equals + 1 == word.size()) return;
  positions.push_back(start + equals);
}

// Depth-first over named nodes, root included; anonymous tokens are not checked. Returns the kind
// of the first disallowed node the walk meets.
std::optional<std::string> first_unrecognized_named_kind(TSNode root) {
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    const std::string_view kind = ts_node_type(node);
    if (std::ranges::find(kAllowedNamedKinds, kind) == kAllowedNamedKinds.end()) {
      return std::string(kind);
    }
    for (TSNode child : named_children(node)) stack.push_back(child);
  }
  return std::nullopt;
}

// Children are pushed in reverse so they pop left to right, which yields commands in source order,
// as source_is_covered_by_commands needs. A command's own subtree is not searched.
std::vector<TSNode> collect_command_nodes(TSNode root) {
  std::vector<TSNode> commands;
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    if (std::string_view(ts_node_type(node)) == "command") {
      commands.push_back(node);
      continue;
    }
    const std::vector<TSNode> children = named_children(node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return commands;
}

std::expected<PowershellCommand, PowershellLoweringError> lex_powershell_command(
    std::string_view command_text) {
  return CommandLexer(command_text).run();
}

// Walks the original script and jumps over each command range when i reaches its exact start, so
// ranges must be in ascending order. Outside ranges it allows whitespace, comments at the start or
// after whitespace or ';', balanced parentheses, ';', and '|', '||' or '&&' right after a command.
// Such an operator sets pending until the next command. "a | b" passes, while "a |" ends with
// pending set and is refused.
bool source_is_covered_by_commands(std::string_view script, std::span<const CommandRange> ranges) {
  int depth = 0;
  bool pending = false;
  bool after_command = false;
  std::size_t next_range = 0;
  const auto at_comment_boundary = [&](std::size_t i) {
    if (i == 0) return true;
    const char32_t prev = decode_before(script, i);
    return is_unicode_whitespace(prev) || prev == ';';
  };
  std::size_t i = 0;
  while (i < script.size()) {
    if (next_range < ranges.size() && i == ranges[next_range].start) {
      // A range that ends before it starts would walk backwards forever.
      i = std::max(ranges[next_range].end, i + 1);
      ++next_range;
      pending = false;
      after_command = true;
      continue;
    }
    const CodePoint cp = decode_at(script, i);
    const char32_t c = cp.value;
    const char32_t next = i + cp.length < script.size() ? script[i + cp.length] : 0;
    // A newline ends the command, so a pipe or && at the start of the next line is refused.
    if (c == '\n' || c == '\r') {
      after_command = false;
      i += cp.length;
    } else if (is_unicode_whitespace(c)) {
      i += cp.length;
    } else if (c == '<' && next == '#') {
      if (pending || !at_comment_boundary(i)) return false;
      const std::size_t close = script.find("#>", i + 2);
      if (close == std::string_view::npos) return false;
      i = close + 2;
    } else if (c == '#') {
      if (pending || !at_comment_boundary(i)) return false;
      const std::size_t eol = script.find_first_of("\r\n", i);
      i = eol == std::string_view::npos ? script.size() : eol;
    } else if (c == '(' && !after_command) {
      ++depth;
      ++i;
    } else if (c == ')' && depth > 0 && !pending) {
      --depth;
      ++i;
    } else if (c == ';') {
      if (pending) return false;
      after_command = false;
      ++i;
    } else if (c == '|' && after_command) {
      i += next == '|' ? 2 : 1;
      pending = true;
      after_command = false;
    } else if (c == '&' && next == '&' && after_command) {
      i += 2;
      pending = true;
      after_command = false;
    } else {
      return false;
    }
  }
  // The script is refused if parentheses are unbalanced, an operator dangles, or a range's start
  // was never reached, for example one skipped inside a comment.
  return depth == 0 && !pending && next_range == ranges.size();
}

std::expected<std::vector<PowershellCommand>, PowershellLoweringError> lower_with_tree_sitter(
    std::string_view script) {
  // Checked on the raw script before anything else, since these characters would change how quotes
  // and dashes read.
  for (std::string_view alias : kUnicodeSyntaxAliases) {
    if (script.find(alias) != std::string_view::npos) return reject(Rejection::UnicodeSyntaxAlias);
  }

  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  const TSLanguage* language = tree_sitter_powershell();
  // The detail reports the grammar's language version against the range the runtime accepts.
  if (!ts_parser_set_language(parser.get(), language)) {
    return reject(Rejection::LoadGrammar,
                  fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}",
                              ts_language_version(language),
                              TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                              TREE_SITTER_LANGUAGE_VERSION));
  }

  const std::string masked = mask_inline_parameter_equals(script);
  if (!text::is_valid_utf8(masked)) return reject(Rejection::MaskedSourceNotUtf8);

  // The runtime takes a 32-bit length; a longer text would be parsed only in part.
  if (masked.size() > UINT32_MAX) return reject(Rejection::NoTree);
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
      parser.get(), nullptr, masked.data(), static_cast<uint32_t>(masked.size())));
  if (!tree) return reject(Rejection::NoTree);
  const TSNode root = ts_tree_root_node(tree.get());
  // ts_node_has_error covers both ERROR and missing nodes anywhere below the root.
  if (ts_node_has_error(root)) return reject(Rejection::TreeHasErrors);

  // Comment text is read from the original script through the node offsets.
  if (has_requires_directive(root, script)) return reject(Rejection::RequiresDirective);
  if (auto kind = first_unrecognized_named_kind(root)) {
    return reject(Rejection::UnrecognizedNamedNode, std::move(*kind));
  }

  const std::vector<TSNode> nodes = collect_command_nodes(root);
  if (nodes.empty()) return reject(Rejection::NoCommandNodes);

  std::vector<PowershellCommand> commands;
  std::vector<CommandRange> ranges;
  for (TSNode node : nodes) {
    // The original text is lexed, so masked '=' bytes are restored.
    const std::string_view source = node_text(node, script);
    if (!text::is_valid_utf8(source)) return reject(Rejection::CommandSourceNotUtf8);
    // Ranges are recorded in node order, which is source order.
    ranges.push_back({ts_node_start_byte(node), ts_node_end_byte(node)});
    // Trimmed so the lexer starts at a word. A command that lexes to no words is refused just
    // below.
    auto words = lex_powershell_command(text::trim(source));
    if (!words) return std::unexpected(std::move(words.error()));
    if (words->empty()) return reject(Rejection::CommandWithoutWords);
    commands.push_back(std::move(*words));
  }

  if (!source_is_covered_by_commands(script, ranges)) {
    return reject(Rejection::SourceOutsideCommands);
  }
  for (const PowershellCommand& command : commands) {
    // The first word is compared lowercased, so Using and USING are refused too.
    if (ascii_lower(command.front()) == "using") return reject(Rejection::UsingDeclaration);
  }
  for (const PowershellCommand& command : commands) {
    if (command.empty() || std::ranges::any_of(command, &std::string::empty)) {
      return reject(Rejection::EmptyCommandOrWord);
    }
  }
  return commands;
}

// Drops the rejection reason, so callers learn only whether lowering succeeded.
std::optional<std::vector<PowershellCommand>> try_parse_powershell_commands(std::string_view script) {
  auto commands = lower_with_tree_sitter(script);
  if (!commands) return std::nullopt;
  return std::move(*commands);
}

}  // namespace sarvik::shell_command
