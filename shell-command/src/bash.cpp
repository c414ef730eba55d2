/*
 * Parses bash scripts with the bundled tree-sitter grammar and reduces them to lists of commands
 * made of literal words. try_parse_shell produces a BashTree and keeps a per-thread copy of the
 * last small parse together with its id. try_parse_word_only_commands_sequence walks that tree,
 * refusing the whole script at the first node outside the plain subset, and caches its answer
 * against the same parse. parse_shell_lc_literal_commands instead takes every command anywhere in
 * the script and keeps only the words it can read literally. Node kinds come from a lazily built,
 * process-wide table indexed by grammar symbol. The script passed alongside a tree must be the
 * text it was parsed from, since all node text is sliced from it by byte offset.
 */
#include "sarvik/shell_command/bash.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include <sarvik/grammars/grammars.h>

#include "sarvik/shell_command/shell_detect.h"
#include "sarvik/text/utf8.h"

namespace sarvik::shell_command {
namespace {

// Lets a unique_ptr free the parser on every return path, including the early return when the
// grammar is refused.
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// The node kinds the front end tells apart; every other named kind refuses a plain script.
enum class Kind : uint8_t {
  // Stands for anonymous nodes and for every named kind not listed below; named_node_allowed
  // refuses it.
  Other,
  Program,
  List,
  Pipeline,
  Command,
  CommandName,
  Word,
  Number,
  String,
  StringContent,
  RawString,
  Concatenation,
};

// Kinds by grammar symbol, worked out once from the symbol names: comparing names per node
// costs more than the rest of the walk.
struct SymbolTable {
  // Indexed by TSSymbol; sized to the grammar's symbol count so lookups are a bounds check and one
  // load.
  std::vector<Kind> named;
  std::vector<bool> plain_token;  // anonymous tokens allowed between plain commands

  // A name can appear on several symbols, for example through aliases; each of them gets the same
  // Kind, because every symbol is compared against the whole list.
  SymbolTable() {
    const TSLanguage* language = tree_sitter_bash();
    const uint32_t count = ts_language_symbol_count(language);
    named.assign(count, Kind::Other);
    plain_token.assign(count, false);
    const std::pair<std::string_view, Kind> kinds[] = {
        {"program", Kind::Program},        {"list", Kind::List},
        {"pipeline", Kind::Pipeline},      {"command", Kind::Command},
        {"command_name", Kind::CommandName}, {"word", Kind::Word},
        {"number", Kind::Number},          {"string", Kind::String},
        {"string_content", Kind::StringContent}, {"raw_string", Kind::RawString},
        {"concatenation", Kind::Concatenation},
    };
    for (uint32_t symbol = 0; symbol < count; ++symbol) {
      const char* raw = ts_language_symbol_name(language, static_cast<TSSymbol>(symbol));
      if (raw == nullptr) continue;
      const std::string_view name = raw;
      for (const auto& [kind_name, kind] : kinds) {
        if (name == kind_name) named[symbol] = kind;
      }
      // An empty name also counts as blank, since all_of over no characters is true.
      const bool blank = std::all_of(name.begin(), name.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
      });
      // Quote tokens are admitted because the walk descends into string and raw_string nodes,
      // whose delimiters are anonymous children.
      plain_token[symbol] = blank || name == "&&" || name == "||" || name == ";" || name == "|" ||
                            name == "\"" || name == "'";
    }
  }
};

const SymbolTable& symbols() {
  // Built on first use; C++ guarantees one thread-safe initialisation of a function-local static.
  static const SymbolTable table;
  return table;
}

// The kind of a named node; Other for anonymous nodes and kinds the front end ignores.
Kind kind_of(TSNode node) {
  if (!ts_node_is_named(node)) return Kind::Other;
  const TSSymbol symbol = ts_node_symbol(node);
  const auto& named = symbols().named;
  return symbol < named.size() ? named[symbol] : Kind::Other;
}

// Does not check is_named itself; plain_commands only calls it for anonymous nodes.
bool plain_token_allowed(TSNode node) {
  const TSSymbol symbol = ts_node_symbol(node);
  const auto& tokens = symbols().plain_token;
  return symbol < tokens.size() && tokens[symbol];
}

// Children of a node in order, through a cursor: indexing children one by one rescans
// from the first child every time.
class ChildWalker {
 public:
  // The cursor is reset for each request, so one walker serves any node of the same tree.
  explicit ChildWalker(TSNode start) : cursor_(ts_tree_cursor_new(start)) {}
  ~ChildWalker() { ts_tree_cursor_delete(&cursor_); }
  ChildWalker(const ChildWalker&) = delete;
  ChildWalker& operator=(const ChildWalker&) = delete;

