#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/run_params.h"
#include "sarvik/execpolicy/decision.h"
#include "sarvik/execpolicy/policy.h"

namespace sarvik::sandboxd {

using Argv = std::vector<std::string>;

// What the fallback decision for an unmatched command depends on.
struct FallbackInputs {
  std::string approval_policy;  // normalised
  std::string run_mode;         // normalised
  bool escalated = false;
};

Argv shell_wrapped_command(std::string_view shell, std::string_view command);
// The vector shown to the user: the shell the command will run under, "-lc", the text.
Argv approval_command_for_shell_command(std::string_view command);
// The plain commands of a "-lc" script, or the vector itself when it is not a plain sequence.
std::vector<Argv> commands_for_execpolicy(const Argv& argv);

execpolicy::Decision render_unmatched_execpolicy_decision(std::string_view approval_policy, std::string_view run_mode,
                                                          bool escalated, std::span<const std::string> argv);

// The command text wrapped as "/bin/zsh" "-lc" text, split and evaluated against `policy`;
// the strictest decision of all matches.
execpolicy::Decision evaluate_command_text(const execpolicy::Policy& policy, std::string_view command,
                                           const FallbackInputs& inputs);

// Whether a prefix rule would allow nearly anything (a launcher, an interpreter without a
// script, a git subcommand that reaches the network or runs hooks).
bool is_catch_all_prefix_rule(std::span<const std::string> prefix);
bool launcher_rule_is_catch_all(std::span<const std::string> rest);

// The prefix offered with a preflight approval: the request's prefix rule when it is not
// catch-all and, added as an allow rule, allows every plain command of the script.
std::optional<Argv> proposed_prefix_amendment(std::string_view command, const std::optional<Argv>& prefix_rule,
                                              const FallbackInputs& inputs);

// The prefix offered with an escalation after a sandbox denial.
std::optional<Argv> derive_retry_execpolicy_amendment(std::string_view command, std::string_view approval_policy,
                                                      std::string_view run_mode, SandboxPermissions permissions,
                                                      const std::optional<Argv>& prefix_rule);

std::string_view build_denial_reason_from_output();

}  // namespace sarvik::sandboxd
