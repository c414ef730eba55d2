#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/daemon_state.h"
#include "main/network_rules.h"
#include "main/run_params.h"
#include "sarvik/json/json.h"

namespace sarvik::sandboxd {

// The host and protocol a network approval is about.
struct NetworkApprovalContext {
  std::string host;
  NetworkProtocol protocol = NetworkProtocol::Http;
};

// What an approval is about; `network_context` is set only for network approvals.
struct ExecApprovalRequest {
  std::string command_id;
  std::optional<std::string> cwd;
  std::vector<std::string> command;
  std::string reason;
  std::string request_kind;  // "preflight", "escalation_retry" or "network_retry"
  std::optional<std::vector<std::string>> proposed_execpolicy_amendment;
  std::optional<NetworkApprovalContext> network_context;
  const AdditionalPermissionProfile* additional_permissions = nullptr;
};

// Asks the application and blocks, without a time limit, until it answers or the approval is
// aborted (cancellation, shutdown). An amendment that does not match the offer comes back as
// "abort". Writes one exec_approval_request and one approval_resolved.
ApprovalResponse request_exec_approval(const std::shared_ptr<DaemonState>& state, const ExecApprovalRequest& request);

enum class RuntimeDecision { Run, Deny, Abort };
RuntimeDecision approval_runtime_decision(const ApprovalResponse& response);

// Removes null object members at every depth; null array elements and emptied objects stay.
void strip_json_null_fields(json::Value& value);

// The two events' parts, exposed for tests.
json::Value exec_approval_request_event(std::string_view approval_id, const ExecApprovalRequest& request);
json::Value approval_decision_json(const ApprovalResponse& response);

}  // namespace sarvik::sandboxd
