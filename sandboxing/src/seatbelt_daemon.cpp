/*
 * Builds the denial text that hides one folder from the sandboxed command: no reads, writes or
 * unix-socket connections within it, and no unlinking of any of its ancestor folders.
 */
#include <fmt/format.h>

#include "sarvik/json/json.h"
#include "sarvik/sandboxing/seatbelt.h"
#include "sarvik/text/utf8.h"

namespace sarvik::sandboxing {
namespace {

// Purely textual: "/a/b/" gives "/a", "/a" gives "/", and "/" or a path without a slash gives
// empty, which ends the caller's loop.
std::string_view lexical_parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::expected<std::string, SeatbeltCommandError> protection_policy(std::string_view folder) {
  const std::string quoted = json::quote(text::to_utf8_lossy(folder));
  std::string text = fmt::format(
      "(deny file-read* file-write* (literal {0}) (subpath {0}))\n"
      "(deny network-outbound (remote unix-socket (subpath {0})))",
      quoted);
  // For "/v/x/y" this adds unlink denials for "/v/x", "/v" and "/".
  for (std::string_view ancestor = lexical_parent(folder); !ancestor.empty();
       ancestor = lexical_parent(ancestor)) {
    text += fmt::format(
        "\n(deny file-write-unlink (require-all (vnode-type DIRECTORY) (literal {})))",
        json::quote(text::to_utf8_lossy(ancestor)));
  }
  return text;
}

}  // namespace sarvik::sandboxing
