#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/async_runtime.h"
#include "main/network_rules.h"
#include "sarvik/json/json.h"

namespace sarvik::sandboxd {

// The answer handed to a thread waiting for an approval.
struct ApprovalResponse {
  std::string decision;
  std::optional<std::vector<std::string>> proposed_execpolicy_amendment;
  std::optional<NetworkPolicyAmendmentSelection> network_policy_amendment;
};

namespace detail {
struct ApprovalChannel;
}

// Sending end of a one-answer channel; dropping it unanswered disconnects the receiver.
class ApprovalSender {
 public:
  explicit ApprovalSender(std::shared_ptr<detail::ApprovalChannel> channel) : channel_(std::move(channel)) {}
  ApprovalSender(ApprovalSender&&) noexcept = default;
  ApprovalSender& operator=(ApprovalSender&& other) noexcept;
  ~ApprovalSender();

  // True when the receiving side still exists (the answer was handed over).
  bool send(ApprovalResponse response);

 private:
  void disconnect();
  std::shared_ptr<detail::ApprovalChannel> channel_;
};

class ApprovalReceiver {
 public:
  explicit ApprovalReceiver(std::shared_ptr<detail::ApprovalChannel> channel) : channel_(std::move(channel)) {}
  ApprovalReceiver(ApprovalReceiver&&) noexcept = default;
  ~ApprovalReceiver();

  // Blocks until an answer arrives; none when the sender went away without one.
  std::optional<ApprovalResponse> recv();

 private:
  std::shared_ptr<detail::ApprovalChannel> channel_;
};

std::pair<ApprovalSender, ApprovalReceiver> make_approval_channel();

struct PendingApproval {
  ApprovalSender sender;
  std::string command_id;
};

// Cancels one attempt. Copies share the flag.
class CancellationToken {
 public:
  CancellationToken() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { cancelled_->store(true, std::memory_order_release); }
  bool is_cancelled() const { return cancelled_->load(std::memory_order_acquire); }
  bool same_as(const CancellationToken& other) const { return cancelled_ == other.cancelled_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Everything the daemon's threads share. No code path holds two of these locks at once,
// except that a stream's retained-output lock may be held around `stdout_mutex`.
struct DaemonState {
  explicit DaemonState(std::unique_ptr<AsyncRuntime> runtime, int stdout_fd = 1)
      : stdout_fd(stdout_fd), runtime(std::move(runtime)) {}

  std::mutex stdout_mutex;  // held for the write of one whole line
  int stdout_fd;

  std::mutex pending_approvals_mutex;
  std::unordered_map<std::string, PendingApproval> pending_approvals;  // by approval id

  std::mutex running_mutex;
  std::unordered_map<std::string, CancellationToken> running;  // by command id

  std::mutex active_commands_mutex;
  uint64_t active_commands = 0;
  std::condition_variable commands_changed;

  // Set once by the shutdown drain, under pending_approvals_mutex.
  std::atomic<bool> shutting_down{false};

  std::unique_ptr<AsyncRuntime> runtime;
};

// Output channel: the only writers of standard output. Failures are ignored.
void emit_json_value(DaemonState& state, const json::Value& value);
void emit_rpc_result(DaemonState& state, const json::Value& id, json::Object result);
void emit_rpc_error(DaemonState& state, const json::Value& id, int64_t code, std::string_view message);
void emit_output_delta(DaemonState& state, std::string_view command_id, std::string_view stream,
                       std::string_view text);
void emit_command_finished(DaemonState& state, std::string_view command_id, std::optional<int32_t> exit_code,
                           std::string_view status, std::optional<std::string_view> structured_error,
                           std::optional<std::string_view> error, std::string_view runtime_mode,
                           std::string_view backend);

// Approval table. Registration is refused (the sender dropped, so the waiter sees an abort)
// once shutdown has begun.
void register_pending_approval(DaemonState& state, std::string approval_id, PendingApproval approval);
bool resolve_pending_approval(DaemonState& state, const std::string& approval_id, ApprovalResponse response);
bool cancel_pending_approval_for_command(DaemonState& state, std::string_view command_id);

// Running tokens. A token registered after shutdown began is cancelled at once.
void register_running_token(DaemonState& state, const std::string& command_id, const CancellationToken& token);
// Removes the entry only while it still holds this very token: a later attempt under the
// same command id keeps its own.
void remove_running_token(DaemonState& state, const std::string& command_id, const CancellationToken& token);
std::optional<CancellationToken> find_running_token(DaemonState& state, const std::string& command_id);

// Lowers the active-runner count (never below 0) and wakes the drain.
void release_active_command(DaemonState& state);

// Waits until no runner is active or the timeout passes; true when none is active.
bool wait_for_commands(DaemonState& state, std::chrono::milliseconds timeout);

// The shutdown drain: refuses new approvals, aborts pending ones, cancels every attempt and
// waits up to 5 s for the runners.
bool stop_running_commands(DaemonState& state);

}  // namespace sarvik::sandboxd
