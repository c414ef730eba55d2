/*
 * Holds the state the daemon's threads share and the only path to standard output. emit_json_value
 * turns each event into one sorted-key line and writes it under stdout_mutex. An approval wait
 * uses a one-answer channel: the sender is parked in pending_approvals and the receiver blocks in
 * recv until an answer arrives or the sender is dropped. Running attempts are tracked by
 * cancellation tokens keyed by command id. Shutdown sets shutting_down under the approvals lock,
 * drops every pending sender, cancels every token and then waits on the active-command count.
 */
#include "main/daemon_state.h"

#include <unistd.h>

#include <cerrno>

namespace sarvik::sandboxd {

namespace detail {
// Both ends hold this by shared_ptr, so it lives until the last end is destroyed; response holds
// at most one answer, and the two flags let each side see that the other is gone.
struct ApprovalChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<ApprovalResponse> response;  // guarded by mutex
  bool sender_gone = false;                  // guarded by mutex
  bool receiver_gone = false;                // guarded by mutex
};
}  // namespace detail

namespace {

constexpr auto kDrainTimeout = std::chrono::seconds(5);

// Loops because write may take only part of the buffer; EINTR is retried, and any other error
// abandons the rest of the line.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

json::Value optional_text(std::optional<std::string_view> text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

// The channel currently held is disconnected first, so a receiver waiting on it wakes instead of
// blocking forever.
ApprovalSender& ApprovalSender::operator=(ApprovalSender&& other) noexcept {
  if (this != &other) {
    disconnect();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ApprovalSender::~ApprovalSender() { disconnect(); }

// The flag is set under the lock so recv's predicate sees it after the notify; a second call
// returns at once because channel_ has been reset.
void ApprovalSender::disconnect() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
  }
  channel_->ready.notify_all();
  channel_.reset();
}

// Only the first answer is stored, and only while the receiver exists; a later answer is dropped
// and reported as false.
bool ApprovalSender::send(ApprovalResponse response) {
  if (!channel_) return false;
  bool delivered = false;
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_gone && !channel_->response) {
      channel_->response = std::move(response);
      delivered = true;
    }
  }
  channel_->ready.notify_all();
  return delivered;
}

ApprovalReceiver::~ApprovalReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
}

// If an answer is stored and the sender is also gone, the answer wins, so an answer sent just
// before the sender is destroyed is still delivered.
std::optional<ApprovalResponse> ApprovalReceiver::recv() {
  std::unique_lock lock(channel_->mutex);
  channel_->ready.wait(lock, [&] { return channel_->response.has_value() || channel_->sender_gone; });
  if (!channel_->response) return std::nullopt;
  auto response = std::move(channel_->response);
  channel_->response.reset();
  return response;
}

std::pair<ApprovalSender, ApprovalReceiver> make_approval_channel() {
  auto channel = std::make_shared<detail::ApprovalChannel>();
  return {ApprovalSender(channel), ApprovalReceiver(channel)};
}

void emit_json_value(DaemonState& state, const json::Value& value) {
  // Built before the lock so the lock covers only the write.
  std::string line = json::write(value, json::KeyOrder::Sorted);
  line.push_back('\n');
  std::lock_guard lock(state.stdout_mutex);
  write_all(state.stdout_fd, line);
}

void emit_rpc_result(DaemonState& state, const json::Value& id, json::Object result) {
  emit_json_value(state, json::Object{{"id", id}, {"result", std::move(result)}});
}

void emit_rpc_error(DaemonState& state, const json::Value& id, int64_t code, std::string_view message) {
  emit_json_value(state, json::Object{{"id", id}, {"error", json::Object{{"code", code}, {"message", message}}}});
}

void emit_output_delta(DaemonState& state, std::string_view command_id, std::string_view stream,
                       std::string_view text) {
  emit_json_value(state, json::Object{
                             {"command_id", command_id},
                             {"data", text},
                             {"event", "output_delta"},
                             {"stream", stream},
                         });
}

