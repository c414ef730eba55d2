#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace sarvik::sandboxd {

// The daemon's asynchronous runtime: an io_context served by exactly two named worker
// threads (proxies, timers, signals), plus blocking work that must never run on them.
class AsyncRuntime {
 public:
  static constexpr int kWorkerThreads = 2;

  static std::expected<std::unique_ptr<AsyncRuntime>, std::string> create();
  ~AsyncRuntime();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Runs `work` on a thread of its own (waits on the user or on a drain may last without
  // limit, so they must not queue behind each other). False when no thread could be made.
  bool spawn_blocking(std::function<void()> work);

 private:
  AsyncRuntime();

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace sarvik::sandboxd
