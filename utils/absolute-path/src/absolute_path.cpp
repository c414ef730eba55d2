/*
 * Implements AbsolutePathBuf's factories, component-wise queries and ordering, the per-thread base
 * and home slots behind AbsolutePathBufGuard, JSON reading and writing of paths, and link-aware
 * canonicalisation. The factories expand a leading "~" through `maybe_expand_home_directory`,
 * which prefers the thread's home slot over the file system's user home, then normalise with
 * `absolutize` or `absolutize_from`. `from_json` and `from_json_text` consult the base slot first:
 * with a base set, any text resolves against it, and without one only text starting with "/" is
 * accepted. Every operating-system query goes through the FileSystem parameter.
 */
#include "sarvik/absolute_path/absolute_path.h"

#include <utility>

#include "sarvik/text/utf8.h"

namespace sarvik::absolute_path {

namespace {

// Both slots are thread_local, so a guard on one thread never changes how another thread resolves
// paths.
thread_local std::optional<AbsolutePathBuf> absolute_path_base;
thread_local std::optional<AbsolutePathBuf> absolute_path_home;

// The next component of a normalised path at `pos` (just past a separator or at 0).
std::string_view next_component(std::string_view path, size_t& pos) {
  // Returns the text up to the next '/' or the end, and moves pos one past that separator. For
  // "a/bc" from 0 it returns "a" and sets pos to 2; after the last component pos ends past
  // path.size().
  size_t end = path.find('/', pos);
  if (end == std::string_view::npos) end = path.size();
  std::string_view name = path.substr(pos, end - pos);
  pos = end + 1;
  return name;
}

}  // namespace

std::expected<AbsolutePathBuf, IoError> AbsolutePathBuf::from_absolute_path(std::string_view path,
                                                                            const FileSystem& fs) {
  // Expansion comes first so that "~/x" reaches `absolutize` as an absolute path. A failure from
  // `absolutize` is returned unchanged.
  auto absolute = absolutize(maybe_expand_home_directory(path, fs), fs);
  if (!absolute) return std::unexpected(std::move(absolute.error()));
  return AbsolutePathBuf(std::move(*absolute));
}

std::expected<AbsolutePathBuf, IoError> AbsolutePathBuf::try_from(std::string path,
                                                                  const FileSystem& fs) {
  // Takes the string by value but only forwards it as a view.
  return from_absolute_path(path, fs);
}

AbsolutePathBuf AbsolutePathBuf::resolve_path_against_base(std::string_view path,
                                                           std::string_view base,
                                                           const FileSystem& fs) {
  // Never fails, because `absolutize_from` reads nothing from the file system; only the home
  // lookup consults fs.
  return AbsolutePathBuf(absolutize_from(maybe_expand_home_directory(path, fs), base));
}

std::expected<AbsolutePathBuf, IoError> AbsolutePathBuf::from_absolute_path_checked(
    std::string_view path, const FileSystem& fs) {
  std::string expanded = maybe_expand_home_directory(path, fs);
  // The check runs on the expanded text, but the error message quotes the path as given, converted
  // lossily to UTF-8.
  if (!expanded.starts_with('/')) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, 0,
                                   "path is not absolute: " + text::to_utf8_lossy(path)});
  }
  // Joining onto "/" only normalises the already absolute text, so the current folder is never
  // read.
  return AbsolutePathBuf(absolutize_from(expanded, "/"));
}

std::string AbsolutePathBuf::maybe_expand_home_directory(std::string_view path,
                                                         const FileSystem& fs) {
  // Empty text, text without a leading '~' and text that is not valid UTF-8 pass through before
  // any home lookup.
  if (path.empty() || !path.starts_with('~') || !text::is_valid_utf8(path)) {
    return std::string(path);
  }
  std::optional<std::string> home;
  // The guard's home slot wins over fs.user_home(); with neither, the path comes back as given.
  if (auto slot = AbsolutePathBufGuard::home_directory()) {
    home = slot->str();
  } else {
    home = fs.user_home();
  }
  if (!home) return std::string(path);
  if (path.size() == 1) return *home;
  // Only "~" or "~/" followed by more text expands, so "~user" keeps its text.
  if (path[1] != '/') return std::string(path);
  // Extra slashes after the tilde are dropped: with home "/home/u", "~//a" gives "/home/u/a".
  std::string_view rest = path.substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string out = *home;
  if (!out.ends_with('/')) out += '/';
  out += rest;
  return out;
}

