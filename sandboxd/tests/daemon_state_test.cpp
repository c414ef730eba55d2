/*
 * Tests the shared daemon state: the registry of pending approvals and their channels, the
 * per-command cancellation tokens, the shutdown drain with its active-runner count, and the JSON
 * lines written to the output descriptor. Each test builds a fresh DaemonState over a new pipe,
 * and written() reads back everything emitted so far.
 */
#include "main/daemon_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace sarvik::sandboxd {
namespace {

// An answer carrying only a decision, with both optional amendment fields left empty.
ApprovalResponse answer(std::string decision) { return ApprovalResponse{std::move(decision), std::nullopt, std::nullopt}; }

class DaemonStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NONBLOCK lets written() stop at EAGAIN once the pipe is drained instead of blocking
    // forever.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    state_ = std::make_shared<DaemonState>(nullptr, pipe_[1]);
  }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // Reads until read returns 0 or -1, so it returns only what was already written.
  std::string written() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  int pipe_[2];
  std::shared_ptr<DaemonState> state_;
};

// An approval id resolves once: an unknown id fails, the second answer is refused, and the
// receiver sees only the first.
TEST_F(DaemonStateTest, AnsweringTheSameApprovalTwice) {
  auto [sender, receiver] = make_approval_channel();
  register_pending_approval(*state_, "approval-1", PendingApproval{std::move(sender), "cmd"});
  EXPECT_FALSE(resolve_pending_approval(*state_, "approval-unknown", answer("approved")));
  EXPECT_TRUE(resolve_pending_approval(*state_, "approval-1", answer("approved")));
  EXPECT_FALSE(resolve_pending_approval(*state_, "approval-1", answer("denied")));
  auto got = receiver.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->decision, "approved");
}

// Dropping the receiver makes resolution report false, since the answer has no one left to reach.
TEST_F(DaemonStateTest, AnswerToAGoneWaiterIsNotAcknowledged) {
  auto [sender, receiver] = make_approval_channel();
  register_pending_approval(*state_, "a", PendingApproval{std::move(sender), "cmd"});
  { ApprovalReceiver gone = std::move(receiver); }
  EXPECT_FALSE(resolve_pending_approval(*state_, "a", answer("approved")));
}

// Cancellation matches on command id: "cmd-3" has no approval, cmd-1's waiter receives "abort",
// and a2 stays pending and resolvable.
TEST_F(DaemonStateTest, CancellingACommandAbortsOnlyItsApprovals) {
  auto [s1, r1] = make_approval_channel();
  auto [s2, r2] = make_approval_channel();
  register_pending_approval(*state_, "a1", PendingApproval{std::move(s1), "cmd-1"});
  register_pending_approval(*state_, "a2", PendingApproval{std::move(s2), "cmd-2"});
  EXPECT_FALSE(cancel_pending_approval_for_command(*state_, "cmd-3"));
  EXPECT_TRUE(cancel_pending_approval_for_command(*state_, "cmd-1"));
  EXPECT_EQ(r1.recv()->decision, "abort");
  EXPECT_TRUE(resolve_pending_approval(*state_, "a2", answer("denied")));
}

// The drain disconnects waiting receivers and cancels registered tokens; after it, new approvals
// are disconnected on registration, cannot be resolved, and new tokens start out cancelled.
TEST_F(DaemonStateTest, DrainAbortsWaitersAndRefusesLaterApprovals) {
  auto [sender, receiver] = make_approval_channel();
  register_pending_approval(*state_, "a", PendingApproval{std::move(sender), "cmd"});
  std::optional<ApprovalResponse> seen = answer("unset");
  std::thread waiter([&, r = std::move(receiver)]() mutable { seen = r.recv(); });
  const CancellationToken running;
  register_running_token(*state_, "cmd", running);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_running_commands(*state_));  // no runner active: returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  waiter.join();
  EXPECT_FALSE(seen);  // disconnected, which the waiter treats as "abort"
  EXPECT_TRUE(running.is_cancelled());

  auto [late_sender, late_receiver] = make_approval_channel();
  register_pending_approval(*state_, "late", PendingApproval{std::move(late_sender), "cmd"});
  EXPECT_FALSE(late_receiver.recv());
  EXPECT_FALSE(resolve_pending_approval(*state_, "late", answer("approved")));
  const CancellationToken after;
  register_running_token(*state_, "other", after);
  EXPECT_TRUE(after.is_cancelled());
}

// The drain returns true once the runner releases after about 100 ms; a release at zero does not
// wrap, and a count stuck at 1 makes wait_for_commands fail after 50 ms.
TEST_F(DaemonStateTest, DrainWaitsForActiveRunnersAtMostFiveSeconds) {
  state_->active_commands = 1;
  std::thread runner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release_active_command(*state_);
  });
  EXPECT_TRUE(stop_running_commands(*state_));
  runner.join();
  release_active_command(*state_);  // at 0 it stays 0
  EXPECT_EQ(state_->active_commands, 0u);
  state_->active_commands = 1;
  EXPECT_FALSE(wait_for_commands(*state_, std::chrono::milliseconds(50)));
}

// Two tokens under one command id: removal needs the very token registered (same_as), so removing
// the first leaves the second findable.
TEST_F(DaemonStateTest, FinishingAttemptRemovesOnlyItsOwnToken) {
  const CancellationToken first, second;
  register_running_token(*state_, "same", first);
  register_running_token(*state_, "same", second);
  remove_running_token(*state_, "same", first);
  auto found = find_running_token(*state_, "same");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->same_as(second));
  remove_running_token(*state_, "same", second);
  EXPECT_FALSE(find_running_token(*state_, "same"));
}

// Each writer emits one whole line with keys sorted; empty optionals become null, the quote,
// newline and \x01 are escaped, while '/' and non-ASCII text pass through.
TEST_F(DaemonStateTest, WritersProduceSortedWholeLines) {
  emit_rpc_error(*state_, json::Value("x"), -32601, "unknown method: y");
  emit_command_finished(*state_, "c", std::nullopt, "error", "timeout", "Command timed out after 5ms",
                        "danger-full-access", "host_shell");
  emit_output_delta(*state_, "c", "stdout", "a\"\n\x01/é");
  EXPECT_EQ(written(),
            "{\"error\":{\"code\":-32601,\"message\":\"unknown method: y\"},\"id\":\"x\"}\n"
            "{\"backend\":\"host_shell\",\"command_id\":\"c\",\"error\":\"Command timed out after 5ms\","
            "\"event\":\"command_finished\",\"exit_code\":null,\"runtime_mode\":\"danger-full-access\","
            "\"signal\":null,\"status\":\"error\",\"structured_error\":\"timeout\"}\n"
            "{\"command_id\":\"c\",\"data\":\"a\\\"\\n\\u0001/é\",\"event\":\"output_delta\",\"stream\":\"stdout\"}\n");
}

}  // namespace
}  // namespace sarvik::sandboxd
