#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sarvik::absolute_path {

enum class IoErrorKind { NotFound, PermissionDenied, NotADirectory, InvalidInput, Other };

// An operating-system failure, or one of ours shaped like it ("path is not absolute: x").
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_code = 0;      // errno, 0 when the error is not the system's
  std::string message;  // "No such file or directory (os error 2)" for system errors

  static IoError from_errno(int errno_value);
  friend bool operator==(const IoError&, const IoError&) = default;
};

// What an entry is, asked without or with following a final symbolic link.
enum class EntryKind { Missing, Symlink, Directory, File, Other };

// The few operating-system queries that paths need. Functions take one so that tests can
// describe another machine's layout (a macOS /tmp -> /private/tmp) on this one.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // lstat: a missing entry (ENOENT) is `Missing`, any other failure is the error.
  virtual std::expected<EntryKind, IoError> symlink_status(std::string_view path) const = 0;
  // stat: as above, following links.
  virtual std::expected<EntryKind, IoError> status(std::string_view path) const = 0;
  // realpath: every link resolved; the entry must exist.
  virtual std::expected<std::string, IoError> canonicalize(std::string_view path) const = 0;
  virtual std::expected<std::string, IoError> current_dir() const = 0;
  // The user's home folder: HOME when set and not empty, else the account's home directory
  // from the user database when not empty, else none.
  virtual std::optional<std::string> user_home() const = 0;
};

// The machine we run on.
const FileSystem& real_file_system();

}  // namespace sarvik::absolute_path
