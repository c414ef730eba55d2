#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarvik::protocol {

// A variable-name pattern: "*" matches any run of characters, "?" one character, anything
// else itself; the whole name must match.
class EnvVarPattern {
 public:
  EnvVarPattern(std::string pattern, bool case_insensitive);

  bool matches(std::string_view name) const;
  const std::string& pattern() const { return pattern_; }
  bool case_insensitive() const { return case_insensitive_; }

 private:
  std::string pattern_;  // lower-cased when case_insensitive
  bool case_insensitive_;
};

enum class ShellEnvironmentPolicyInherit { Core, All, None };

struct ShellEnvironmentPolicy {
  ShellEnvironmentPolicyInherit inherit = ShellEnvironmentPolicyInherit::All;
  bool ignore_default_excludes = false;
  std::vector<EnvVarPattern> exclude;
  std::map<std::string, std::string> set;
  std::vector<EnvVarPattern> include_only;
};

using EnvVar = std::pair<std::string, std::string>;
using EnvMap = std::map<std::string, std::string>;

// The environment of a child process derived from its parent's variables.
EnvMap populate_env(std::span<const EnvVar> variables, const ShellEnvironmentPolicy& policy,
                    const std::optional<std::string>& thread_id);

// Names that never reach a child, whatever the policy says.
bool is_non_inheritable_env_var(std::string_view name);

// This process's environment as text pairs; variables whose name or value is not valid
// UTF-8 are left out.
std::vector<EnvVar> process_environment();

}  // namespace sarvik::protocol
