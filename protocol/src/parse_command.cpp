/*
 * Converts parsed shell commands into JSON values and compares read commands by the components of
 * their paths. Each to_json overload dispatches on the command's variant through a local visitor.
 * Only read commands can fail, when their path is not valid UTF-8, and the list overload stops at
 * the first such failure. same_path splits both paths with components, so spellings that differ
 * only by repeated slashes or inner "." segments compare equal.
 */
#include "sarvik/protocol/parse_command.h"

#include "sarvik/text/utf8.h"

namespace sarvik::protocol {
namespace {

// The components of a path as a path library sees them: a leading "/" is its own component,
// empty pieces and "." (except at the start) disappear.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  // The leading slash is its own component, so "/a" and "a" stay different even though both split
  // into the piece "a".
  if (path.starts_with('/')) out.push_back("/");
  size_t pos = 0;
  // The `<=` lets the text after the last slash be read. For "a/b": pos 0 gives "a", pos 2 runs to
  // the end for "b", and pos 4 ends the loop. For "a/", the final piece at pos 2 is empty and is
  // dropped.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(pos, end - pos);
    // A leading "." survives ("./a" is not "a"); any later one is dropped.
    if (!piece.empty() && (piece != "." || pos == 0)) out.push_back(piece);
    pos = end + 1;
  }
  return out;
}

json::Value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

// "a//./b" and "a/b" both split into ["a", "b"], so they are the same path, but "./a" gives [".",
// "a"] and differs from "a".
bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool operator==(const ReadCommand& a, const ReadCommand& b) {
  // The path is compared by components rather than as text, so "x/" and "x" match.
  return a.cmd == b.cmd && a.name == b.name && same_path(a.path, b.path);
}

std::string_view message(ParsedCommandJsonError e) {
  switch (e) {
    case ParsedCommandJsonError::PathNotUtf8:
      return "path contains invalid UTF-8 characters";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

std::expected<json::Value, ParsedCommandJsonError> to_json(const ParsedCommand& command) {
  struct Writer {
    std::expected<json::Value, ParsedCommandJsonError> operator()(const ReadCommand& c) const {
      // Read commands are the only variant whose text is checked before it is emitted.
      if (!text::is_valid_utf8(c.path)) return std::unexpected(ParsedCommandJsonError::PathNotUtf8);
      return json::Object{{"type", "read"}, {"cmd", c.cmd}, {"name", c.name}, {"path", c.path}};
    }
    std::expected<json::Value, ParsedCommandJsonError> operator()(const ListFilesCommand& c) const {
      // An absent path becomes JSON null rather than an omitted key.
      return json::Object{{"type", "list_files"}, {"cmd", c.cmd}, {"path", optional_text(c.path)}};
    }
    std::expected<json::Value, ParsedCommandJsonError> operator()(const SearchCommand& c) const {
      return json::Object{{"type", "search"},
                          {"cmd", c.cmd},
                          {"query", optional_text(c.query)},
                          {"path", optional_text(c.path)}};
    }
    std::expected<json::Value, ParsedCommandJsonError> operator()(const UnknownCommand& c) const {
      return json::Object{{"type", "unknown"}, {"cmd", c.cmd}};
    }
  };
  return std::visit(Writer{}, command);
}

std::expected<json::Value, ParsedCommandJsonError> to_json(const std::vector<ParsedCommand>& commands) {
  json::Array out;
  out.reserve(commands.size());
  for (const auto& command : commands) {
    auto value = to_json(command);
    // One failing command discards the whole array, so callers never get partial output.
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace sarvik::protocol
