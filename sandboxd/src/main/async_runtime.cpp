/*
 * Owns an io_context run by a fixed set of named worker threads. A work guard keeps those workers
 * inside run() while the queue is idle, and teardown drops the guard, stops the context and joins
 * them. Blocking jobs never use these workers; each gets a detached thread of its own.
 */
#include "main/async_runtime.h"

#include <pthread.h>

#include <system_error>

namespace sarvik::sandboxd {
namespace {

// Linux keeps 15 bytes of a thread name: "vantor-sandboxd-async" becomes "vantor-sandboxd".
constexpr char kWorkerName[] = "vantor-sandboxd";
static_assert(sizeof(kWorkerName) <= 16);

}  // namespace

AsyncRuntime::AsyncRuntime() : io_(kWorkerThreads) {}

std::expected<std::unique_ptr<AsyncRuntime>, std::string> AsyncRuntime::create() {
  std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
  // The guard must exist before any worker starts, or run() could return at once on an empty queue
  // and the thread would end.
  runtime->work_.emplace(boost::asio::make_work_guard(runtime->io_));
  try {
    for (int i = 0; i < kWorkerThreads; ++i) {
      runtime->workers_.emplace_back([io = &runtime->io_] { io->run(); });
      pthread_setname_np(runtime->workers_.back().native_handle(), kWorkerName);
    }
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return runtime;
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

bool AsyncRuntime::spawn_blocking(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace sarvik::sandboxd
