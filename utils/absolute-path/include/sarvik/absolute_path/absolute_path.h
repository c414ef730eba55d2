#pragma once

#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sarvik/absolute_path/absolutize.h"
#include "sarvik/absolute_path/file_system.h"
#include "sarvik/json/json.h"

namespace sarvik::absolute_path {

// An owned, normalised path: a byte string (not necessarily UTF-8) that starts at "/", has
// no ".", "..", empty component or trailing "/" (the root excepted). Every constructor
// normalises, so equal paths hold equal bytes.
class AbsolutePathBuf {
 public:
  // "~" expansion, then `absolutize`. A relative path is resolved against the current
  // folder; failing to read it is the only error.
  static std::expected<AbsolutePathBuf, IoError> from_absolute_path(
      std::string_view path, const FileSystem& fs = real_file_system());
  static std::expected<AbsolutePathBuf, IoError> try_from(
      std::string path, const FileSystem& fs = real_file_system());
  // "~" expansion, then `absolutize_from(path, base)`.
  static AbsolutePathBuf resolve_path_against_base(std::string_view path, std::string_view base,
                                                   const FileSystem& fs = real_file_system());
  // Never reads the current folder: a path still relative after "~" expansion is an
  // InvalidInput error "path is not absolute: {path as given}".
  static std::expected<AbsolutePathBuf, IoError> from_absolute_path_checked(
      std::string_view path, const FileSystem& fs = real_file_system());

  // "~" and "~/rest" become the home folder (the thread's override, else the user's);
  // "~user", non-UTF-8 text and everything else come back unchanged.
  static std::string maybe_expand_home_directory(std::string_view path,
                                                 const FileSystem& fs = real_file_system());

  // Resolves the entry directly under "/" when it is a symbolic link (/tmp/x ->
  // /private/tmp/x on macOS); deeper links stay as written.
  static std::expected<AbsolutePathBuf, IoError> normalize_system_aliases(
      const AbsolutePathBuf& path, const FileSystem& fs = real_file_system());

  const std::string& str() const { return path_; }
  std::string_view as_str() const { return path_; }
  std::string to_path_buf() const { return path_; }
  // Invalid UTF-8 sequences become U+FFFD.
  std::string to_string_lossy() const;

  // `relative` resolved against this folder (an absolute argument replaces it).
  AbsolutePathBuf join(std::string_view relative) const;
  // None for the root.
  std::optional<AbsolutePathBuf> parent() const;
  // The last component; none for the root.
  std::optional<std::string_view> file_name() const;
  // Component-wise: /a/b starts with /a, not with /a/b/c or /a/bc.
  bool starts_with(const AbsolutePathBuf& prefix) const;

  friend bool operator==(const AbsolutePathBuf&, const AbsolutePathBuf&) = default;
  // Component by component, so /a/b sorts before /a-b.
  friend std::strong_ordering operator<=>(const AbsolutePathBuf& a, const AbsolutePathBuf& b);

 private:
  explicit AbsolutePathBuf(std::string normalized) : path_(std::move(normalized)) {}
  std::string path_;
};

// Why a path read from JSON has nothing to be resolved against.
enum class BaseError { NoBasePath };
std::string_view message(BaseError e);  // "AbsolutePathBuf deserialized without a base path"

// The two per-thread slots used while reading paths: a folder that relative paths resolve
// against, and a home folder for "~". Both start empty on every thread; nothing in the
// daemon fills them. Constructing a guard fills both for the current thread until it is
// destroyed, when the previous contents come back.
class AbsolutePathBufGuard {
 public:
  AbsolutePathBufGuard(std::optional<AbsolutePathBuf> base, std::optional<AbsolutePathBuf> home);
  ~AbsolutePathBufGuard();
  AbsolutePathBufGuard(const AbsolutePathBufGuard&) = delete;
  AbsolutePathBufGuard& operator=(const AbsolutePathBufGuard&) = delete;

  // The base slot when set; else none for an absolute `text`, an error for any other.
  static std::expected<std::optional<AbsolutePathBuf>, BaseError> deserialization_base(
      std::string_view text);
  static std::optional<AbsolutePathBuf> home_directory();

 private:
  std::optional<AbsolutePathBuf> saved_base_;
  std::optional<AbsolutePathBuf> saved_home_;
};

// Reads a path from a JSON string value; relative and "~" texts need the base slot.
// The error is the reader's message.
std::expected<AbsolutePathBuf, std::string> from_json(const json::Value& value);
// The same rules for a path that arrives as bare text.
std::expected<AbsolutePathBuf, std::string> from_json_text(std::string_view text);
// A JSON string; fails for a path that is not valid UTF-8.
std::expected<json::Value, std::string> to_json(const AbsolutePathBuf& path);

// Resolves every link unless a link below the top level would change the path, in which
// case the logical (absolutised) path is kept; a path that cannot be resolved also keeps
// its logical form. The only error is failing to read the current folder.
std::expected<std::string, IoError> canonicalize_preserving_symlinks(
    std::string_view path, const FileSystem& fs = real_file_system());
// True when the path or an ancestor is a symbolic link other than "/" or an entry directly
// under it (the macOS /tmp, /var, /etc aliases never count).
bool should_preserve_logical_path(std::string_view path,
                                  const FileSystem& fs = real_file_system());

// \\?\UNC\srv\share\x and \\.\UNC\... -> \\srv\share\x; \\?\C:\x and \\.\C:/x -> C:\x,
// C:/x; anything else none.
std::optional<std::string> normalize_windows_device_path(std::string_view text);

}  // namespace sarvik::absolute_path

template <>
struct std::hash<sarvik::absolute_path::AbsolutePathBuf> {
  size_t operator()(const sarvik::absolute_path::AbsolutePathBuf& p) const noexcept {
    return std::hash<std::string_view>{}(p.as_str());
  }
};
