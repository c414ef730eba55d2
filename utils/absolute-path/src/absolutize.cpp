/*
 * Lexical path cleanup that touches no file system except to read the current folder.
 * normalize_path folds empty, "." and ".." names. absolutize_from joins a relative path onto a
 * base and then folds the result. absolutize takes that base from a FileSystem.
 */
#include "sarvik/absolute_path/absolutize.h"

#include <vector>

namespace sarvik::absolute_path {

std::string normalize_path(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A ".." with nothing left to cancel is dropped, so "/.." gives "/" and "../x" gives "x".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  // When every name cancels out on a relative path, as in "a/..", the result is "." rather than an
  // empty string.
  if (out.empty()) out = ".";
  return out;
}

std::string absolutize_from(std::string_view path, std::string_view base) {
  if (path.starts_with('/') || base.empty()) return normalize_path(path);
  std::string joined(base);
  if (!joined.ends_with('/')) joined += '/';
  joined += path;
  return normalize_path(joined);
}

std::expected<std::string, IoError> absolutize(std::string_view path, const FileSystem& fs) {
  if (path.starts_with('/')) return normalize_path(path);
  auto cwd = fs.current_dir();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  return absolutize_from(path, *cwd);
}

}  // namespace sarvik::absolute_path
