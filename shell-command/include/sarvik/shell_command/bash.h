#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

namespace sarvik::shell_command {

using Command = std::vector<std::string>;

enum class BashError { GrammarRefused };
std::string_view message(BashError e);

// Proves the runtime accepts the bundled bash grammar. Call once at start-up: while it fails,
// every parse below gives none.
std::expected<void, BashError> check_bash_grammar();
// The same check for any grammar.
std::expected<void, BashError> check_grammar(const TSLanguage* language);

// A parsed script. The tree's byte offsets point into the text it was parsed from.
class BashTree {
 public:
  // `parse_id` tells parses of the same text apart from unrelated trees (0: none).
  explicit BashTree(TSTree* tree, uint64_t parse_id = 0) : tree_(tree), parse_id_(parse_id) {}
  TSNode root() const { return ts_tree_root_node(tree_.get()); }
  uint64_t parse_id() const { return parse_id_; }

 private:
  struct Deleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
  };
  std::unique_ptr<TSTree, Deleter> tree_;
  uint64_t parse_id_;
};

// (shell, script) for an argument vector "zsh|bash|sh", "-c"|"-lc", script (exactly three
// elements). Both views point into `argv`.
std::optional<std::pair<std::string_view, std::string_view>> extract_bash_command(
    std::span<const std::string> argv);

std::optional<BashTree> try_parse_shell(std::string_view script);

// The commands of a script made only of literal words joined by "&&", "||", ";", "|" and line
// breaks; none for any other construct. `script` must be the text `tree` was parsed from.
std::optional<std::vector<Command>> try_parse_word_only_commands_sequence(const BashTree& tree,
                                                                          std::string_view script);

// The plain commands of a "-c"/"-lc" shell invocation, or none.
std::optional<std::vector<Command>> parse_shell_lc_plain_commands(std::span<const std::string> argv);

// Every command found anywhere in the invocation's script, with its literal words only.
std::optional<std::vector<Command>> parse_shell_lc_literal_commands(std::span<const std::string> argv);

bool is_literal_word_or_number(TSNode node, std::string_view script);
std::optional<std::string> parse_double_quoted_string(TSNode node, std::string_view script);
std::optional<std::string> parse_raw_string(TSNode node, std::string_view script);
std::optional<std::string> parse_literal_shell_word(TSNode node, std::string_view script);

}  // namespace sarvik::shell_command