std::expected<AbsolutePathBuf, IoError> AbsolutePathBuf::normalize_system_aliases(
    const AbsolutePathBuf& path, const FileSystem& fs) {
  const std::string& p = path.path_;
  // A path not starting with '/' and the root itself have no top-level entry to resolve, so they
  // come back as they are.
  if (!p.starts_with('/') || p == "/") return path;
  size_t end = p.find('/', 1);
  // top is "/" plus the first component: "/tmp/x" gives "/tmp". With no second slash, end is npos
  // and top is the whole path.
  std::string top = p.substr(0, end);
  // lstat is used so that only a link at the top level is resolved. A missing entry is reported as
  // Missing, is not a link, and leaves the path unchanged.
  auto kind = fs.symlink_status(top);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != EntryKind::Symlink) return path;
  auto canonical = fs.canonicalize(top);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  std::string resolved = std::move(*canonical);
  // The remainder after the top component is appended to the resolved target, so "/tmp/x" with
  // /tmp -> /private/tmp becomes "/private/tmp/x". `from_absolute_path` then normalises the result
  // again.
  if (end != std::string::npos) {
    if (!resolved.ends_with('/')) resolved += '/';
    resolved += p.substr(end + 1);
  }
  return from_absolute_path(resolved, fs);
}

std::string AbsolutePathBuf::to_string_lossy() const { return text::to_utf8_lossy(path_); }

AbsolutePathBuf AbsolutePathBuf::join(std::string_view relative) const {
  // Reads nothing from the file system, so join cannot fail.
  return AbsolutePathBuf(absolutize_from(relative, path_));
}

std::optional<AbsolutePathBuf> AbsolutePathBuf::parent() const {
  if (path_ == "/") return std::nullopt;
  // Cuts at the last '/': "/a" has its slash at index 0 and so yields the root, while "/a/b"
  // yields "/a".
  size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return AbsolutePathBuf(slash == 0 ? "/" : path_.substr(0, slash));
}

std::optional<std::string_view> AbsolutePathBuf::file_name() const {
  if (path_ == "/") return std::nullopt;
  size_t slash = path_.rfind('/');
  // For "/a/b" this returns "b". The view points into path_, so it lives only as long as this
  // object.
  return std::string_view(path_).substr(slash == std::string::npos ? 0 : slash + 1);
}

bool AbsolutePathBuf::starts_with(const AbsolutePathBuf& prefix) const {
  const std::string& pre = prefix.path_;
  // The prefix must match as bytes first, and then end on a component boundary.
  if (!path_.starts_with(pre)) return false;
  // A prefix ending in '/' (only the root, given normalisation) or an exact match succeeds at
  // once.
  if (path_.size() == pre.size() || pre.ends_with('/')) return true;
  // "/a/bc" against "/a" fails here because the next byte is 'b', not '/'.
  return path_[pre.size()] == '/';
}

