/*
 * Dispatches one JSON-RPC style request line to its handler and writes one reply. handle_request
 * parses the line, takes the method, id and params, and builds a ParamLookup that checks params
 * first and then the request's top level. run_command starts a runner and answers at once.
 * cancel_command aborts a pending approval and cancels the running token. respond_exec_approval
 * passes a decoded decision to the waiting approval, and runtime_status reports backend readiness
 * with the daemon and protocol versions.
 */
#include "main/request_handler.h"

#include <fmt/format.h>

#include "backend/runtime_status.h"
#include "main/run_params.h"
#include "main/runner.h"
#include "sarvik/text/utf8.h"

namespace sarvik::sandboxd {
namespace {

constexpr std::string_view kDaemonVersion = "0.15.0";
constexpr int64_t kProtocolVersion = 2;

void run_command(const std::shared_ptr<DaemonState>& state, const json::Value& id, const ParamLookup& params) {
  RunCommandParams run = read_run_command_params(params);
  // A command made only of whitespace is refused before any runner starts.
  if (text::trim(run.command).empty()) {
    emit_rpc_error(*state, id, kInvalidParams, "missing command");
    return;
  }
  // The id is copied before run is moved into the runner, because the reply still needs it, and it
  // may have been generated.
  std::string command_id = run.command_id;
  spawn_command_runner(state, std::move(run));
  // The reply only says the command was accepted. Its progress and result come later from the
  // runner.
  emit_rpc_result(*state, id, json::Object{{"accepted", true}, {"command_id", std::move(command_id)}});
}

void cancel_command(const std::shared_ptr<DaemonState>& state, const json::Value& id, const ParamLookup& params) {
  const json::Value* value = params.get("command_id");
  const std::string* command_id = value != nullptr ? value->as_string() : nullptr;
  if (command_id == nullptr) {
    // A missing or non-string id is answered as not cancelled, not as an error.
    emit_rpc_result(*state, id, json::Object{{"cancelled", false}});
    return;
  }
  // Approvals first, so a runner waiting in one wakes with "abort" rather than a cancelled attempt.
  const bool aborted = cancel_pending_approval_for_command(*state, *command_id);
  const auto token = find_running_token(*state, *command_id);
  if (token) token->cancel();
  // True if either step found something, so a command that was only waiting for approval still
  // counts as cancelled.
  emit_rpc_result(*state, id, json::Object{{"cancelled", token.has_value() || aborted}});
}

std::optional<ApprovalResponse> read_decision(const json::Value* decision) {
  if (decision == nullptr) return std::nullopt;
  if (const std::string* word = decision->as_string()) {
    // Only these four plain words are accepted. Any other string means no decision.
    if (*word == "approved" || *word == "approved_for_session" || *word == "denied" || *word == "abort") {
      return ApprovalResponse{*word, std::nullopt, std::nullopt};
    }
    return std::nullopt;
  }
  if (!decision->is_object()) return std::nullopt;
  // An object decision is tried first as an execpolicy amendment and then as a network amendment.
  // The member name is nested twice, e.g.
  // {"approved_execpolicy_amendment":{"proposed_execpolicy_amendment":["git","status"]}}.
  if (const json::Value* amendment = decision->find("approved_execpolicy_amendment")) {
    const json::Value* list = amendment->find("proposed_execpolicy_amendment");
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::vector<std::string> words;
    for (const auto& element : *list->as_array()) {
      // Non-string elements are skipped, and a list left with no words is rejected.
      if (const std::string* word = element.as_string()) words.push_back(*word);
    }
    if (words.empty()) return std::nullopt;
    return ApprovalResponse{"approved_execpolicy_amendment", std::move(words), std::nullopt};
  }
  if (const json::Value* amendment = decision->find("network_policy_amendment")) {
    const json::Value* rule_value = amendment->find("network_policy_amendment");
    if (rule_value == nullptr) return std::nullopt;
    auto rule = parse_network_policy_amendment(*rule_value);
    if (!rule) return std::nullopt;
    return ApprovalResponse{"network_policy_amendment", std::nullopt, std::move(*rule)};
  }
  return std::nullopt;
}

void respond_exec_approval(const std::shared_ptr<DaemonState>& state, const json::Value& id,
                           const ParamLookup& params) {
  const std::string* approval_id = nullptr;
  // approval_id wins over call_id. A non-string value under approval_id falls through to call_id.
  for (std::string_view name : {"approval_id", "call_id"}) {
    const json::Value* value = params.get(name);
    if (value != nullptr && value->is_string()) {
      approval_id = value->as_string();
      break;
    }
  }
  // A missing id or an unreadable decision is reported as not acknowledged, and nothing pending is
  // touched.
  auto response = approval_id != nullptr ? read_decision(params.get("decision")) : std::nullopt;
  if (!response) {
    emit_rpc_result(*state, id, json::Object{{"acknowledged", false}});
    return;
  }
  // False when no pending approval with that id remains.
  const bool acknowledged = resolve_pending_approval(*state, *approval_id, std::move(*response));
  emit_rpc_result(*state, id, json::Object{{"acknowledged", acknowledged}});
}

void runtime_status(const std::shared_ptr<DaemonState>& state, const json::Value& id) {
  const RuntimeStatus status = get_runtime_status();
  // The root is null when none is available. Otherwise its path is converted lossily to UTF-8.
  const auto root = browser_control_socket_root();
  emit_rpc_result(*state, id,
                  json::Object{
                      {"backend", status.backend},
                      {"browser_control_socket_root", root ? json::Value(text::to_utf8_lossy(*root)) : nullptr},
                      {"daemon_version", kDaemonVersion},
                      {"mode", status.mode},
                      {"protocol_version", kProtocolVersion},
                      {"ready", status.ready},
                      {"reason", status.reason ? json::Value(*status.reason) : nullptr},
                      {"supported", status.supported},
                  });
}

}  // namespace

void handle_request(const std::shared_ptr<DaemonState>& state, std::string_view line) {
  auto parsed = json::parse(line);
  // An unparseable line gets a parse error with a null id, because no id could be read.
  if (!parsed) {
    emit_rpc_error(*state, nullptr, kParseError, fmt::format("invalid request payload: {}", parsed.error().message));
    return;
  }
  const json::Object* request = parsed->as_object();
  const json::Object* params = nullptr;
  const std::string* method = nullptr;
  // Stays null unless the request carries an id. Whatever JSON value it has is echoed back
  // unchanged.
  json::Value id = nullptr;
  if (request != nullptr) {
    if (const json::Value* p = request->find("params")) params = p->as_object();
    if (const json::Value* m = request->find("method")) method = m->as_string();
    if (const json::Value* i = request->find("id")) id = *i;
  }
  // A request that is not an object and a method that is not a string both end here.
  if (method == nullptr) {
    emit_rpc_error(*state, id, kParseError, "missing method");
    return;
  }
  const ParamLookup lookup(params, request);
  if (*method == "run_command") {
    run_command(state, id, lookup);
  } else if (*method == "cancel_command") {
    cancel_command(state, id, lookup);
  } else if (*method == "respond_exec_approval") {
    respond_exec_approval(state, id, lookup);
  } else if (*method == "get_runtime_status" || *method == "sandbox_status") {
    runtime_status(state, id);
  } else {
    emit_rpc_error(*state, id, kMethodNotFound, fmt::format("unknown method: {}", *method));
  }
}

}  // namespace sarvik::sandboxd
