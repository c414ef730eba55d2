/*
 * Adapts the sandbox launch's exit code and captured streams to the shared Seatbelt denial
 * heuristic, building its output record with stdout and stderr joined by one newline as the
 * aggregated text.
 */
#include "main/launch_denial.h"

#include <string>

#include "sarvik/sandboxing/denial.h"

namespace sarvik::sandboxd {

bool launch_likely_sandbox_denied(int32_t exit_code, std::string_view stdout_text, std::string_view stderr_text) {
  sandboxing::ExecToolCallOutput output{
      .exit_code = exit_code,
      .stdout_text = std::string(stdout_text),
      .stderr_text = std::string(stderr_text),
      .aggregated_output = std::string(stdout_text) + "\n" + std::string(stderr_text),
  };
  return sandboxing::is_likely_sandbox_denied(sandboxing::SandboxType::MacosSeatbelt, output);
}

}  // namespace sarvik::sandboxd
