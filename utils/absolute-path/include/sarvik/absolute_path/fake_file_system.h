#pragma once

#include <map>
#include <optional>
#include <string>

#include "sarvik/absolute_path/file_system.h"

namespace sarvik::absolute_path {

// An in-memory tree for tests. Paths given to `add_*` are absolute; missing parent folders
// are created. Links resolve like the kernel's (relative targets from the link's folder,
// at most 40 hops).
class FakeFileSystem final : public FileSystem {
 public:
  FakeFileSystem();

  void add_dir(const std::string& path);
  void add_file(const std::string& path);
  void add_symlink(const std::string& path, std::string target);
  // Any lookup reaching `path` fails with this errno.
  void fail_at(const std::string& path, int errno_value);
  // None makes `current_dir` fail with ENOENT, as when the folder was removed.
  void set_current_dir(std::optional<std::string> dir) { current_dir_ = std::move(dir); }
  void set_user_home(std::optional<std::string> home) { user_home_ = std::move(home); }

  std::expected<EntryKind, IoError> symlink_status(std::string_view path) const override;
  std::expected<EntryKind, IoError> status(std::string_view path) const override;
  std::expected<std::string, IoError> canonicalize(std::string_view path) const override;
  std::expected<std::string, IoError> current_dir() const override;
  std::optional<std::string> user_home() const override { return user_home_; }

 private:
  struct Entry {
    EntryKind kind;
    std::string target;  // links only
    int error = 0;       // set by fail_at
  };
  std::expected<std::string, IoError> resolve(std::string_view path, bool follow_last,
                                              int& hops_left) const;
  std::expected<EntryKind, IoError> kind_of(std::string_view path, bool follow_last) const;
  void add(const std::string& path, Entry entry);

  std::map<std::string, Entry, std::less<>> entries_;
  std::optional<std::string> current_dir_ = "/";
  std::optional<std::string> user_home_;
};

}  // namespace sarvik::absolute_path
