/*
 * Builds the environment for spawned shells from a list of name/value pairs and a
 * ShellEnvironmentPolicy, and reads the current process environment into such a list. Names are
 * tested against glob patterns supporting "*" and "?", with optional ASCII case folding.
 * populate_env runs its stages in a fixed order: inherit, default excludes, policy excludes,
 * policy set, include_only, thread id, then removal of non-inheritable names. Because that removal
 * comes last, no earlier stage can bring those names back.
 */
#include "sarvik/protocol/shell_environment.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sarvik/text/utf8.h"

extern char** environ;

namespace sarvik::protocol {
namespace {

// Under Core inheritance these names match regardless of ASCII case.
constexpr std::array<std::string_view, 11> kCoreVariables = {
    "PATH", "SHELL", "TMPDIR", "TEMP", "TMP", "HOME", "LANG", "LC_ALL", "LC_CTYPE", "LOGNAME", "USER",
};

// Removed case-insensitively at the end of every populate_env, even when the policy sets them
// explicitly.
constexpr std::array<std::string_view, 6> kNonInheritable = {
    "SARVIK_EXEC_SERVER_NOISE_AUTH_TOKEN", "NODE_REPL_AUTH_TOKEN",
    "SARVIK_QUELLAN_DECISIONS_API_KEY",    "HENVARI_FEDERATION_RULE_ID",
    "HENVARI_IDENTITY_TOKEN_FILE",         "HENVARI_WORKLOAD_IDENTITY_CONTEXT",
};

constexpr std::string_view kThreadIdVariable = "SARVIK_THREAD_ID";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Length of the UTF-8 character starting at `pos` (one byte for stray continuation bytes).
size_t char_length(std::string_view s, size_t pos) {
  size_t len = 1;
  while (pos + len < s.size() && (static_cast<unsigned char>(s[pos + len]) & 0xC0) == 0x80) ++len;
  return len;
}

// Iterative glob match with single-star backtracking; "?" takes one whole character.
bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    // A run of stars collapses into one; the match resumes after it, and the position in the name
    // is saved for backtracking.
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      // "?" consumes a whole UTF-8 character, while a literal below compares a single byte.
      ++p;
      n += char_length(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star_p != std::string_view::npos) {
      // On a mismatch, the last star absorbs one more character and matching restarts just after
      // it. An empty name matches only a pattern made of stars.
      star_n += char_length(name, star_n);
      n = star_n;
      p = star_p;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const std::vector<EnvVarPattern>& default_excludes() {
  static const std::vector<EnvVarPattern> patterns = {
      EnvVarPattern("*KEY*", true), EnvVarPattern("*SECRET*", true), EnvVarPattern("*TOKEN*", true)};
  return patterns;
}

bool matches_any(const std::vector<EnvVarPattern>& patterns, std::string_view name) {
  return std::ranges::any_of(patterns, [&](const EnvVarPattern& p) { return p.matches(name); });
}

void erase_matching(EnvMap& env, const std::vector<EnvVarPattern>& patterns, bool keep_matches) {
  // With keep_matches true, entries that match no pattern are removed; with false, entries that
  // match any pattern are removed.
  std::erase_if(env, [&](const auto& entry) { return matches_any(patterns, entry.first) != keep_matches; });
}

}  // namespace

EnvVarPattern::EnvVarPattern(std::string pattern, bool case_insensitive)
    : pattern_(case_insensitive ? ascii_lowercase(pattern) : std::move(pattern)),
      case_insensitive_(case_insensitive) {}

bool EnvVarPattern::matches(std::string_view name) const {
  if (case_insensitive_) return glob_match(pattern_, ascii_lowercase(name));
  return glob_match(pattern_, name);
}

bool is_non_inheritable_env_var(std::string_view name) {
  return std::ranges::any_of(kNonInheritable,
                             [&](std::string_view n) { return equals_ignore_ascii_case(n, name); });
}

EnvMap populate_env(std::span<const EnvVar> variables, const ShellEnvironmentPolicy& policy,
                    const std::optional<std::string>& thread_id) {
  EnvMap env;
  switch (policy.inherit) {
    case ShellEnvironmentPolicyInherit::All:
      // insert_or_assign lets a later duplicate name replace an earlier one.
      for (const auto& [name, value] : variables) env.insert_or_assign(name, value);
      break;
    case ShellEnvironmentPolicyInherit::Core:
      for (const auto& [name, value] : variables) {
        const bool core = std::ranges::any_of(
            kCoreVariables, [&](std::string_view c) { return equals_ignore_ascii_case(c, name); });
        if (core) env.insert_or_assign(name, value);
      }
      break;
    case ShellEnvironmentPolicyInherit::None:
      break;
  }
  if (!policy.ignore_default_excludes) erase_matching(env, default_excludes(), false);
  if (!policy.exclude.empty()) erase_matching(env, policy.exclude, false);
  // Set values come after the excludes, so exclusion never removes them, but include_only still
  // can.
  for (const auto& [name, value] : policy.set) env.insert_or_assign(name, value);
  if (!policy.include_only.empty()) erase_matching(env, policy.include_only, true);
  // The thread id is added after include_only, so that filter never drops it.
  if (thread_id) env.insert_or_assign(std::string(kThreadIdVariable), *thread_id);
  std::erase_if(env, [](const auto& entry) { return is_non_inheritable_env_var(entry.first); });
  return env;
}

std::vector<EnvVar> process_environment() {
  std::vector<EnvVar> out;
  // environ may be null. Entries without '=' or with an empty name are skipped, and splitting at
  // the first '=' keeps any later '=' in the value.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view name = text.substr(0, eq);
    const std::string_view value = text.substr(eq + 1);
    if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

}  // namespace sarvik::protocol
