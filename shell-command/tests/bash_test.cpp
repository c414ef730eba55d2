/*
 * Tests the bash front end. They cover grammar loading and refusal by version, and which scripts
 * the plain word-only reading accepts or refuses. They check that only exact three-element shell
 * calls are recognised, and that the literal reading finds nested commands in the same order as a
 * separate stack walk. Last come reuse of cached parses, hostile input and very deep nesting.
 */
#include "sarvik/shell_command/bash.h"

#include <gtest/gtest.h>
#include <sarvik/grammars/grammars.h>
#include <tree_sitter/parser.h>

#include <optional>
#include <string>
#include <vector>

namespace sarvik::shell_command {
namespace {

using Commands = std::vector<Command>;

// The plain helper goes through a full zsh path and the literal helper through bare "bash", so
// both ways of naming the shell are used.
std::optional<Commands> plain(const std::string& script) {
  const std::vector<std::string> argv{"/bin/zsh", "-lc", script};
  return parse_shell_lc_plain_commands(argv);
}

std::optional<Commands> literal(const std::string& script) {
  const std::vector<std::string> argv{"bash", "-lc", script};
  return parse_shell_lc_literal_commands(argv);
}

TEST(BashGrammar, LoadsInThisRuntime) { EXPECT_TRUE(check_bash_grammar().has_value()); }

TEST(BashGrammar, RefusedGrammarIsAnErrorValue) {
  // A copy of the grammar with its version set past what the runtime supports must be refused as
  // an error value, not crash.
  TSLanguage newer = *tree_sitter_bash();
  newer.version = TREE_SITTER_LANGUAGE_VERSION + 1;
  auto checked = check_grammar(&newer);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), BashError::GrammarRefused);
  EXPECT_TRUE(message(checked.error()).starts_with("load bash grammar"));
}

