#pragma once

#include <cstdint>
#include <string>

#include "sarvik/sandboxing/sandbox_type.h"

namespace sarvik::sandboxing {

// A finished command: its exit code and the retained text of each stream.
struct ExecToolCallOutput {
  int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  std::string aggregated_output;  // both streams as they interleaved
};

// A guess whether a failed sandboxed command was stopped by the sandbox, so that a retry
// without it is worth offering.
bool is_likely_sandbox_denied(SandboxType sandbox_type, const ExecToolCallOutput& output);

// The phrase test alone: a failed command whose output names a typical denial.
bool is_likely_executor_managed_sandbox_denied(const ExecToolCallOutput& output);

}  // namespace sarvik::sandboxing
