#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "main/daemon_state.h"
#include "main/unique_fd.h"

namespace sarvik::sandboxd {

// The latest output of one stream, bounded: trimmed back to `limit` bytes once it passes
// twice that, so the front is not moved on every chunk.
class OutputTail {
 public:
  static constexpr uint64_t kDefaultLimit = 1024 * 1024;

  explicit OutputTail(uint64_t limit = kDefaultLimit) : limit_(limit) {}

  // Retains `text` and, while `live` is set, hands it to `live` under the tail's lock (so a
  // stream's events keep their order and none follows the close). False once closed.
  bool push(std::string_view text, const std::function<void(std::string_view)>& live);
  // Closes the tail and returns the retained text, after a notice when bytes were dropped.
  std::string close_and_take();

 private:
  void trim_to_limit();  // requires mutex_

  std::mutex mutex_;
  std::string retained_;  // guarded by mutex_
  uint64_t dropped_ = 0;  // guarded by mutex_
  const uint64_t limit_;
  bool closed_ = false;   // guarded by mutex_
};

// One child's output pipe: a thread reads it to the end, decodes UTF-8 across chunk
// boundaries, retains the tail and, when live, streams each chunk as an output_delta.
class StreamReader {
 public:
  // None when no thread could be started (the pipe is closed then).
  static std::optional<StreamReader> spawn(std::shared_ptr<DaemonState> state, std::string command_id,
                                           std::string stream, UniqueFd pipe, bool live);

  StreamReader(StreamReader&&) noexcept = default;
  ~StreamReader();

  bool is_finished() const { return done_->load(std::memory_order_acquire); }
  // Waits up to 500 ms for the thread (a thread still running is left detached and stops at
  // its next chunk), then closes the tail and returns the retained text.
  std::string finish();

 private:
  StreamReader(std::thread thread, std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<OutputTail> tail)
      : thread_(std::move(thread)), done_(std::move(done)), tail_(std::move(tail)) {}

  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> done_;
  std::shared_ptr<OutputTail> tail_;
};

}  // namespace sarvik::sandboxd
