#include "sarvik/shell_command/bash.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <sarvik/grammars/grammars.h>

#include "sarvik/shell_command/shell_detect.h"
#include "sarvik/text/utf8.h"

namespace sarvik::shell_command {
namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// Children of a node in order, through a cursor: indexing children one by one rescans
// from the first child every time.
class ChildWalker {
 public:
  explicit ChildWalker(TSNode start) : cursor_(ts_tree_cursor_new(start)) {}
  ~ChildWalker() { ts_tree_cursor_delete(&cursor_); }
  ChildWalker(const ChildWalker&) = delete;
  ChildWalker& operator=(const ChildWalker&) = delete;

  // Replaces `out` by the children of `node` (only the named ones when asked).
  void children(TSNode node, bool named_only, std::vector<TSNode>& out) {
    out.clear();
    ts_tree_cursor_reset(&cursor_, node);
    if (!ts_tree_cursor_goto_first_child(&cursor_)) return;
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor_);
      if (!named_only || ts_node_is_named(child)) out.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor_));
  }

 private:
  TSTreeCursor cursor_;
};

std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  ChildWalker(node).children(node, true, out);
  return out;
}

std::optional<std::string_view> node_text(TSNode node, std::string_view script) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  if (start > end || end > script.size()) return std::nullopt;
  std::string_view text = script.substr(start, end - start);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool kind_is(TSNode node, std::string_view kind) { return ts_node_type(node) == kind; }

std::optional<TSNode> first_named_child(TSNode node) {
  if (ts_node_named_child_count(node) == 0) return std::nullopt;
  return ts_node_named_child(node, 0);
}

bool is_blank_token(std::string_view kind) {
  return std::all_of(kind.begin(), kind.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

bool named_node_allowed(TSNode node, std::string_view script) {
  const std::string_view kind = ts_node_type(node);
  if (kind == "word" || kind == "number") return is_literal_word_or_number(node, script);
  return kind == "program" || kind == "list" || kind == "pipeline" || kind == "command" ||
         kind == "command_name" || kind == "string" || kind == "string_content" ||
         kind == "raw_string" || kind == "concatenation";
}

bool anonymous_node_allowed(TSNode node) {
  const std::string_view kind = ts_node_type(node);
  return kind == "&&" || kind == "||" || kind == ";" || kind == "|" || kind == "\"" || kind == "'" ||
         is_blank_token(kind);
}

// One part of a concatenation in a plain command.
std::optional<std::string> plain_part(TSNode part, std::string_view script) {
  const std::string_view kind = ts_node_type(part);
  if (kind == "word" || kind == "number") {
    auto text = node_text(part, script);
    if (!text) return std::nullopt;
    return std::string(*text);
  }
  if (kind == "string") return parse_double_quoted_string(part, script);
  if (kind == "raw_string") return parse_raw_string(part, script);
  return std::nullopt;
}

std::optional<Command> plain_command_words(TSNode command, std::string_view script, ChildWalker& walker) {
  std::vector<TSNode> children;
  std::vector<TSNode> parts;
  walker.children(command, true, children);
  Command words;
  for (TSNode child : children) {
    const std::string_view kind = ts_node_type(child);
    std::optional<std::string> word;
    if (kind == "command_name") {
      auto name = first_named_child(child);
      if (!name || !kind_is(*name, "word")) return std::nullopt;
      auto text = node_text(*name, script);
      if (text) word = std::string(*text);
    } else if (kind == "word" || kind == "number" || kind == "string" || kind == "raw_string") {
      word = plain_part(child, script);
    } else if (kind == "concatenation") {
      walker.children(child, true, parts);
      std::string joined;
      for (TSNode part : parts) {
        auto text = plain_part(part, script);
        if (!text) return std::nullopt;
        joined += *text;
      }
      if (!joined.empty()) word = std::move(joined);
    }
    if (!word) return std::nullopt;
    words.push_back(std::move(*word));
  }
  return words;
}

std::optional<Command> literal_command_words(TSNode command, std::string_view script,
                                             ChildWalker& walker) {
  std::vector<TSNode> children;
  walker.children(command, true, children);
  auto name = std::find_if(children.begin(), children.end(),
                           [](TSNode n) { return kind_is(n, "command_name"); });
  if (name == children.end()) return std::nullopt;
  auto program_node = first_named_child(*name);
  if (!program_node) return std::nullopt;
  auto program = parse_literal_shell_word(*program_node, script);
  if (!program) return std::nullopt;
  Command words{std::move(*program)};
  for (auto it = name + 1; it != children.end(); ++it) {
    if (auto word = parse_literal_shell_word(*it, script)) words.push_back(std::move(*word));
  }
  return words;
}

std::optional<std::string> literal_word(TSNode node, std::string_view script, int depth) {
  // The grammar never nests concatenations; the bound keeps a hostile tree off the stack.
  if (depth > 16) return std::nullopt;
  const std::string_view kind = ts_node_type(node);
  if (kind == "word" || kind == "number") {
    if (!is_literal_word_or_number(node, script)) return std::nullopt;
    return std::string(*node_text(node, script));
  }
  if (kind == "string") return parse_double_quoted_string(node, script);
  if (kind == "raw_string") return parse_raw_string(node, script);
  if (kind != "concatenation") return std::nullopt;
  const std::vector<TSNode> parts = named_children(node);
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (TSNode part_node : parts) {
    auto part = literal_word(part_node, script, depth + 1);
    if (!part) return std::nullopt;
    joined += *part;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

std::string_view message(BashError e) {
  switch (e) {
    case BashError::GrammarRefused:
      return "load bash grammar: the tree-sitter runtime refused the grammar version";
  }
  return "";
}

std::expected<void, BashError> check_bash_grammar() {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), tree_sitter_bash())) {
    return std::unexpected(BashError::GrammarRefused);
  }
  return {};
}

std::optional<std::pair<std::string_view, std::string_view>> extract_bash_command(
    std::span<const std::string> argv) {
  if (argv.size() != 3) return std::nullopt;
  if (argv[1] != "-c" && argv[1] != "-lc") return std::nullopt;
  auto shell = detect_shell_type(argv[0]);
  if (shell != ShellKind::Zsh && shell != ShellKind::Bash && shell != ShellKind::Sh) return std::nullopt;
  return std::pair{std::string_view(argv[0]), std::string_view(argv[2])};
}

std::optional<BashTree> try_parse_shell(std::string_view script) {
  if (script.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), tree_sitter_bash())) return std::nullopt;
  TSTree* tree = ts_parser_parse_string(parser.get(), nullptr, script.data(),
                                        static_cast<uint32_t>(script.size()));
  if (tree == nullptr) return std::nullopt;
  return BashTree(tree);
}