  // Replaces `out` by the named children of `node`.
  void named_children(TSNode node, std::vector<TSNode>& out) {
    // Clearing rather than reallocating lets callers reuse one vector across many commands.
    out.clear();
    ts_tree_cursor_reset(&cursor_, node);
    if (!ts_tree_cursor_goto_first_child(&cursor_)) return;
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor_);
      if (ts_node_is_named(child)) out.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor_));
  }

 private:
  TSTreeCursor cursor_;
};

std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  ChildWalker(node).named_children(node, out);
  return out;
}

// Visits every node below and including `root` once with one cursor, no recursion:
// `enter` before a node's children (false stops the walk), `leave` after them. `descend`
// says whether to go into a node's children. Returns false when stopped.
template <class Enter, class Leave, class Descend>
bool walk_tree(TSNode root, Enter enter, Leave leave, Descend descend) {
  // Example: a root with leaf children A and B gives enter(root), enter(A), leave(A), enter(B),
  // leave(B), leave(root). If enter returns false, leave is not called for the ancestors still
  // open.
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  bool completed = true;
  while (true) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    if (!enter(node)) {
      completed = false;
      break;
    }
    // When descend says no, or the node has no children, the node is finished at once.
    if (descend(node) && ts_tree_cursor_goto_first_child(&cursor)) continue;
    leave(node);
    bool moved = false;
    // Climbs until a sibling exists. goto_parent fails at the node the cursor started on, so the
    // walk never leaves `root`'s subtree.
    while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor)) && ts_tree_cursor_goto_parent(&cursor)) {
      leave(ts_tree_cursor_current_node(&cursor));
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return completed;
}

std::optional<std::string_view> node_text(TSNode node, std::string_view script) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  // Offsets past the end of `script` mean it is not the parsed text. Invalid UTF-8 is refused as
  // well.
  if (start > end || end > script.size()) return std::nullopt;
  std::string_view text = script.substr(start, end - start);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<TSNode> first_named_child(TSNode node) {
  if (ts_node_named_child_count(node) == 0) return std::nullopt;
  return ts_node_named_child(node, 0);
}

// Words and numbers must pass the literal check. Any other listed kind is let through here, and
// its own children are judged as the walk reaches them.
bool named_node_allowed(TSNode node, std::string_view script) {
  switch (kind_of(node)) {
    case Kind::Word:
    case Kind::Number:
      return is_literal_word_or_number(node, script);
    case Kind::Other:
      return false;
    default:
      return true;
  }
}

// One part of a concatenation in a plain command.
std::optional<std::string> plain_part(TSNode part, std::string_view script) {
  // The text of a word is used as written. This is only sound because the walk in plain_commands
  // has already refused words containing backslashes or expansions.
  switch (kind_of(part)) {
    case Kind::Word:
    case Kind::Number: {
      auto text = node_text(part, script);
      if (!text) return std::nullopt;
      return std::string(*text);
    }
    case Kind::String:
      return parse_double_quoted_string(part, script);
    case Kind::RawString:
      return parse_raw_string(part, script);
    default:
      return std::nullopt;
  }
}

// Every named child must yield a word. A child of any other kind, such as a redirect or an
// assignment, leaves `word` empty and refuses the whole command. Example: a concatenation of "a"
// and 'b' gives the single word ab.
std::optional<Command> plain_command_words(TSNode command, std::string_view script, ChildWalker& walker) {
  std::vector<TSNode> children;
  std::vector<TSNode> parts;
  walker.named_children(command, children);
  Command words;
  for (TSNode child : children) {
    std::optional<std::string> word;
    switch (kind_of(child)) {
      case Kind::CommandName: {
        auto name = first_named_child(child);
        // A quoted or otherwise non-bare program name refuses the command.
        if (!name || kind_of(*name) != Kind::Word) return std::nullopt;
        auto text = node_text(*name, script);
        // If the text cannot be read, `word` stays empty and the check below refuses.
        if (text) word = std::string(*text);
        break;
      }
      case Kind::Word:
      case Kind::Number:
      case Kind::String:
      case Kind::RawString:
        word = plain_part(child, script);
        break;
      case Kind::Concatenation: {
        walker.named_children(child, parts);
        std::string joined;
        for (TSNode part : parts) {
          auto text = plain_part(part, script);
          if (!text) return std::nullopt;
          joined += *text;
        }
        // A concatenation whose parts are all empty, such as ''"", yields no word and refuses.
        if (!joined.empty()) word = std::move(joined);
        break;
      }
      default:
        break;
    }
    if (!word) return std::nullopt;
    words.push_back(std::move(*word));
  }
  return words;
}