std::strong_ordering operator<=>(const AbsolutePathBuf& a, const AbsolutePathBuf& b) {
  std::string_view x = a.path_;
  std::string_view y = b.path_;
  // The root is a component of its own, before every name.
  const bool x_root = x.starts_with('/');
  const bool y_root = y.starts_with('/');
  // A rooted path sorts before an unrooted one.
  if (x_root != y_root) return x_root ? std::strong_ordering::less : std::strong_ordering::greater;
  size_t i = x_root ? 1 : 0;
  size_t j = y_root ? 1 : 0;
  // Comparing components rather than bytes matters: bytewise, '-' sorts below '/', putting /a-b
  // first, but "a" sorts before "a-" as a shorter prefix, so /a/b comes first.
  while (i < x.size() && j < y.size()) {
    std::string_view cx = next_component(x, i);
    std::string_view cy = next_component(y, j);
    if (auto c = cx.compare(cy); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  // When every compared component was equal, the path with components left over sorts later, so /a
  // comes before /a/b.
  const bool x_done = i >= x.size();
  const bool y_done = j >= y.size();
  if (x_done == y_done) return std::strong_ordering::equal;
  return x_done ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::string_view message(BaseError e) {
  switch (e) {
    case BaseError::NoBasePath: return "AbsolutePathBuf deserialized without a base path";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

AbsolutePathBufGuard::AbsolutePathBufGuard(std::optional<AbsolutePathBuf> base,
                                           std::optional<AbsolutePathBuf> home)
    : saved_base_(std::exchange(absolute_path_base, std::move(base))),
      saved_home_(std::exchange(absolute_path_home, std::move(home))) {}

AbsolutePathBufGuard::~AbsolutePathBufGuard() {
  // Restores both slots, including empty ones, to what they held before this guard.
  absolute_path_base = std::move(saved_base_);
  absolute_path_home = std::move(saved_home_);
}

std::expected<std::optional<AbsolutePathBuf>, BaseError> AbsolutePathBufGuard::deserialization_base(
    std::string_view text) {
  // A set base applies to every text, absolute or not. Without one, absolute text gets an empty
  // optional, meaning no base is needed.
  if (absolute_path_base) return absolute_path_base;
  if (text.starts_with('/')) return std::optional<AbsolutePathBuf>();
  return std::unexpected(BaseError::NoBasePath);
}

std::optional<AbsolutePathBuf> AbsolutePathBufGuard::home_directory() { return absolute_path_home; }

std::expected<AbsolutePathBuf, std::string> from_json_text(std::string_view text) {
  auto base = AbsolutePathBufGuard::deserialization_base(text);
  if (!base) return std::unexpected(std::string(message(base.error())));
  // With a base, resolving cannot fail. Without one, the text starts with "/", and any IoError
  // from `from_absolute_path` becomes its message string.
  if (*base) return AbsolutePathBuf::resolve_path_against_base(text, (*base)->str());
  auto path = AbsolutePathBuf::from_absolute_path(text);
  if (!path) return std::unexpected(std::move(path.error().message));
  return std::move(*path);
}

namespace {

// Builds a message naming the JSON kind found: an integer 3 gives "invalid type: integer `3`,
// expected a string". Anything not null, boolean, number or array is reported as a map; strings
// never reach here.
std::string type_error(const json::Value& value) {
  std::string found;
  if (value.is_null()) {
    found = "null";
  } else if (const bool* b = value.as_bool()) {
    found = *b ? "boolean `true`" : "boolean `false`";
  } else if (const json::Number* n = value.as_number()) {
    // The number's own text is quoted, so the message keeps the value as written.
    found = (n->is_integer() ? "integer `" : "floating point `") + n->text() + "`";
  } else if (value.is_array()) {
    found = "sequence";
  } else {
    found = "map";
  }
  return "invalid type: " + found + ", expected a string";
}

}  // namespace

std::expected<AbsolutePathBuf, std::string> from_json(const json::Value& value) {
  const std::string* text = value.as_string();
  // Non-string values fail before any slot lookup.
  if (text == nullptr) return std::unexpected(type_error(value));
  return from_json_text(*text);
}

std::expected<json::Value, std::string> to_json(const AbsolutePathBuf& path) {
  // Paths are byte strings, so they are checked before being emitted as a JSON string.
  if (!text::is_valid_utf8(path.as_str())) {
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  return json::Value(path.str());
}

bool should_preserve_logical_path(std::string_view path, const FileSystem& fs) {
  std::string current(path);
  // Walks from the full path up through each ancestor and lstat-checks every level except the root
  // and entries directly under it. For "/tmp/a/b" it checks "/tmp/a/b" and "/tmp/a", then passes
  // "/tmp" and "/". A failed query counts as not a link.
  while (!current.empty()) {
    while (current.size() > 1 && current.ends_with('/')) current.pop_back();
    size_t slash = current.rfind('/');
    const bool is_root = current == "/";
    const bool top_level = slash == 0 && !is_root;
    if (!is_root && !top_level) {
      auto kind = fs.symlink_status(current);
      if (kind && *kind == EntryKind::Symlink) return true;
    }
    if (is_root || slash == std::string::npos) break;
    // A slash at index 0 keeps "/" so that the next pass sees the root and ends the loop.
    current.resize(slash == 0 ? 1 : slash);
  }
  return false;
}

std::expected<std::string, IoError> canonicalize_preserving_symlinks(std::string_view path,
                                                                     const FileSystem& fs) {
  // The logical form is the home-expanded, absolutised path, and a failure there is the only error
  // returned.
  auto logical = absolutize(AbsolutePathBuf::maybe_expand_home_directory(path, fs), fs);
  if (!logical) return logical;
  const bool preserve = should_preserve_logical_path(*logical, fs);
  // A canonicalize failure, such as a missing entry, falls back to the logical form instead of an
  // error.
  auto canonical = fs.canonicalize(path);
  if (!canonical) return logical;
  // When a deeper link exists and resolving changed the path, the logical path wins. Otherwise the
  // resolved path is returned, so top-level aliases such as /tmp are still resolved.
  if (preserve && normalize_path(*canonical) != normalize_path(*logical)) return logical;
  return canonical;
}

std::optional<std::string> normalize_windows_device_path(std::string_view text) {
  // Matches two backslashes, then '?' or '.', then a backslash: the four-character device prefix.
  auto device_prefix = [](std::string_view t) {
    return t.size() >= 4 && t[0] == '\\' && t[1] == '\\' && (t[2] == '?' || t[2] == '.') &&
           t[3] == '\\';
  };
  if (!device_prefix(text)) return std::nullopt;
  // The UNC form keeps everything after the eight-character prefix and restores two leading
  // backslashes, so \\?\UNC\srv\share\x gives \\srv\share\x.
  if (text.size() >= 8 && text.substr(4, 4) == "UNC\\") {
    return "\\\\" + std::string(text.substr(8));
  }
  if (text.size() >= 7) {
    char letter = text[4];
    const bool ascii_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    // A drive form needs an ASCII letter, ':' and a separator at indexes 4 to 6. The prefix is
    // dropped and the separator is kept as written, so \\.\C:/x gives C:/x, while a bare \\?\C: is
    // too short and gives none.
    if (ascii_letter && text[5] == ':' && (text[6] == '/' || text[6] == '\\')) {
      return std::string(text.substr(4));
    }
  }
  return std::nullopt;
}

}  // namespace sarvik::absolute_path
