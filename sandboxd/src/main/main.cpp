#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/signal_set.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "main/async_runtime.h"
#include "main/daemon_state.h"
#include "main/request_handler.h"
#include "sarvik/error/error.h"
#include "sarvik/grammars/grammars.h"
#include "sarvik/json/json.h"
#include "sarvik/shell_command/bash.h"
#include "sarvik/text/utf8.h"

namespace sarvik::sandboxd {
namespace {

constexpr int kFatalExit = 101;

[[noreturn]] void fatal(const char* message, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", message, detail.c_str());
  std::_Exit(kFatalExit);
}

// Warnings and errors only, to standard error, without colour.
void install_logger() {
  try {
    auto logger = spdlog::stderr_logger_mt("vantor-sandboxd");
    logger->set_level(spdlog::level::warn);
    spdlog::set_default_logger(std::move(logger));
  } catch (const spdlog::spdlog_ex& e) {
    fatal("Unable to install global subscriber", e.what());
  }
}

// One task per signal: drain on a blocking thread, then end with 128 + the signal.
void arm_signal(const std::shared_ptr<DaemonState>& state, int signal_number) {
  auto signals = std::make_shared<boost::asio::signal_set>(state->runtime->io());
  boost::system::error_code ec;
  signals->add(signal_number, ec);
  if (ec) return;  // that signal keeps its default effect
  signals->async_wait([state, signals](const boost::system::error_code& error, int number) {
    if (error) return;
    const bool started = state->runtime->spawn_blocking([state, number] {
      stop_running_commands(*state);
      std::_Exit(128 + number);
    });
    if (!started) std::_Exit(128 + number);
  });
}

// Reads standard input line by line until it ends or fails.
class LineReader {
 public:
  enum class Status { Line, End, Failed };

  Status next(std::string& line, std::string& failure) {
    for (;;) {
      const size_t newline = buffer_.find('\n', scanned_);
      if (newline != std::string::npos) return take(newline, newline + 1, line, failure);
      scanned_ = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return Status::End;
        return take(buffer_.size(), buffer_.size(), line, failure);
      }
      char chunk[65536];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = error::os_error_text(errno);
        return Status::Failed;
      }
      if (n == 0) eof_ = true;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  Status take(size_t end, size_t consumed, std::string& line, std::string& failure) {
    line.assign(buffer_, 0, end);
    buffer_.erase(0, consumed);
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::is_valid_utf8(line)) {
      failure = "stream did not contain valid UTF-8";
      return Status::Failed;
    }
    return Status::Line;
  }

  std::string buffer_;
  size_t scanned_ = 0;
  bool eof_ = false;
};

// A grammar the runtime refuses would make every script unreadable, so that scripts could no
// longer be checked for dangerous commands: refuse to start instead.
void check_grammars() {
  for (const auto* language : {tree_sitter_bash(), tree_sitter_powershell()}) {
    if (auto checked = shell_command::check_grammar(language); !checked) {
      fatal("failed to load shell grammars", std::string(shell_command::message(checked.error())));
    }
  }
}

int run() {
  std::signal(SIGPIPE, SIG_IGN);
  install_logger();
  check_grammars();
  auto runtime = AsyncRuntime::create();
  if (!runtime) fatal("failed to initialize daemon async runtime", runtime.error());
  auto state = std::make_shared<DaemonState>(std::move(*runtime));
  arm_signal(state, SIGTERM);
  arm_signal(state, SIGINT);

  LineReader reader;
  std::string line, failure;
  for (;;) {
    const auto status = reader.next(line, failure);
    if (status == LineReader::Status::End) break;
    if (status == LineReader::Status::Failed) {
      emit_json_value(*state, json::Object{{"event", "daemon_error"},
                                           {"message", "failed to read stdin: " + failure}});
      break;
    }
    if (text::trim(line).empty()) continue;
    handle_request(state, line);
  }
  stop_running_commands(*state);
  // Runner and reader threads still alive end with the process; skipping static
  // destruction keeps them from touching torn-down globals.
  std::_Exit(0);
}

}  // namespace
}  // namespace sarvik::sandboxd

int main() { return sarvik::sandboxd::run(); }