// Unlike plain_command_words, only the program name must be literal. Arguments that are not
// literal (a $x, for instance) are silently dropped, and children before the command name are
// ignored.
std::optional<Command> literal_command_words(TSNode command, std::string_view script,
                                             ChildWalker& walker) {
  std::vector<TSNode> children;
  walker.named_children(command, children);
  auto name = std::find_if(children.begin(), children.end(),
                           [](TSNode n) { return kind_of(n) == Kind::CommandName; });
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
  switch (kind_of(node)) {
    case Kind::Word:
    case Kind::Number:
      if (!is_literal_word_or_number(node, script)) return std::nullopt;
      // is_literal_word_or_number has already confirmed that node_text succeeds, so the
      // dereference holds a value.
      return std::string(*node_text(node, script));
    case Kind::String:
      return parse_double_quoted_string(node, script);
    case Kind::RawString:
      return parse_raw_string(node, script);
    case Kind::Concatenation:
      break;
    default:
      return std::nullopt;
  }
  const std::vector<TSNode> parts = named_children(node);
  // An empty concatenation, or one joining to an empty string, gives no word.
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

std::optional<std::vector<Command>> plain_commands(TSNode root, std::string_view script) {
  // Any syntax error anywhere refuses the whole script.
  if (ts_node_has_error(root)) return std::nullopt;

  std::vector<TSNode> commands;
  // enter returns false at the first anonymous token or named node outside the subset, which stops
  // the walk and refuses the script.
  const bool plain = walk_tree(
      root,
      [&](TSNode node) {
        if (!ts_node_is_named(node)) return plain_token_allowed(node);
        if (!named_node_allowed(node, script)) return false;
        if (kind_of(node) == Kind::Command) commands.push_back(node);
        return true;
      },
      [](TSNode) {}, [](TSNode) { return true; });
  if (!plain) return std::nullopt;

  // Orders commands by start byte so the output follows source order; the stable sort keeps walk
  // order for nodes sharing a start byte.
  std::stable_sort(commands.begin(), commands.end(), [](TSNode a, TSNode b) {
    return ts_node_start_byte(a) < ts_node_start_byte(b);
  });
  // One walker is reused for every command, since all of them belong to the same tree.
  ChildWalker walker(root);
  std::vector<Command> out;
  out.reserve(commands.size());
  for (TSNode command : commands) {
    auto words = plain_command_words(command, script, walker);
    if (!words) return std::nullopt;
    out.push_back(std::move(*words));
  }
  return out;
}

// One admission reads the same script up to three times (plain split, dangerous check,
// summary). Each thread keeps its last small parse, and the plain reading of it, so the
// repeats cost a copy. Results are the same as from a fresh parse.
constexpr size_t kCachedScriptLimit = 64 * 1024;

// Starts at 1, so a BashTree carrying id 0 (uncached) can never match a remembered parse.
std::atomic<uint64_t> next_parse_id{1};

struct LastParse {
  std::string script;
  TSTree* tree = nullptr;
  uint64_t id = 0;
  // Outer empty means not computed yet; an inner nullopt is a remembered refusal.
  std::optional<std::optional<std::vector<Command>>> plain;  // outer: not yet computed

  // Takes ownership of `parsed` and frees the previous tree; clearing `plain` stops the old
  // script's answer from applying to the new one.
  void remember(std::string_view text, TSTree* parsed) {
    if (tree != nullptr) ts_tree_delete(tree);
    tree = parsed;
    id = next_parse_id.fetch_add(1, std::memory_order_relaxed);
    script.assign(text);
    plain.reset();
  }
  bool holds(const BashTree& parsed, std::string_view text) const {
    // Both checks are needed: the id proves the tree came from this parse, and the text comparison
    // proves the caller passed the same script.
    return tree != nullptr && parsed.parse_id() == id && script == text;
  }
  ~LastParse() {
    if (tree != nullptr) ts_tree_delete(tree);
  }
};

LastParse& last_parse() {
  // Per thread, so the cache needs no locking.
  thread_local LastParse last;
  return last;
}

}  // namespace

std::string_view message(BashError e) {
  switch (e) {
    case BashError::GrammarRefused:
      return "load bash grammar: the tree-sitter runtime refused the grammar version";
  }
  return "";
}

std::expected<void, BashError> check_grammar(const TSLanguage* language) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  // The runtime rejects a grammar whose ABI version it does not support.
  if (!ts_parser_set_language(parser.get(), language)) return std::unexpected(BashError::GrammarRefused);
  return {};
}

std::expected<void, BashError> check_bash_grammar() { return check_grammar(tree_sitter_bash()); }

std::optional<std::pair<std::string_view, std::string_view>> extract_bash_command(
    std::span<const std::string> argv) {
  // Exactly three elements: "bash -c script arg0" is refused.
  if (argv.size() != 3) return std::nullopt;
  if (argv[1] != "-c" && argv[1] != "-lc") return std::nullopt;
  auto shell = detect_shell_type(argv[0]);
  if (shell != ShellKind::Zsh && shell != ShellKind::Bash && shell != ShellKind::Sh) return std::nullopt;
  return std::pair{std::string_view(argv[0]), std::string_view(argv[2])};
}

