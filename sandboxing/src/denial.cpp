/*
 * Guesses whether a failed command was stopped by a sandbox: its output is lower-cased with full
 * Unicode rules and searched for known denial phrases, and exit codes decide the remaining cases.
 * The sandbox-type check builds on the executor-managed check and adds exit-code exclusions.
 */
#include "sarvik/sandboxing/denial.h"

#include <unicode/unistr.h>

#include <array>
#include <string_view>

namespace sarvik::sandboxing {
namespace {

// Matched as substrings anywhere in the lowered text, so longer messages that contain a phrase
// count too.
constexpr std::array<std::string_view, 7> kDenialPhrases = {
    "operation not permitted", "permission denied", "read-only file system", "seccomp",
    "sandbox",                 "landlock",          "failed to write file",
};

// Full Unicode lower-casing; invalid UTF-8 becomes U+FFFD, which matches no phrase.
std::string to_lower(const std::string& text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(lowered);
  return lowered;
}

bool names_a_denial(const std::string& text) {
  const std::string lowered = to_lower(text);
  for (std::string_view phrase : kDenialPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool is_likely_executor_managed_sandbox_denied(const ExecToolCallOutput& output) {
  // A successful exit is never a denial, whatever the output says.
  if (output.exit_code == 0) return false;
  return names_a_denial(output.stderr_text) || names_a_denial(output.stdout_text) ||
         names_a_denial(output.aggregated_output);
}

bool is_likely_sandbox_denied(SandboxType sandbox_type, const ExecToolCallOutput& output) {
  if (sandbox_type == SandboxType::None) return false;
  if (output.exit_code == 0) return false;
  // Checked before the exit-code exclusions, so a denial phrase wins even when the exit code is 2,
  // 126 or 127.
  if (is_likely_executor_managed_sandbox_denied(output)) return true;
  // Usage errors, "not executable" and "not found" are the command's own failures.
  if (output.exit_code == 2 || output.exit_code == 126 || output.exit_code == 127) return false;
  // With no phrase found, only exit code 140 under the Linux sandbox counts as a denial.
  return sandbox_type == SandboxType::LinuxSandbox && output.exit_code == 140;
}

}  // namespace sarvik::sandboxing