std::optional<std::vector<Command>> try_parse_word_only_commands_sequence(const BashTree& tree,
                                                                          std::string_view script) {
  const TSNode root = tree.root();
  if (ts_node_has_error(root)) return std::nullopt;

  ChildWalker walker(root);
  std::vector<TSNode> stack{root};
  std::vector<TSNode> children;
  std::vector<TSNode> commands;
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    if (ts_node_is_named(node)) {
      if (!named_node_allowed(node, script)) return std::nullopt;
      if (kind_is(node, "command")) commands.push_back(node);
    } else if (!anonymous_node_allowed(node)) {
      return std::nullopt;
    }
    walker.children(node, false, children);
    stack.insert(stack.end(), children.begin(), children.end());
  }

  std::stable_sort(commands.begin(), commands.end(), [](TSNode a, TSNode b) {
    return ts_node_start_byte(a) < ts_node_start_byte(b);
  });
  std::vector<Command> out;
  out.reserve(commands.size());
  for (TSNode command : commands) {
    auto words = plain_command_words(command, script, walker);
    if (!words) return std::nullopt;
    out.push_back(std::move(*words));
  }
  return out;
}

std::optional<std::vector<Command>> parse_shell_lc_plain_commands(std::span<const std::string> argv) {
  auto invocation = extract_bash_command(argv);
  if (!invocation) return std::nullopt;
  auto tree = try_parse_shell(invocation->second);
  if (!tree) return std::nullopt;
  return try_parse_word_only_commands_sequence(*tree, invocation->second);
}

std::optional<std::vector<Command>> parse_shell_lc_literal_commands(std::span<const std::string> argv) {
  auto invocation = extract_bash_command(argv);
  if (!invocation) return std::nullopt;
  const std::string_view script = invocation->second;
  auto tree = try_parse_shell(script);
  if (!tree) return std::nullopt;
  const TSNode root = tree->root();
  if (ts_node_has_error(root)) return std::nullopt;

  ChildWalker walker(root);
  std::vector<Command> out;
  std::vector<TSNode> stack{root};
  std::vector<TSNode> children;
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    if (kind_is(node, "command")) {
      if (auto words = literal_command_words(node, script, walker)) out.push_back(std::move(*words));
    }
    walker.children(node, true, children);
    stack.insert(stack.end(), children.begin(), children.end());
  }
  return out;
}

bool is_literal_word_or_number(TSNode node, std::string_view script) {
  if (!kind_is(node, "word") && !kind_is(node, "number")) return false;
  if (ts_node_named_child_count(node) != 0) return false;
  auto text = node_text(node, script);
  if (!text) return false;
  if (text->starts_with('=')) return false;
  return text->find_first_of("{}*?[]\\^~`#$") == std::string_view::npos;
}

std::optional<std::string> parse_double_quoted_string(TSNode node, std::string_view script) {
  if (!kind_is(node, "string")) return std::nullopt;
  for (TSNode child : named_children(node)) {
    if (!kind_is(child, "string_content")) return std::nullopt;
  }
  auto text = node_text(node, script);
  if (!text || text->size() < 2 || text->front() != '"' || text->back() != '"') return std::nullopt;
  const std::string_view inner = text->substr(1, text->size() - 2);
  for (size_t i = 0; i + 1 < inner.size(); ++i) {
    if (inner[i] != '\\') continue;
    const char next = inner[i + 1];
    if (next == '\n' || next == '"' || next == '$' || next == '\\' || next == '`') return std::nullopt;
  }
  return std::string(inner);
}

std::optional<std::string> parse_raw_string(TSNode node, std::string_view script) {
  if (!kind_is(node, "raw_string")) return std::nullopt;
  auto text = node_text(node, script);
  if (!text || text->size() < 2 || text->front() != '\'' || text->back() != '\'') return std::nullopt;
  return std::string(text->substr(1, text->size() - 2));
}

std::optional<std::string> parse_literal_shell_word(TSNode node, std::string_view script) {
  return literal_word(node, script, 0);
}

}  // namespace sarvik::shell_command
