/*
 * Smoke checks for the two bundled tree-sitter grammars: each must report language version 14 and
 * parse a sample through a real parser. `parse_to_sexp` owns the parser and tree through
 * unique_ptr deleters and renders the root node as an S-expression, or returns "<refused>" when
 * the runtime rejects the language.
 */
#include <sarvik/grammars/grammars.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct ParserDeleter {
  void operator()(TSParser *p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree *t) const { ts_tree_delete(t); }
};

std::string parse_to_sexp(const TSLanguage *language, const std::string &source) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), language)) return "<refused>";
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())));
  // `ts_node_string` returns a malloc'd buffer owned by the caller, so the text is copied into
  // `out` before it is freed.
  char *text = ts_node_string(ts_tree_root_node(tree.get()));
  std::string out = text;
  free(text);
  return out;
}

TEST(Grammars, BashLoadsAndParses) {
  EXPECT_EQ(ts_language_version(tree_sitter_bash()), 14u);
  EXPECT_EQ(parse_to_sexp(tree_sitter_bash(), "ls -la && echo hi"),
            "(program (list (command name: (command_name (word)) argument: (word)) "
            "(command name: (command_name (word)) argument: (word))))");
}

TEST(Grammars, PowerShellLoadsAndParses) {
  EXPECT_EQ(ts_language_version(tree_sitter_powershell()), 14u);
  const std::string tree = parse_to_sexp(tree_sitter_powershell(), "Get-ChildItem -Path C:\\");
  EXPECT_NE(tree, "<refused>");
  EXPECT_EQ(tree.find("ERROR"), std::string::npos) << tree;
}

}  // namespace