void emit_command_finished(DaemonState& state, std::string_view command_id, std::optional<int32_t> exit_code,
                           std::string_view status, std::optional<std::string_view> structured_error,
                           std::optional<std::string_view> error, std::string_view runtime_mode,
                           std::string_view backend) {
  emit_json_value(state, json::Object{
                             {"backend", backend},
                             {"command_id", command_id},
                             {"error", optional_text(error)},
                             {"event", "command_finished"},
                             {"exit_code", exit_code ? json::Value(*exit_code) : json::Value(nullptr)},
                             {"runtime_mode", runtime_mode},
                             {"signal", nullptr},
                             {"status", status},
                             {"structured_error", optional_text(structured_error)},
                         });
}

// The shutting_down check shares the lock with the swap in stop_running_commands, so an approval
// either lands in the table before the swap or is refused; none is left that nobody aborts. An
// entry with the same id is replaced.
void register_pending_approval(DaemonState& state, std::string approval_id, PendingApproval approval) {
  std::optional<PendingApproval> refused;
  {
    std::lock_guard lock(state.pending_approvals_mutex);
    if (state.shutting_down.load(std::memory_order_acquire)) {
      refused.emplace(std::move(approval));
    } else {
      state.pending_approvals.insert_or_assign(std::move(approval_id), std::move(approval));
    }
  }
  // `refused` drops its sender here, outside the lock.
}

// The entry is removed before sending, so each id is answered at most once; an unknown id and a
// receiver that is gone both give false.
bool resolve_pending_approval(DaemonState& state, const std::string& approval_id, ApprovalResponse response) {
  std::optional<PendingApproval> entry;
  {
    std::lock_guard lock(state.pending_approvals_mutex);
    auto it = state.pending_approvals.find(approval_id);
    if (it == state.pending_approvals.end()) return false;
    entry.emplace(std::move(it->second));
    state.pending_approvals.erase(it);
  }
  return entry->sender.send(std::move(response));
}

// Ids are collected first because resolve_pending_approval takes the same lock; true when at least
// one waiter got the abort.
bool cancel_pending_approval_for_command(DaemonState& state, std::string_view command_id) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(state.pending_approvals_mutex);
    for (const auto& [id, approval] : state.pending_approvals) {
      if (approval.command_id == command_id) ids.push_back(id);
    }
  }
  bool delivered = false;
  for (const auto& id : ids) {
    if (resolve_pending_approval(state, id, ApprovalResponse{"abort", std::nullopt, std::nullopt})) delivered = true;
  }
  return delivered;
}

// stop_running_commands sets the flag before it sweeps this map under the same lock, so a token
// registered after the sweep sees the flag and is cancelled here.
void register_running_token(DaemonState& state, const std::string& command_id, const CancellationToken& token) {
  std::lock_guard lock(state.running_mutex);
  if (state.shutting_down.load(std::memory_order_acquire)) token.cancel();
  state.running.insert_or_assign(command_id, token);
}

void remove_running_token(DaemonState& state, const std::string& command_id, const CancellationToken& token) {
  std::lock_guard lock(state.running_mutex);
  auto it = state.running.find(command_id);
  if (it != state.running.end() && it->second.same_as(token)) state.running.erase(it);
}

std::optional<CancellationToken> find_running_token(DaemonState& state, const std::string& command_id) {
  std::lock_guard lock(state.running_mutex);
  auto it = state.running.find(command_id);
  if (it == state.running.end()) return std::nullopt;
  return it->second;
}

void release_active_command(DaemonState& state) {
  {
    std::lock_guard lock(state.active_commands_mutex);
    if (state.active_commands > 0) --state.active_commands;
  }
  state.commands_changed.notify_all();
}

bool wait_for_commands(DaemonState& state, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state.active_commands_mutex);
  return state.commands_changed.wait_until(lock, deadline, [&] { return state.active_commands == 0; });
}

// The flag and the swap happen under one lock, so no approval can slip in between; clearing
// outside the lock destroys each sender, which wakes its receiver.
bool stop_running_commands(DaemonState& state) {
  std::unordered_map<std::string, PendingApproval> dropped;
  {
    std::lock_guard lock(state.pending_approvals_mutex);
    state.shutting_down.store(true, std::memory_order_release);
    dropped.swap(state.pending_approvals);
  }
  dropped.clear();  // every waiter wakes with a disconnection, which counts as "abort"
  {
    std::lock_guard lock(state.running_mutex);
    for (const auto& [id, token] : state.running) token.cancel();
  }
  return wait_for_commands(state, kDrainTimeout);
}

}  // namespace sarvik::sandboxd
