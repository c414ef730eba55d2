/*
 * Runs one approval round trip with the application. request_exec_approval registers a pending
 * approval, writes an exec_approval_request listing the decisions on offer, blocks on the channel,
 * then writes approval_resolved with the decision it settled on. An amendment answer is kept only
 * when it echoes the offer; a mismatch and a disconnected channel both become abort.
 * approval_runtime_decision then maps the decision to Run, Deny or Abort.
 */
#include "main/exec_approval.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "sarvik/protocol/parse_command.h"
#include "sarvik/shell_command/parse_command.h"

namespace sarvik::sandboxd {
namespace {

// Shared by all threads; fetch_add gives each id its own number even when two ids fall in the same
// millisecond.
std::atomic<uint64_t> approval_counter{1};

// A clock before the epoch gives 0 instead of wrapping to a huge unsigned value.
uint64_t millis_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Gives ids such as approval-<ms>-7; the counter alone keeps ids within one process apart.
std::string next_approval_id() {
  const uint64_t n = approval_counter.fetch_add(1);
  return fmt::format("approval-{}-{}", millis_since_epoch(), n);
}

json::Value string_array(const std::vector<std::string>& words) {
  json::Array array;
  array.reserve(words.size());
  for (const auto& word : words) array.emplace_back(word);
  return array;
}

// A parse that to_json cannot express becomes an empty array, so parsed_cmd is always an array.
json::Value parsed_command_json(const std::vector<std::string>& command) {
  auto summaries = protocol::to_json(shell_command::parse_command(command));
  return summaries ? std::move(*summaries) : json::Value(json::Array{});
}

// Only the file_system and network members are shown. Missing ones become null and are stripped,
// so a profile with neither gives an empty object, while no profile gives null.
json::Value additional_permissions_json(const AdditionalPermissionProfile* profile) {
  if (profile == nullptr) return nullptr;
  const auto member = [&](std::string_view name) {
    const json::Value* value = profile->profile.find(name);
    return value != nullptr ? *value : json::Value(nullptr);
  };
  json::Value shown = json::Object{{"file_system", member("file_system")}, {"network", member("network")}};
  strip_json_null_fields(shown);
  return shown;
}

NetworkPolicyAmendmentSelection proposed_rule(const NetworkApprovalContext& context, NetworkRuleAction action) {
  return network_policy_amendment_selection(context.host, context.protocol, action);
}

// Nested so the decision reads {approved_execpolicy_amendment: {proposed_execpolicy_amendment:
// [...]}} both in the offered decisions and in approval_resolved.
json::Value exec_amendment_json(const std::vector<std::string>& words) {
  return json::Object{{"approved_execpolicy_amendment", json::Object{{"proposed_execpolicy_amendment", string_array(words)}}}};
}

json::Value network_amendment_json(const NetworkPolicyAmendmentSelection& rule) {
  return json::Object{
      {"network_policy_amendment", json::Object{{"network_policy_amendment", network_policy_amendment_selection_json(rule)}}}};
}

// Folds only A-Z; every other byte, including non-ASCII, must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An amendment answer counts only when it echoes what was offered.
bool matches_offer(const ApprovalResponse& response, const ExecApprovalRequest& request) {
  // Valid only for a non-network request that offered an amendment, and the word lists must be
  // equal element for element.
  if (response.decision == "approved_execpolicy_amendment") {
    return !request.network_context && request.proposed_execpolicy_amendment &&
           response.proposed_execpolicy_amendment &&
           *response.proposed_execpolicy_amendment == *request.proposed_execpolicy_amendment;
  }
  if (response.decision == "network_policy_amendment") {
    // Answers are read with their host lowercased, so the context host is compared without
    // regard to ASCII case; otherwise a host offered in capitals could never be approved.
    const auto& context = request.network_context;
    const auto& rule = response.network_policy_amendment;
    return context && rule && rule->protocol == context->protocol && equal_ignoring_ascii_case(rule->host, context->host);
  }
  // Plain and unknown decisions pass here; approval_decision_json and approval_runtime_decision
  // sort them out afterwards.
  return true;
}

ApprovalResponse abort_response() { return ApprovalResponse{"abort", std::nullopt, std::nullopt}; }

}  // namespace

// Decisions start with approved and approved_for_session and end with abort. A network request
// inserts the allow amendment and proposes both allow and deny; otherwise an offered exec
// amendment is inserted. The network branch wins, as in matches_offer. Without a cwd, "." is sent.
json::Value exec_approval_request_event(std::string_view approval_id, const ExecApprovalRequest& request) {
  json::Array decisions{json::Value("approved"), json::Value("approved_for_session")};
  json::Value proposed_network = nullptr;
  json::Value context = nullptr;
  if (request.network_context) {
    const auto allow = proposed_rule(*request.network_context, NetworkRuleAction::Allow);
    const auto deny = proposed_rule(*request.network_context, NetworkRuleAction::Deny);
    decisions.push_back(network_amendment_json(allow));
    proposed_network = json::Array{network_policy_amendment_selection_json(allow), network_policy_amendment_selection_json(deny)};
    context = json::Object{{"host", request.network_context->host},
                           {"protocol", daemon_protocol_name(request.network_context->protocol)}};
  } else if (request.proposed_execpolicy_amendment) {
    decisions.push_back(exec_amendment_json(*request.proposed_execpolicy_amendment));
  }
  decisions.emplace_back("abort");
  return json::Object{
      {"additional_permissions", additional_permissions_json(request.additional_permissions)},
      {"approval_id", approval_id},
      {"available_decisions", std::move(decisions)},
      {"call_id", request.command_id},
      {"command", string_array(request.command)},
      {"cwd", request.cwd ? json::Value(*request.cwd) : json::Value(".")},
      {"event", "exec_approval_request"},
      {"network_approval_context", std::move(context)},
      {"parsed_cmd", parsed_command_json(request.command)},
      {"proposed_execpolicy_amendment",
       request.proposed_execpolicy_amendment ? string_array(*request.proposed_execpolicy_amendment) : json::Value(nullptr)},
      {"proposed_network_policy_amendments", std::move(proposed_network)},
      {"reason", request.reason},
      {"request_kind", request.request_kind},
      {"turn_id", ""},
  };
}

// Unknown decisions, and amendment decisions missing their payload, are reported as abort.
json::Value approval_decision_json(const ApprovalResponse& response) {
  const std::string& d = response.decision;
  if (d == "approved" || d == "approved_for_session" || d == "denied" || d == "abort") return d;
  if (d == "approved_execpolicy_amendment" && response.proposed_execpolicy_amendment) {
    return exec_amendment_json(*response.proposed_execpolicy_amendment);
  }
  if (d == "network_policy_amendment" && response.network_policy_amendment) {
    return network_amendment_json(*response.network_policy_amendment);
  }
  return "abort";
}

// The returned response is exactly the one reported in approval_resolved; a dropped sender and a
// mismatched amendment both end as abort.
ApprovalResponse request_exec_approval(const std::shared_ptr<DaemonState>& state, const ExecApprovalRequest& request) {
  const std::string approval_id = next_approval_id();
  auto [sender, receiver] = make_approval_channel();
  // Registered before the event goes out, so no answer can arrive for an unknown id.
  register_pending_approval(*state, approval_id, PendingApproval{std::move(sender), request.command_id});
  emit_json_value(*state, exec_approval_request_event(approval_id, request));

  ApprovalResponse response = receiver.recv().value_or(abort_response());
  if (!matches_offer(response, request)) response = abort_response();

  emit_json_value(*state, json::Object{
                              {"approval_id", approval_id},
                              {"call_id", request.command_id},
                              {"decision", approval_decision_json(response)},
                              {"event", "approval_resolved"},
                          });
  return response;
}

// A network amendment runs only when its rule allows; a deny rule, a missing rule, "denied" and
// any unrecognised text all give Deny.
RuntimeDecision approval_runtime_decision(const ApprovalResponse& response) {
  const std::string& d = response.decision;
  if (d == "approved" || d == "approved_for_session" || d == "approved_execpolicy_amendment") return RuntimeDecision::Run;
  if (d == "network_policy_amendment") {
    const auto& rule = response.network_policy_amendment;
    return rule && rule->action == NetworkRuleAction::Allow ? RuntimeDecision::Run : RuntimeDecision::Deny;
  }
  if (d == "abort") return RuntimeDecision::Abort;
  return RuntimeDecision::Deny;
}

// Members are cleaned before the null test and kept in their order, so {a: null, b: {c: null}}
// becomes {b: {}}.
void strip_json_null_fields(json::Value& value) {
  if (json::Object* object = value.as_object()) {
    json::Object kept;
    for (auto& [name, member] : *object) {
      strip_json_null_fields(member);
      if (!member.is_null()) kept.push_back(name, std::move(member));
    }
    *object = std::move(kept);
  } else if (json::Array* array = value.as_array()) {
    for (auto& element : *array) strip_json_null_fields(element);
  }
}

}  // namespace sarvik::sandboxd