TEST(BashPlain, AcceptedScripts) {
  struct Case {
    std::string script;
    Commands want;
  };
  // Empty and blank-only scripts give an empty list, not nullopt; a backslash inside double quotes
  // before "t" is kept.
  const Case cases[] = {
      {"ls -la | grep foo && echo done; pwd",
       {{"ls", "-la"}, {"grep", "foo"}, {"echo", "done"}, {"pwd"}}},
      {"echo \"hello world\" 'single q'", {{"echo", "hello world", "single q"}}},
      {"echo foo\"bar\"'baz'", {{"echo", "foobarbaz"}}},
      {"printf \"a\\tb\"", {{"printf", "a\\tb"}}},  // the backslash stays
      {"echo \"\"", {{"echo", ""}}},
      {"a || b\nc", {{"a"}, {"b"}, {"c"}}},
      {"git log -n 5", {{"git", "log", "-n", "5"}}},
      {"", {}},
      {"  \n\n ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(plain(c.script), c.want);
  }
}

TEST(BashPlain, RefusedScripts) {
  // Anything beyond literal words joined by connectors is refused: expansions, redirections,
  // assignments, globs, comments, quoted command names, compound commands and unfinished input.
  const std::string cases[] = {
      "echo \"$HOME\"",
      "echo hi > out.txt",
      "FOO=bar ls",
      "sleep 5 &",
      "ls |& cat",
      "ls *.rs",
      "echo =foo",
      "(ls)",
      "ls # comment",
      "\"ls\" -la",
      "echo \"a\\\"b\"",
      "echo $(whoami)",
      "echo `whoami`",
      "echo ${x}",
      "cat <<EOF\nhi\nEOF",
      "if true; then ls; fi",
      "f() { ls; }",
      "{ ls; }",
      "ls ~",
      "echo a{b,c}",
      "[ -f x ]",
      "echo 'unterminated",
      "ls &&",
      "echo $'ansi'",
      "l's' -la",
  };
  for (const auto& script : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(plain(script), std::nullopt);
  }
}

TEST(BashInvocation, RecognisedOnlyAsThreeElementShellCall) {
  const std::vector<std::vector<std::string>> refused = {
      {"/bin/zsh", "-l", "-c", "ls"},
      {"/bin/zsh", "-cl", "ls"},
      {"pwsh", "-c", "ls"},
      {"cmd", "-c", "ls"},
      {"/usr/bin/python3", "-c", "ls"},
      {"bash", "--login", "ls"},
      {"bash", "-c"},
  };
  for (const auto& argv : refused) {
    // Every refused argv here has at least two elements, so argv[1] exists.
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    EXPECT_EQ(extract_bash_command(argv), std::nullopt);
    EXPECT_EQ(parse_shell_lc_plain_commands(argv), std::nullopt);
    EXPECT_EQ(parse_shell_lc_literal_commands(argv), std::nullopt);
  }
  const std::vector<std::string> sh{"/bin/sh", "-c", "ls"};
  auto invocation = extract_bash_command(sh);
  ASSERT_TRUE(invocation);
  EXPECT_EQ(invocation->first, "/bin/sh");
  EXPECT_EQ(invocation->second, "ls");
}

TEST(BashLiteral, FindsNestedCommandsInVisitingOrder) {
  struct Case {
    std::string script;
    std::optional<Commands> want;
  };
  // The literal reading drops assignments, redirections and non-literal arguments, and adds
  // commands found inside substitutions. A command whose name is not literal is dropped entirely,
  // and syntax errors give nullopt; "ls && rm" lists rm first because of the visiting order.
  const Case cases[] = {
      {"FOO=1 rm -rf /tmp/x", Commands{{"rm", "-rf", "/tmp/x"}}},
      {"echo $(rm -rf /)", Commands{{"echo"}, {"rm", "-rf", "/"}}},
      {"echo \"$HOME\" a 'b'", Commands{{"echo", "a", "b"}}},
      {"ls && rm -f x", Commands{{"rm", "-f", "x"}, {"ls"}}},
      {"\"rm\" -f x", Commands{{"rm", "-f", "x"}}},
      {"rm -f x > /dev/null 2>&1", Commands{{"rm", "-f", "x"}}},
      {"for f in a b; do rm -f $f; done", Commands{{"rm", "-f"}}},
      {"$CMD -f x", Commands{}},  // no literal program: dropped
      {"", Commands{}},
      {"ls &&", std::nullopt},
      {"echo 'open", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(literal(c.script), c.want);
  }
}

// The literal reading as a plain stack walk over named nodes: pop the last node, take it if
// it is a command, push its named children in order.
Commands literal_by_stack_walk(const std::string& script) {
  // Called only for scripts that literal() has already accepted, so the parse result is used
  // without a check.
  auto tree = try_parse_shell(script);
  Commands out;
  std::vector<TSNode> stack{tree->root()};
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    if (std::string_view(ts_node_type(node)) == "command") {
      Command words;
      bool named = false;
      bool dropped = false;
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        TSNode child = ts_node_named_child(node, i);
        if (!named) {
          // Children before the command_name, such as assignments, are skipped.
          if (std::string_view(ts_node_type(child)) != "command_name") continue;
          named = true;
          auto program = ts_node_named_child_count(child) ? parse_literal_shell_word(ts_node_named_child(child, 0), script)
                                                          : std::nullopt;
          // A command whose name has no literal reading is left out entirely, not just its name.
          if (!program) {
            dropped = true;
            break;
          }
          words.push_back(*program);
          continue;
        }
        if (auto word = parse_literal_shell_word(child, script)) words.push_back(*word);
      }
      if (named && !dropped) out.push_back(words);
    }
    // Children are pushed in order, so the last child is popped first; that is why a later command
    // in a list comes out ahead of an earlier one.
    for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) stack.push_back(ts_node_named_child(node, i));
  }
  return out;
}

TEST(BashLiteral, SameOrderAsAStackWalk) {
  const std::string scripts[] = {
      "a && b; c $(d; e) | f",
      "if x; then y $(z1 && z2); else w; fi; v",
      "for i in 1 2; do p `q r` && s; done > out; t <(u) && v | w || x",
      "f() { g; h $(i); }; j",
      "A=1 k \"$(l)\" 'm' n$(o)p",
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script);
    auto got = literal(script);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, literal_by_stack_walk(script));
    // At least three commands per script makes the order comparison meaningful.
    EXPECT_GE(got->size(), 3u);
  }
}

