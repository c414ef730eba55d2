/*
 * Captures one child output pipe on its own thread. read_stream decodes chunks into whole UTF-8
 * text and feeds them to OutputTail::push, which keeps a bounded tail and, when live, forwards
 * each chunk as it arrives. StreamReader::finish waits briefly for the reader and then closes the
 * tail. Closing makes later pushes return false, which ends the reader loop, so a reader left
 * running emits nothing after finish has returned.
 */
#include "main/output_capture.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "sarvik/text/utf8.h"

namespace sarvik::sandboxd {
namespace {

constexpr size_t kReadBuffer = 8192;
constexpr auto kFinishWait = std::chrono::milliseconds(500);
constexpr auto kFinishPoll = std::chrono::milliseconds(5);

// The first character boundary at or after `pos`.
size_t next_char_boundary(const std::string& text, size_t pos) {
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

void read_stream(int fd, const std::function<bool(std::string_view)>& sink) {
  text::Utf8StreamDecoder decoder;
  char buffer[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file. Any other read error also ends the stream and is handled the same way.
    if (n <= 0) break;
    // A false sink means the tail was closed. Reading stops at once and the decoder is not
    // flushed.
    if (!sink(decoder.push(std::string_view(buffer, static_cast<size_t>(n))))) return;
  }
  sink(decoder.finish());
}

}  // namespace

bool OutputTail::push(std::string_view text, const std::function<void(std::string_view)>& live) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (text.empty()) return true;
  retained_.append(text);
  // With the 1 MiB default, trimming starts only once more than 2 MiB is held, and it cuts back to
  // about 1 MiB.
  if (retained_.size() > 2 * limit_) trim_to_limit();
  if (live) live(text);
  return true;
}

void OutputTail::trim_to_limit() {
  if (retained_.size() <= limit_) return;
  // The cut may move a few bytes past size minus limit to reach a character boundary, so slightly
  // less than limit bytes can remain.
  const size_t cut = next_char_boundary(retained_, retained_.size() - limit_);
  retained_.erase(0, cut);
  dropped_ += cut;
}

std::string OutputTail::close_and_take() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  trim_to_limit();
  std::string text = std::move(retained_);
  retained_.clear();
  if (dropped_ == 0) return text;
  return fmt::format("[... {} bytes of earlier output omitted ...]\n", dropped_) + text;
}

std::optional<StreamReader> StreamReader::spawn(std::shared_ptr<DaemonState> state, std::string command_id,
                                                std::string stream, UniqueFd pipe, bool live) {
  auto tail = std::make_shared<OutputTail>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto body = [state = std::move(state), command_id = std::move(command_id), stream = std::move(stream),
               pipe = std::move(pipe), live, tail, done]() mutable {
    std::function<void(std::string_view)> emit;
    if (live) emit = [&](std::string_view text) { emit_output_delta(*state, command_id, stream, text); };
    read_stream(pipe.get(), [&](std::string_view text) { return tail->push(text, emit); });
    // The read end is closed before done is set, so a finished reader no longer holds the pipe.
    pipe.reset();
    done->store(true, std::memory_order_release);
  };
  try {
    std::thread thread(std::move(body));
    return StreamReader(std::move(thread), std::move(done), std::move(tail));
  } catch (const std::system_error& e) {
    spdlog::error("cannot start an output reader: {}", e.what());
    return std::nullopt;
  }
}

StreamReader::~StreamReader() {
  if (thread_.joinable()) thread_.detach();
}

std::string StreamReader::finish() {
  const auto deadline = std::chrono::steady_clock::now() + kFinishWait;
  while (!is_finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kFinishPoll);
  if (thread_.joinable()) {
    if (is_finished()) {
      thread_.join();
    } else {
      // A reader still blocked is detached. It holds its own references to the tail and the pipe,
      // so it can keep running after this object is gone.
      thread_.detach();
    }
  }
  return tail_->close_and_take();
}

}  // namespace sarvik::sandboxd
