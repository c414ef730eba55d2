/*
 * Locates the tool family's home folder. A non-empty, valid UTF-8 SARVIK_HOME value is checked
 * with the file system, must name an existing folder, and is returned canonicalized. Otherwise the
 * user's home plus "/.sarvik" is returned without looking at the disk. Failures are IoErrors whose
 * messages quote the variable's value through an escaping helper, and the no-argument overload
 * only feeds getenv and the real file system into the testable one.
 */
#include "sarvik/home_dir/home_dir.h"

#include <fmt/format.h>

#include <cstdlib>

#include "sarvik/text/utf8.h"

namespace sarvik::home_dir {

using absolute_path::AbsolutePathBuf;
using absolute_path::EntryKind;
using absolute_path::FileSystem;
using absolute_path::IoError;
using absolute_path::IoErrorKind;

namespace {

// The value in double quotes with quotes, backslashes and control characters escaped, so a
// strange value cannot break the message apart.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
          // C1 control characters (U+0080..U+009F), valid UTF-8 as the value was checked.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
          // Printable ASCII and any other UTF-8 bytes are copied unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

IoError io_error(IoErrorKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

std::expected<AbsolutePathBuf, IoError> from_variable(std::string_view path,
                                                      const FileSystem& fs) {
  // A failed lookup keeps the file system's error kind, e.g. EACCES on a parent gives
  // PermissionDenied, and appends its message.
  const auto kind = fs.status(path);
  if (!kind) {
    return std::unexpected(io_error(
        kind.error().kind,
        fmt::format("failed to read SARVIK_HOME {}: {}", quoted(path), kind.error().message)));
  }
  if (*kind == EntryKind::Missing) {
    return std::unexpected(io_error(
        IoErrorKind::NotFound,
        fmt::format("SARVIK_HOME points to {}, but that path does not exist", quoted(path))));
  }
  // Anything that exists but is not a folder, such as a regular file, is InvalidInput rather than
  // NotFound.
  if (*kind != EntryKind::Directory) {
    return std::unexpected(io_error(
        IoErrorKind::InvalidInput,
        fmt::format("SARVIK_HOME points to {}, but that path is not a directory", quoted(path))));
  }
  // Canonicalizing resolves links and dot segments, so a link to a folder yields the folder's own
  // path.
  const auto canonical = fs.canonicalize(path);
  if (!canonical) {
    return std::unexpected(io_error(canonical.error().kind,
                                    fmt::format("failed to canonicalize SARVIK_HOME {}: {}",
                                                quoted(path), canonical.error().message)));
  }
  return AbsolutePathBuf::from_absolute_path(*canonical, fs);
}

}  // namespace

std::expected<AbsolutePathBuf, IoError> find_sarvik_home(
    std::optional<std::string_view> sarvik_home_var, const FileSystem& fs) {
  // Unset, empty and non-UTF-8 values all take the default path; only a value passing all three
  // checks is examined and can fail.
  if (sarvik_home_var && !sarvik_home_var->empty() && text::is_valid_utf8(*sarvik_home_var)) {
    return from_variable(*sarvik_home_var, fs);
  }
  const auto home = fs.user_home();
  if (!home) {
    return std::unexpected(io_error(IoErrorKind::NotFound, "Could not find home directory."));
  }
  // Plain concatenation; with a home of "/Users/me/" this gives a doubled slash, which the tests
  // expect from_absolute_path to turn into "/Users/me/.sarvik".
  return AbsolutePathBuf::from_absolute_path(*home + "/.sarvik", fs);
}

std::expected<AbsolutePathBuf, IoError> find_sarvik_home() {
  const char* value = std::getenv("SARVIK_HOME");
  // A null getenv result means the variable is unset, which is distinct from set but empty.
  return find_sarvik_home(value ? std::optional<std::string_view>(value) : std::nullopt,
                          absolute_path::real_file_system());
}

}  // namespace sarvik::home_dir
