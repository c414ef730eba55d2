/*
 * Bridges the daemon to the exec policy engine. A command string is wrapped as zsh -lc, split into
 * plain commands where the shell parser can, and checked against a policy. Commands no rule
 * matches get their decision from render_unmatched_execpolicy_decision, using the approval policy,
 * run mode and escalation. It also decides which prefix rule may be proposed as an amendment: a
 * rule that would cover a general launcher, an interpreter without a specific target or a broad
 * git subcommand is refused. The remaining rule must also allow every command of the script on its
 * own.
 */
#include "main/execpolicy_glue.h"

#include <algorithm>
#include <array>

#include "backend/spawner.h"
#include "sarvik/shell_command/bash.h"
#include "sarvik/shell_command/command_safety/is_dangerous_command.h"

namespace sarvik::sandboxd {
namespace {

using execpolicy::Decision;
using execpolicy::Evaluation;
using execpolicy::Policy;

constexpr std::string_view kFullAccess = "danger-full-access";
// Policies are evaluated against the script as zsh would get it, whatever shell runs it.
constexpr std::string_view kPolicyShell = "/bin/zsh";
constexpr execpolicy::MatchOptions kMatchOptions{.resolve_host_executables = true};

// Programs that can start any other command; a prefix rule starting with one of these is never
// proposed.
constexpr std::array<std::string_view, 30> kCatchAllLaunchers = {
    "env",   "sudo",  "doas",       "nice",   "nohup",    "timeout",    "gtimeout",     "xargs",
    "time",  "command", "exec",     "arch",   "caffeinate", "script",   "awk",          "gawk",
    "nawk",  "mawk",  "find",       "watch",  "flock",    "stdbuf",     "unbuffer",     "setsid",
    "taskpolicy", "sandbox-exec", "parallel", "open", "launchctl", "xcrun"};

// Interpreters and task runners; a rule on one of them is catch-all unless the words after it pin
// a specific target, as launcher_rule_is_catch_all decides.
constexpr std::array<std::string_view, 43> kInterpreterLaunchers = {
    "python", "py",    "pythonw", "pyw",   "pypy",  "bash",  "sh",     "zsh",     "dash",  "ksh",   "fish",
    "csh",    "tcsh",  "pwsh",    "powershell", "node", "deno", "bun",  "perl",    "ruby",  "irb",   "php",
    "lua",    "tclsh", "wish",    "expect", "swift", "jshell", "julia", "r",      "rscript", "osascript", "make",
    "gmake",  "npm",   "npx",     "pnpm",  "pnpx",  "yarn",  "bunx",   "uv",      "uvx",   "pipx"};

// A git rule with one of these subcommands is never proposed, while a rule such as git status can
// be.
constexpr std::array<std::string_view, 20> kCatchAllGitSubcommands = {
    "archive",  "bisect",   "clone",     "config",     "daemon",    "difftool",  "fetch",
    "fetch-pack", "filter-branch", "grep", "instaweb",  "ls-remote", "mergetool", "pull",
    "push",     "rebase",   "remote-ext", "send-email", "send-pack", "submodule"};

// Words after an interpreter that hand over to a further target; the word after them is checked in
// turn.
constexpr std::array<std::string_view, 12> kRunnerSubcommands = {
    "run", "rum", "urn", "dlx", "x", "exec", "eval", "repl", "task", "test", "serve", "run-script"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_device_path(std::string_view word) { return word.size() >= 5 && word.starts_with("/dev/"); }

// "/usr/bin/Python3.11" -> "python", "RUBY.EXE" -> "ruby".
std::string program_name(std::string_view word) {
  const size_t sep = word.find_last_of("/\\");
  if (sep != std::string_view::npos) word.remove_prefix(sep + 1);
  std::string name(word);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.size() >= 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  while (!name.empty() && (name.back() == '.' || (name.back() >= '0' && name.back() <= '9'))) name.pop_back();
  return name;
}

// The lambda captures inputs by reference, so the fallback must not outlive that FallbackInputs;
// each caller here uses it within the same call.
execpolicy::Fallback fallback_for(const FallbackInputs& inputs) {
  return [&inputs](std::span<const std::string> argv) {
    return render_unmatched_execpolicy_decision(inputs.approval_policy, inputs.run_mode, inputs.escalated, argv);
  };
}

std::vector<Argv> policy_commands(std::string_view command) {
  return commands_for_execpolicy(shell_wrapped_command(kPolicyShell, command));
}

// The whole script's matches against `policy`. The command list is never empty, so the
// evaluation always has a match; should it ever fail, the command is refused.
Evaluation evaluate_commands(const Policy& policy, const std::vector<Argv>& commands, const FallbackInputs& inputs) {
  const execpolicy::Fallback fallback = fallback_for(inputs);
  auto evaluation = policy.check_multiple_with_options(commands, fallback, kMatchOptions);
  if (!evaluation) return Evaluation{.decision = Decision::Forbidden, .matched_rules = {}};
  return std::move(*evaluation);
}

// Whether `prefix`, added to an empty policy as an allow rule, lets every command through.
bool prefix_allows_all(const Argv& prefix, const std::vector<Argv>& commands, const FallbackInputs& inputs) {
  // The policy holds only this rule, so a command the prefix does not match passes only when the
  // fallback allows it.
  Policy policy = Policy::empty();
  if (!policy.add_prefix_rule(prefix, Decision::Allow)) return false;
  const execpolicy::Fallback fallback = fallback_for(inputs);
  for (const auto& command : commands) {
    auto evaluation =
        Evaluation::from_matches(policy.matches_for_command_with_options(command, &fallback, kMatchOptions));
    if (!evaluation || evaluation->decision != Decision::Allow) return false;
  }
  return true;
}

}  // namespace

Argv shell_wrapped_command(std::string_view shell, std::string_view command) {
  return {std::string(shell), "-lc", std::string(command)};
}

Argv approval_command_for_shell_command(std::string_view command) {
  return shell_wrapped_command(select_shell(), command);
}

// A script that cannot be split, or splits into nothing, is checked as the single whole argv,
// which keeps the list nonempty.
std::vector<Argv> commands_for_execpolicy(const Argv& argv) {
  auto plain = shell_command::parse_shell_lc_plain_commands(argv);
  if (plain && !plain->empty()) return std::move(*plain);
  return {argv};
}

// Dangerous commands prompt, except under "never", where only danger-full-access allows them.
// Otherwise "untrusted" prompts, "on-request" and "reject" prompt only for escalated commands
// outside full access, and any other policy allows. For example, on-request with workspace-write
// gives Prompt when escalated and Allow when not.
Decision render_unmatched_execpolicy_decision(std::string_view approval_policy, std::string_view run_mode,
                                              bool escalated, std::span<const std::string> argv) {
  const bool full_access = run_mode == kFullAccess;
  if (shell_command::dangerous_command_match(argv)) {
    if (approval_policy == "never") return full_access ? Decision::Allow : Decision::Forbidden;
    return Decision::Prompt;
  }
  if (approval_policy == "untrusted") return Decision::Prompt;
  if (approval_policy == "on-request" || approval_policy == "reject") {
    if (full_access) return Decision::Allow;
    return escalated ? Decision::Prompt : Decision::Allow;
  }
  return Decision::Allow;
}

Decision evaluate_command_text(const Policy& policy, std::string_view command, const FallbackInputs& inputs) {
  return evaluate_commands(policy, policy_commands(command), inputs).decision;
}

// The first word is compared after program_name, so /usr/bin/env and ENV.EXE both hit the launcher
// list; git alone or followed by an option is catch-all.
bool is_catch_all_prefix_rule(std::span<const std::string> prefix) {
  if (prefix.empty()) return false;
  const std::string name = program_name(prefix[0]);
  if (contains(kCatchAllLaunchers, name)) return true;
  if (name == "git") {
    if (prefix.size() < 2) return true;
    const std::string& sub = prefix[1];
    return sub.starts_with('-') || contains(kCatchAllGitSubcommands, sub);
  }
  if (contains(kInterpreterLaunchers, name)) return launcher_rule_is_catch_all(prefix.subspan(1));
  return false;
}

// Steps past "tool" and a runner word, then rechecks the target as a fresh prefix: [uv, run,
// pytest] checks [pytest] and is not catch-all, while [npm, run] with nothing after it is.
bool launcher_rule_is_catch_all(std::span<const std::string> rest) {
  while (true) {
    if (rest.empty()) return true;  // a bare interpreter or runner
    const std::string& word = rest[0];
    if (word.empty()) return is_catch_all_prefix_rule(rest);
    if (word.starts_with('-') || is_device_path(word)) return true;
    if (word == "tool") {
      rest = rest.subspan(1);
      continue;
    }
    if (contains(kRunnerSubcommands, word)) {
      if (rest.size() < 2) return true;
      const std::string& target = rest[1];
      if (target.starts_with('-') || is_device_path(target)) return true;
      return is_catch_all_prefix_rule(rest.subspan(1));
    }
    return is_catch_all_prefix_rule(rest);
  }
}

// The rule is offered only when it is nonempty, not catch-all, and allows every command of the
// script by itself.
std::optional<Argv> proposed_prefix_amendment(std::string_view command, const std::optional<Argv>& prefix_rule,
                                              const FallbackInputs& inputs) {
  if (!prefix_rule || prefix_rule->empty() || is_catch_all_prefix_rule(*prefix_rule)) return std::nullopt;
  if (!prefix_allows_all(*prefix_rule, policy_commands(command), inputs)) return std::nullopt;
  return *prefix_rule;
}

// Escalated means any permissions other than UseDefault. The empty policy leaves the fallback to
// decide, and nothing is proposed unless the script comes out Allow. The given prefix rule is
// preferred under the same tests as proposed_prefix_amendment; otherwise the argv of the first
// fallback match that allowed is proposed.
std::optional<Argv> derive_retry_execpolicy_amendment(std::string_view command, std::string_view approval_policy,
                                                      std::string_view run_mode, SandboxPermissions permissions,
                                                      const std::optional<Argv>& prefix_rule) {
  const FallbackInputs inputs{std::string(approval_policy), std::string(run_mode),
                              permissions != SandboxPermissions::UseDefault};
  const std::vector<Argv> commands = policy_commands(command);
  const Evaluation evaluation = evaluate_commands(Policy::empty(), commands, inputs);
  if (evaluation.decision != Decision::Allow) return std::nullopt;

  if (prefix_rule && !prefix_rule->empty() && !is_catch_all_prefix_rule(*prefix_rule) &&
      prefix_allows_all(*prefix_rule, commands, inputs)) {
    return *prefix_rule;
  }
  for (const auto& match : evaluation.matched_rules) {
    const auto* fallback = std::get_if<execpolicy::FallbackMatch>(&match);
    if (fallback != nullptr && fallback->decision == Decision::Allow) return fallback->command;
  }
  return std::nullopt;
}

// Takes no input: every sandbox denial gets the same reason text.
std::string_view build_denial_reason_from_output() {
  return "The sandbox blocked this command. Approving retries it without sandbox restrictions.";
}

}  // namespace sarvik::sandboxd
