/*
 * Shared helpers for the permission tests: shorthands that build absolute paths, URIs and sandbox
 * entries, guards that set TMPDIR, create a real temporary folder tree or capture spdlog output,
 * and a fake macOS-like tree. Each guard restores or removes what it changed in its destructor, so
 * state does not leak from one test into the next.
 */
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "sarvik/absolute_path/fake_file_system.h"
#include "sarvik/protocol/file_system_policy.h"

namespace sarvik::protocol::testing {

// Dereferences unchecked, so callers pass only absolute texts.
inline AbsolutePathBuf abs(std::string_view p) { return *AbsolutePathBuf::from_absolute_path(p); }
inline PathUri uri(std::string_view p) { return PathUri::from_abs_path(abs(p)); }

// skip sets the Skip missing-path behaviour. false leaves it unset, like an entry read without
// that field.
inline FileSystemSandboxEntry entry(FileSystemPath path, FileSystemAccessMode access,
                                    bool skip = false) {
  std::optional<FileSystemSandboxEntryMissingPathBehavior> behavior;
  if (skip) behavior = FileSystemSandboxEntryMissingPathBehavior::Skip;
  return {std::move(path), access, behavior};
}
inline FileSystemSandboxEntry path_entry(std::string_view p, FileSystemAccessMode access,
                                         bool skip = false) {
  return entry(FileSystemPath::from(abs(p)), access, skip);
}
inline FileSystemSandboxEntry special_entry(FileSystemSpecialPath s, FileSystemAccessMode access,
                                            bool skip = false) {
  return entry(FileSystemPath::special(std::move(s)), access, skip);
}

// Sets TMPDIR (or removes it) for the lifetime of the guard.
class TmpdirGuard {
 public:
  explicit TmpdirGuard(std::optional<std::string> value) {
    // The old value is copied first, since the pointer getenv returns need not stay valid after
    // setenv.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Restores the saved value, or removes the variable if it was unset when the guard was made.
  ~TmpdirGuard() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// A fresh folder on the real file system, removed with everything in it afterwards. Its path
// is canonical, so results compare without link resolution getting in the way.
class TempTree {
 public:
  TempTree() {
    // mkdtemp replaces the trailing X characters in place, so the pattern buffer must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "perms-test-XXXXXX").string();
    root_ = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
  }
  ~TempTree() { std::filesystem::remove_all(root_); }

  // An empty relative path gives the root itself. Otherwise the two parts are joined with a slash.
  std::string path(std::string_view rel = "") const {
    return rel.empty() ? root_ : root_ + "/" + std::string(rel);
  }
  void dir(std::string_view rel) const { std::filesystem::create_directories(path(rel)); }
  // Parent folders are created first, so a file can be placed at any depth.
  void file(std::string_view rel, std::string_view content) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel)) << content;
  }
  // The target is stored as given, so an absolute target stays valid wherever the link is read
  // from.
  void symlink(std::string_view target, std::string_view rel) const {
    std::filesystem::create_symlink(target, path(rel));
  }

 private:
  std::string root_;
};

// Collects what the process's default logger writes while it lives.
class LogCapture {
 public:
  // Saves the current default logger so the destructor can put it back.
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // Each captured line holds logger name, level and message, separated by bars.
    sink->set_pattern("%n|%l|%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> previous_;
};

// A macOS-like tree: /tmp and /var link into /private, /w is a working folder.
inline std::unique_ptr<absolute_path::FakeFileSystem> macos_like_tree() {
  auto fs = std::make_unique<absolute_path::FakeFileSystem>();
  fs->add_dir("/private/tmp");
  fs->add_dir("/private/var/folders/x");
  // Link targets are relative, so /tmp resolves to /private/tmp, as it does on macOS.
  fs->add_symlink("/tmp", "private/tmp");
  fs->add_symlink("/var", "private/var");
  fs->add_dir("/w");
  fs->add_dir("/etc");
  // The current folder is /w, matching the working folder the tests pass.
  fs->set_current_dir("/w");
  return fs;
}

}  // namespace sarvik::protocol::testing
