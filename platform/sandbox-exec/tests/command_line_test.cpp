/*
 * Tests parse_command_line against accepted and refused argument lists. The profile comes as -p
 * text or an -f file, -D parameters appear in joined or separate form, and the command follows an
 * optional --. Refusals are checked against their exact error text.
 */
#include "sarvik/sandbox_exec/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace sarvik::sandbox_exec {
namespace {

// Takes the vector by value, so brace lists of string literals can be passed straight in.
std::expected<Invocation, std::string> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

TEST(SandboxExecCommandLine, AcceptedForms) {
  // -D splits only at the first '=', so B keeps "/y=z", and both the joined and the separate forms
  // are accepted.
  auto generated = parse({"-p", "(version 1)", "-DA=/x", "-D", "B=/y=z", "--", "/bin/sh", "-lc", "echo"});
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_EQ(*generated->profile_text, "(version 1)");
  EXPECT_EQ(generated->params, (sbpl::Params{{"A", "/x"}, {"B", "/y=z"}}));
  EXPECT_EQ(generated->command, (std::vector<std::string>{"/bin/sh", "-lc", "echo"}));

  // Without --, the first argument that is not an option starts the command.
  auto probe = parse({"-p", "(version 1)\n(allow default)\n", "/usr/bin/true"});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->command, std::vector<std::string>{"/usr/bin/true"});

  // After "--" an argument that looks like an option belongs to the command.
  auto dashed = parse({"-f", "/p.sb", "--", "-weird", "-p"});
  ASSERT_TRUE(dashed);
  EXPECT_EQ(*dashed->profile_file, "/p.sb");
  EXPECT_EQ(dashed->command, (std::vector<std::string>{"-weird", "-p"}));

  // An option value may be glued to its flag, and an empty value after '=' is kept as an empty
  // string.
  auto empty_value = parse({"-pX", "-DEMPTY=", "cmd"});
  ASSERT_TRUE(empty_value);
  EXPECT_EQ(*empty_value->profile_text, "X");
  EXPECT_EQ(empty_value->params.at("EMPTY"), "");
}

TEST(SandboxExecCommandLine, Refusals) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  // An empty string after -- does not count as a command, giving -f together with -p is refused,
  // and -n is always refused.
  const Case kCases[] = {
      {{}, "no profile given (-p TEXT or -f FILE)"},
      {{"/bin/true"}, "no profile given (-p TEXT or -f FILE)"},
      {{"-p", "(version 1)"}, "no command given"},
      {{"-p", "(version 1)", "--"}, "no command given"},
      {{"-p", "(version 1)", "--", ""}, "no command given"},
      {{"-p"}, "option -p needs a value"},
      {{"-p", "x", "-D"}, "option -D needs a value"},
      {{"-p", "x", "-DNOVALUE", "true"}, "-D expects NAME=VALUE, got \"NOVALUE\""},
      {{"-p", "x", "-D=v", "true"}, "-D expects NAME=VALUE, got \"=v\""},
      {{"-p", "x", "-f", "y", "true"}, "give exactly one profile (-p TEXT or -f FILE)"},
      {{"-n", "no-network", "true"}, "named profiles (-n) are not available on this system"},
      {{"-x", "true"}, "unknown option -x"},
  };
  for (const auto& c : kCases) {
    auto result = parse(c.args);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace sarvik::sandbox_exec
