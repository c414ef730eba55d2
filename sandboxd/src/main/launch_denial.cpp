#include "main/launch_denial.h"

#include <algorithm>
#include <array>
#include <string>

namespace sarvik::sandboxd {
namespace {

constexpr std::array<std::string_view, 7> kPhrases = {
    "operation not permitted", "permission denied", "read-only file system", "seccomp",
    "sandbox",                 "landlock",          "failed to write file",
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

bool has_phrase(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  return std::ranges::any_of(kPhrases, [&](std::string_view p) { return lowered.find(p) != std::string::npos; });
}

}  // namespace

bool launch_likely_sandbox_denied(int32_t exit_code, std::string_view stdout_text, std::string_view stderr_text) {
  if (exit_code == 0) return false;
  std::string aggregated(stdout_text);
  aggregated.push_back('\n');
  aggregated.append(stderr_text);
  return has_phrase(stdout_text) || has_phrase(stderr_text) || has_phrase(aggregated);
}

}  // namespace sarvik::sandboxd