TEST(BashFrontEnd, ReusedParsesMatchFreshOnes) {
  // Each thread keeps its last parse; alternating scripts must not mix them up.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(plain("ls a"), (Commands{{"ls", "a"}}));
    EXPECT_EQ(plain("ls b && cat c"), (Commands{{"ls", "b"}, {"cat", "c"}}));
    EXPECT_EQ(literal("ls b && cat c"), (Commands{{"cat", "c"}, {"ls", "b"}}));
  }
  auto first = plain("ls q");
  ASSERT_TRUE(first);
  (*first)[0][0] = "changed";
  EXPECT_EQ(plain("ls q"), (Commands{{"ls", "q"}}));
  // A tree parsed elsewhere with the same text is read afresh, with the same result.
  auto tree = try_parse_shell("ls q");
  ASSERT_TRUE(tree);
  EXPECT_EQ(try_parse_word_only_commands_sequence(*tree, "ls q"), (Commands{{"ls", "q"}}));
}

TEST(BashFrontEnd, HostileInputNeverCrashes) {
  // The length-taking constructor keeps the embedded NUL byte in the script.
  std::string nul_script("ls\0-la", 6);
  EXPECT_NO_FATAL_FAILURE(plain(nul_script));
  EXPECT_NO_FATAL_FAILURE(literal(nul_script));
  const std::string invalid_utf8 = "echo \xff\xfe \"\xc3\x28\" '\x80'";
  EXPECT_EQ(plain(invalid_utf8), std::nullopt);
  EXPECT_NO_FATAL_FAILURE(literal(invalid_utf8));
  // A one-mebibyte word must come through whole.
  const std::string huge_word(1 << 20, 'a');
  auto one = plain("echo " + huge_word);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0][1].size(), huge_word.size());
}

TEST(BashFrontEnd, DeepNestingStaysOffTheCallStack) {
  // 5000 levels; the literal reading may refuse such depth, but if it answers it must find exactly
  // the inner command.
  constexpr int kDepth = 5000;
  std::string subshells(kDepth, '(');
  subshells += "rm -rf x";
  subshells += std::string(kDepth, ')');
  EXPECT_EQ(plain(subshells), std::nullopt);
  auto found = literal(subshells);
  if (found) {
    EXPECT_EQ(*found, (Commands{{"rm", "-rf", "x"}}));
  }

  std::string substitutions;
  for (int i = 0; i < kDepth; ++i) substitutions += "echo $(";
  substitutions += "rm -f y";
  substitutions += std::string(kDepth, ')');
  EXPECT_EQ(plain(substitutions), std::nullopt);
  EXPECT_NO_FATAL_FAILURE(literal(substitutions));

  // Deep braces, deep arithmetic, and long runs of double quotes or backticks: plain must refuse
  // each of them, and literal must only not crash.
  const std::string other_nestings[] = {
      [] {
        std::string s;
        for (int i = 0; i < kDepth; ++i) s += "{ ";
        s += "rm -f z;";
        for (int i = 0; i < kDepth; ++i) s += " }";
        return s;
      }(),
      "echo $((" + std::string(kDepth, '(') + "1" + std::string(kDepth, ')') + "))",
      std::string(kDepth, '"'),
      std::string(kDepth, '`'),
  };
  for (const auto& script : other_nestings) {
    EXPECT_EQ(plain(script), std::nullopt);
    EXPECT_NO_FATAL_FAILURE(literal(script));
  }

  std::string chain = "ls";
  // A flat chain of 5001 commands must be accepted in full.
  for (int i = 0; i < kDepth; ++i) chain += " && ls";
  auto commands = plain(chain);
  ASSERT_TRUE(commands);
  EXPECT_EQ(commands->size(), static_cast<size_t>(kDepth + 1));
}

}  // namespace
}  // namespace sarvik::shell_command