std::optional<BashTree> try_parse_shell(std::string_view script) {
  // The tree-sitter API takes the length as uint32_t.
  if (script.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  LastParse& last = last_parse();
  // A cache hit returns a copy of the remembered tree, under the remembered id.
  if (last.tree != nullptr && last.script == script) return BashTree(ts_tree_copy(last.tree), last.id);

  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), tree_sitter_bash())) return std::nullopt;
  TSTree* tree = ts_parser_parse_string(parser.get(), nullptr, script.data(),
                                        static_cast<uint32_t>(script.size()));
  if (tree == nullptr) return std::nullopt;
  // Large scripts are returned with id 0 and are not remembered; the earlier cache entry stays in
  // place.
  if (script.size() > kCachedScriptLimit) return BashTree(tree);
  // The cache keeps its own copy, while the caller receives sole ownership of `tree`.
  last.remember(script, ts_tree_copy(tree));
  return BashTree(tree, last.id);
}

std::optional<std::vector<Command>> try_parse_word_only_commands_sequence(const BashTree& tree,
                                                                          std::string_view script) {
  LastParse& last = last_parse();
  const bool cached = last.holds(tree, script);
  // On a hit, both a cached command list and a cached refusal are returned without walking the
  // tree.
  if (cached && last.plain) return *last.plain;
  auto commands = plain_commands(tree.root(), script);
  // Stores the result, a refusal included, but only for the remembered parse.
  if (cached) last.plain = commands;
  return commands;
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

  // Commands come out as a stack walk over named nodes takes them: a node before the
  // commands inside it, later siblings first. That is the reverse of visiting children
  // left to right and taking each command after everything inside it.
  std::vector<TSNode> commands;
  // enter never stops the walk, so its result is ignored. Only named nodes are descended into, and
  // commands are collected in leave order. Example: "a; b" is collected as a, b, and after the
  // reverse below it yields b's words before a's.
  walk_tree(
      root, [](TSNode) { return true; },
      [&](TSNode node) {
        if (kind_of(node) == Kind::Command) commands.push_back(node);
      },
      [](TSNode node) { return ts_node_is_named(node); });
  std::reverse(commands.begin(), commands.end());

  ChildWalker walker(root);
  std::vector<Command> out;
  for (TSNode command : commands) {
    // A command whose name is not a literal word is dropped, not refused.
    if (auto words = literal_command_words(command, script, walker)) out.push_back(std::move(*words));
  }
  return out;
}

bool is_literal_word_or_number(TSNode node, std::string_view script) {
  const Kind kind = kind_of(node);
  if (kind != Kind::Word && kind != Kind::Number) return false;
  // A word with named children, such as an expansion embedded in it, is not literal.
  if (ts_node_named_child_count(node) != 0) return false;
  auto text = node_text(node, script);
  if (!text) return false;
  if (text->starts_with('=')) return false;
  // Glob, brace, tilde, escape, comment and expansion characters refuse the word: "*.txt" is
  // refused, "file.txt" is accepted.
  return text->find_first_of("{}*?[]\\^~`#$") == std::string_view::npos;
}

std::optional<std::string> parse_double_quoted_string(TSNode node, std::string_view script) {
  if (kind_of(node) != Kind::String) return std::nullopt;
  // A variable or command substitution inside the quotes appears as a child of another kind and
  // refuses the string.
  for (TSNode child : named_children(node)) {
    if (kind_of(child) != Kind::StringContent) return std::nullopt;
  }
  auto text = node_text(node, script);
  if (!text || text->size() < 2 || text->front() != '"' || text->back() != '"') return std::nullopt;
  const std::string_view inner = text->substr(1, text->size() - 2);
  // Refuses the escapes that bash rewrites inside double quotes. Other backslash pairs, such as
  // \n, are kept as two characters, just as bash keeps them.
  for (size_t i = 0; i + 1 < inner.size(); ++i) {
    if (inner[i] != '\\') continue;
    const char next = inner[i + 1];
    if (next == '\n' || next == '"' || next == '$' || next == '\\' || next == '`') return std::nullopt;
  }
  return std::string(inner);
}

std::optional<std::string> parse_raw_string(TSNode node, std::string_view script) {
  if (kind_of(node) != Kind::RawString) return std::nullopt;
  auto text = node_text(node, script);
  if (!text || text->size() < 2 || text->front() != '\'' || text->back() != '\'') return std::nullopt;
  // Bash single quotes have no escapes, so the contents between the quotes are taken verbatim.
  return std::string(text->substr(1, text->size() - 2));
}

std::optional<std::string> parse_literal_shell_word(TSNode node, std::string_view script) {
  // Starts the nesting count at 0, so up to 16 concatenations deep are read.
  return literal_word(node, script, 0);
}

}  // namespace sarvik::shell_command
