// Admission analysis of a command before it runs: plain split, summary, dangerous-command
// check and evaluation against an empty policy, as the daemon does for every request.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sarvik/execpolicy/policy.h"
#include "sarvik/shell_command/bash.h"
#include "sarvik/shell_command/command_safety/is_dangerous_command.h"
#include "sarvik/shell_command/parse_command.h"

namespace {

namespace ep = sarvik::execpolicy;
namespace sc = sarvik::shell_command;

ep::Decision admit(const std::vector<std::string>& argv) {
  auto plain = sc::parse_shell_lc_plain_commands(argv);
  std::vector<std::vector<std::string>> commands;
  if (plain && !plain->empty()) {
    commands = std::move(*plain);
  } else {
    commands.push_back(argv);
  }
  auto summary = sc::parse_command(argv);
  benchmark::DoNotOptimize(summary);
  const ep::Fallback fallback = [](std::span<const std::string> cmd) {
    return sc::dangerous_command_match(cmd) ? ep::Decision::Prompt : ep::Decision::Allow;
  };
  auto evaluation = ep::Policy::empty().check_multiple_with_options(commands, fallback, {true});
  return evaluation ? evaluation->decision : ep::Decision::Forbidden;
}

// Two scripts taken in turn, so that every admission parses afresh (each thread keeps its
// last parse for the repeats within one admission).
void run_alternating(benchmark::State& state, const std::string& script_a, const std::string& script_b) {
  const std::vector<std::string> a{"/bin/zsh", "-lc", script_a};
  const std::vector<std::string> b{"/bin/zsh", "-lc", script_b};
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(admit(flip ? a : b));
    flip = !flip;
  }
}

void BM_AdmitTypicalCommand(benchmark::State& state) {
  run_alternating(state, "git status && ls -la src | head -n 5", "git status && ls -la src | head -n 6");
}
BENCHMARK(BM_AdmitTypicalCommand);

std::string script_of_size(size_t size, bool plain) {
  const std::string line = plain ? "git log --oneline -n 20 && ls -la src | grep foo\n"
                                 : "for f in $(ls src); do echo \"$f\" > /dev/null; rm -rf \"$f.bak\"; done\n";
  std::string out;
  while (out.size() + line.size() <= size) out += line;
  return out;
}

// Arg 1: a plain script (split into its commands); 0: one the plain reading refuses (the
// dangerous-command check reads it whole).
void BM_Admit10KBScript(benchmark::State& state) {
  const std::string script = script_of_size(10 * 1024, state.range(0) != 0);
  run_alternating(state, script, script + " ");
}
BENCHMARK(BM_Admit10KBScript)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Parse10KBScript(benchmark::State& state) {
  const std::string a = script_of_size(10 * 1024, true);
  const std::string b = a + " ";
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sc::try_parse_shell(flip ? a : b));
    flip = !flip;
  }
}
BENCHMARK(BM_Parse10KBScript)->Unit(benchmark::kMillisecond);

void BM_Admit5000NestedSubstitutions(benchmark::State& state) {
  std::string script;
  for (int i = 0; i < 5000; ++i) script += "echo $(";
  script += "rm -f y";
  script += std::string(5000, ')');
  run_alternating(state, script, script + " ");
}
BENCHMARK(BM_Admit5000NestedSubstitutions)->Unit(benchmark::kMillisecond);

}  // namespace

