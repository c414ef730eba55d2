#pragma once

// File-system permission entries: a path (concrete, glob or special), an access mode and an
// optional missing-path behaviour, with their JSON twins, readers and two writers.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/json/json.h"
#include "sarvik/path_uri/path_uri.h"
#include "sarvik/protocol/json_error.h"

namespace sarvik::protocol {

using absolute_path::AbsolutePathBuf;
using path_uri::PathConvention;
using path_uri::PathUri;

struct RawFileSystemSandboxEntry;

// Ordered: at equal depth Deny beats Write beats Read.
enum class FileSystemAccessMode { Read, Write, Deny };

// "read", "write", "deny".
std::string_view to_string(FileSystemAccessMode mode);
// "Read", "Write", "Deny".
std::string_view debug_name(FileSystemAccessMode mode);

enum class FileSystemSandboxEntryMissingPathBehavior { Skip };

// A symbolic location resolved against a working folder and the environment.
struct FileSystemSpecialPath {
  enum class Kind { Root, Minimal, ProjectRoots, Tmpdir, SlashTmp, Unknown };

  Kind kind = Kind::Root;
  std::string path;                    // Unknown only
  std::optional<std::string> subpath;  // ProjectRoots and Unknown only

  static FileSystemSpecialPath root() { return {Kind::Root, {}, {}}; }
  static FileSystemSpecialPath minimal() { return {Kind::Minimal, {}, {}}; }
  static FileSystemSpecialPath project_roots(std::optional<std::string> subpath = {}) {
    return {Kind::ProjectRoots, {}, std::move(subpath)};
  }
  static FileSystemSpecialPath tmpdir() { return {Kind::Tmpdir, {}, {}}; }
  static FileSystemSpecialPath slash_tmp() { return {Kind::SlashTmp, {}, {}}; }
  static FileSystemSpecialPath unknown(std::string path, std::optional<std::string> subpath = {}) {
    return {Kind::Unknown, std::move(path), std::move(subpath)};
  }

  // Reads {"kind": ...} (or ["kind", members...]).
  static JsonResult<FileSystemSpecialPath> from_json(const json::Value& v);
  // Members in ascending byte order.
  json::Value to_json() const;
  // Compact, members in declaration order.
  void write_json(std::string& out) const;

  friend bool operator==(const FileSystemSpecialPath&, const FileSystemSpecialPath&) = default;
};

// Where an entry applies: a concrete path, a glob pattern or a special path.
struct FileSystemPath {
  struct Path {
    PathUri path;
    friend bool operator==(const Path&, const Path&) = default;
  };
  struct GlobPattern {
    std::string pattern;
    friend bool operator==(const GlobPattern&, const GlobPattern&) = default;
  };
  struct Special {
    FileSystemSpecialPath value;
    friend bool operator==(const Special&, const Special&) = default;
  };

  std::variant<Path, GlobPattern, Special> value;

  static FileSystemPath from(const AbsolutePathBuf& path);
  static FileSystemPath from_uri(PathUri uri) { return {Path{std::move(uri)}}; }
  static FileSystemPath glob(std::string pattern) { return {GlobPattern{std::move(pattern)}}; }
  static FileSystemPath special(FileSystemSpecialPath s) { return {Special{std::move(s)}}; }

  const PathUri* as_path() const;
  const std::string* as_glob() const;
  const FileSystemSpecialPath* as_special() const;

  friend bool operator==(const FileSystemPath&, const FileSystemPath&) = default;
};

struct FileSystemSandboxEntry {
  FileSystemPath path;
  FileSystemAccessMode access = FileSystemAccessMode::Read;
  std::optional<FileSystemSandboxEntryMissingPathBehavior> missing_path_behavior;

  // Fails with the text of the path conversion.
  static std::expected<FileSystemSandboxEntry, std::string> try_from(
      const RawFileSystemSandboxEntry& raw);

  friend bool operator==(const FileSystemSandboxEntry&, const FileSystemSandboxEntry&) = default;
};

// The JSON twin of FileSystemPath: a concrete path travels as its native path text.
struct RawFileSystemPath {
  struct Path {
    std::string path;
    friend bool operator==(const Path&, const Path&) = default;
  };
  using GlobPattern = FileSystemPath::GlobPattern;
  using Special = FileSystemPath::Special;

  std::variant<Path, GlobPattern, Special> value;

  // "permission path cannot be represented losslessly" when the path's native text does not
  // read back to the same URI.
  static std::expected<RawFileSystemPath, std::string> try_from(const FileSystemPath& path);

  static JsonResult<RawFileSystemPath> from_json(const json::Value& v);
  json::Value to_json() const;
  void write_json(std::string& out) const;

  friend bool operator==(const RawFileSystemPath&, const RawFileSystemPath&) = default;
};

struct RawFileSystemSandboxEntry {
  RawFileSystemPath path;
  FileSystemAccessMode access = FileSystemAccessMode::Read;
  std::optional<FileSystemSandboxEntryMissingPathBehavior> missing_path_behavior;

  static std::expected<RawFileSystemSandboxEntry, std::string> try_from(
      const FileSystemSandboxEntry& entry);

  static JsonResult<RawFileSystemSandboxEntry> from_json(const json::Value& v);
  json::Value to_json() const;
  void write_json(std::string& out) const;

  friend bool operator==(const RawFileSystemSandboxEntry&,
                         const RawFileSystemSandboxEntry&) = default;
};

JsonResult<FileSystemAccessMode> access_mode_from_json(const json::Value& v);
JsonResult<FileSystemSandboxEntryMissingPathBehavior> missing_path_behavior_from_json(
    const json::Value& v);

// A path text from JSON: an absolute path (or one the thread's base folder resolves), else a
// native path text in either convention. The error is the native-text conversion's message.
std::expected<PathUri, std::string> path_uri_from_raw(std::string_view text);

}  // namespace sarvik::protocol
