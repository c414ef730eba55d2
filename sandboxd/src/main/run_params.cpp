/*
 * Turns a run_command request into RunCommandParams. Each field is read through ParamLookup, which
 * prefers a member of params over one of the same name at the request's top level. Values of the
 * wrong type fall back to defaults rather than failing the request. Lists are cleaned: prefix
 * words and writable roots are trimmed and blanks dropped, and roots and network rules are
 * deduplicated. A command id that is not supplied is generated from the wall-clock milliseconds
 * and a process-wide counter.
 */
#include "main/run_params.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "sarvik/text/utf8.h"

namespace sarvik::sandboxd {
namespace {

// Each fetch_add returns a distinct value, so relaxed ordering is enough for distinct ids across
// threads.
std::atomic<uint64_t> command_counter{1};

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

const std::string* string_param(const ParamLookup& params, std::string_view name) {
  const json::Value* value = params.get(name);
  return value != nullptr ? value->as_string() : nullptr;
}

std::optional<std::string> non_blank_string(const ParamLookup& params, std::string_view name) {
  const std::string* text = string_param(params, name);
  // A blank value counts as absent, so "cwd": "  " leaves cwd unset.
  if (text == nullptr || is_blank(*text)) return std::nullopt;
  return *text;
}

bool bool_param(const ParamLookup& params, std::string_view name, bool fallback) {
  const json::Value* value = params.get(name);
  const bool* b = value != nullptr ? value->as_bool() : nullptr;
  // A missing or non-boolean value gives the fallback, so "network_access": "no" still means true.
  return b != nullptr ? *b : fallback;
}

bool is_literal_true(const json::Value& object, std::string_view name) {
  const json::Value* member = object.find(name);
  // Only JSON true counts. A value of 1 or "true" reads as false.
  return member != nullptr && member->as_bool() != nullptr && *member->as_bool();
}

std::optional<uint64_t> read_timeout(const ParamLookup& params) {
  const json::Value* value = params.get("timeout_ms");
  if (value == nullptr || value->as_number() == nullptr) return std::nullopt;
  // Only plain integers count: 1500.0 or 1e3 are held as text and come back empty here.
  return value->as_number()->as_u64();
}

RejectConfig read_reject_config(const ParamLookup& params) {
  const json::Value* value = params.get("reject_config");
  // A missing or non-object reject_config leaves every flag at its default.
  if (value == nullptr || !value->is_object()) return {};
  return RejectConfig{
      .sandbox_approval = is_literal_true(*value, "sandbox_approval"),
      .rules = is_literal_true(*value, "rules"),
      .mcp_elicitations = is_literal_true(*value, "mcp_elicitations"),
  };
}

std::optional<std::vector<std::string>> read_prefix_rule(const ParamLookup& params) {
  const json::Value* value = params.get("prefix_rule");
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& element : *value->as_array()) {
    const std::string* word = element.as_string();
    // Non-string elements are skipped and each word is stored trimmed: ["  git ", 3, ""] yields
    // ["git"].
    if (word == nullptr) continue;
    const std::string_view trimmed = text::trim(*word);
    if (!trimmed.empty()) words.emplace_back(trimmed);
  }
  // When no usable word remains, there is no prefix rule at all rather than an empty one.
  if (words.empty()) return std::nullopt;
  return words;
}

std::vector<absolute_path::AbsolutePathBuf> read_writable_roots(const ParamLookup& params) {
  std::vector<absolute_path::AbsolutePathBuf> roots;
  const json::Value* value = params.get("writable_roots");
  if (value == nullptr || !value->is_array()) return roots;
  for (const auto& element : *value->as_array()) {
    const std::string* text = element.as_string();
    if (text == nullptr) continue;
    const std::string_view trimmed = text::trim(*text);
    // Relative or blank paths are dropped, not resolved against cwd.
    if (trimmed.empty() || trimmed.front() != '/') continue;
    // Absolute, so this only normalises: no home expansion, no file-system access.
    auto root = absolute_path::AbsolutePathBuf::from_absolute_path_checked(trimmed);
    // A path that fails the check is dropped. Duplicates are compared in their normalised form,
    // and the first occurrence keeps its place.
    if (root && std::ranges::find(roots, *root) == roots.end()) roots.push_back(std::move(*root));
  }
  return roots;
}

bool same_rule_ignoring_host_case(const NetworkPolicyAmendmentSelection& a, const NetworkPolicyAmendmentSelection& b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Protocol and action must match exactly. Hosts are compared byte by byte after ASCII
  // lowercasing.
  return a.protocol == b.protocol && a.action == b.action && a.host.size() == b.host.size() &&
         std::ranges::equal(a.host, b.host, [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<NetworkPolicyAmendmentSelection> read_network_policy_rules(const ParamLookup& params) {
  std::vector<NetworkPolicyAmendmentSelection> rules;
  const json::Value* value = params.get("network_policy_rules");
  if (value == nullptr || !value->is_array()) return rules;
  for (const auto& element : *value->as_array()) {
    auto rule = parse_network_policy_amendment(element);
    if (!rule) continue;
    // The first of two equal rules is kept. An unparseable entry is skipped without affecting the
    // rest.
    const bool known = std::ranges::any_of(
        rules, [&](const NetworkPolicyAmendmentSelection& r) { return same_rule_ignoring_host_case(r, *rule); });
    if (!known) rules.push_back(std::move(*rule));
  }
  return rules;
}

std::optional<SandboxPermissions> permission_mode_named(std::string_view name) {
  if (name == "use_default") return SandboxPermissions::UseDefault;
  if (name == "require_escalated") return SandboxPermissions::RequireEscalated;
  if (name == "with_additional_permissions") return SandboxPermissions::WithAdditionalPermissions;
  return std::nullopt;
}

}  // namespace

const json::Value* ParamLookup::get(std::string_view name) const {
  if (params_ != nullptr) {
    if (const json::Value* value = params_->find(name)) return value;
  }
  // Falls back to the top-level member of the same name, so
  // {"method":"run_command","command":"ls"} works without params.
  return request_ != nullptr ? request_->find(name) : nullptr;
}

std::string generate_command_id() {
  // Ids combine the milliseconds since the epoch, clamped at 0 for a clock set before it, with the
  // counter. The format is cmd-<ms>-<n>, so two ids made in the same millisecond still differ.
  const uint64_t n = command_counter.fetch_add(1, std::memory_order_relaxed);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  return fmt::format("cmd-{}-{}", ms, n);
}

std::optional<SandboxPermissions> read_sandbox_permissions(const json::Value& value) {
  // The string form names the mode directly, for example "require_escalated".
  if (const std::string* name = value.as_string()) return permission_mode_named(*name);
  const json::Object* object = value.as_object();
  // The object form must hold exactly one member, and that member's value must be null, as in
  // {"require_escalated": null}. Anything else is unreadable.
  if (object == nullptr || object->size() != 1) return std::nullopt;
  const auto& [name, member] = *object->begin();
  if (!member.is_null()) return std::nullopt;
  return permission_mode_named(name);
}

std::optional<AdditionalPermissionProfile> read_additional_permissions(const json::Value& value) {
  const json::Object* object = value.as_object();
  // An object with a repeated key is refused outright.
  if (object == nullptr || object->first_duplicate_key()) return std::nullopt;
  for (const auto& [name, member] : *object) {
    // Only network and file_system are checked, and each must be null or an object. Other members
    // are not checked.
    if (name != "network" && name != "file_system") continue;
    if (!member.is_null() && !member.is_object()) return std::nullopt;
  }
  // The whole object is kept, including any members beyond the two checked.
  return AdditionalPermissionProfile{*object};
}

RunCommandParams read_run_command_params(const ParamLookup& params) {
  RunCommandParams p;
  if (const std::string* command = string_param(params, "command")) p.command = *command;
  // A string command_id is kept as given, even when blank. Otherwise an id is generated.
  if (const std::string* id = string_param(params, "command_id")) {
    p.command_id = *id;
  } else {
    p.command_id = generate_command_id();
  }
  p.cwd = non_blank_string(params, "cwd");
  p.sandbox_policy_cwd = non_blank_string(params, "sandbox_policy_cwd");
  p.timeout_ms = read_timeout(params);
  if (const std::string* mode = string_param(params, "sandbox_mode")) p.sandbox_mode = *mode;
  if (const std::string* policy = string_param(params, "approval_policy")) p.approval_policy = *policy;
  p.reject_config = read_reject_config(params);
  if (const json::Value* value = params.get("sandbox_permissions")) {
    // An unreadable value falls back to use_default. An absent one leaves the field as
    // initialised.
    p.sandbox_permissions = read_sandbox_permissions(*value).value_or(SandboxPermissions::UseDefault);
  }
  p.justification = non_blank_string(params, "justification");
  p.prefix_rule = read_prefix_rule(params);
  if (const json::Value* value = params.get("additional_permissions")) {
    // An unreadable additional_permissions value sets the field to none.
    p.additional_permissions = read_additional_permissions(*value);
  }
  p.writable_roots = read_writable_roots(params);
  // Network access defaults to on when the flag is absent or is not a boolean.
  p.network_access = bool_param(params, "network_access", true);
  p.managed_network_required = bool_param(params, "managed_network_required", false);
  p.network_policy_rules = read_network_policy_rules(params);
  p.env_ignore_default_excludes = bool_param(params, "env_ignore_default_excludes", false);
  return p;
}

}  // namespace sarvik::sandboxd
