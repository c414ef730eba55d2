#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sarvik/json/json.h"

namespace sarvik::protocol {

// One line of a command summary shown in an approval prompt.
struct ReadCommand {
  std::string cmd;
  std::string name;  // short display form of `path`
  std::string path;  // a path built from text; compared component by component
};
struct ListFilesCommand {
  std::string cmd;
  std::optional<std::string> path;
  friend bool operator==(const ListFilesCommand&, const ListFilesCommand&) = default;
};
struct SearchCommand {
  std::string cmd;
  std::optional<std::string> query;
  std::optional<std::string> path;
  friend bool operator==(const SearchCommand&, const SearchCommand&) = default;
};
struct UnknownCommand {
  std::string cmd;
  friend bool operator==(const UnknownCommand&, const UnknownCommand&) = default;
};

bool operator==(const ReadCommand& a, const ReadCommand& b);

using ParsedCommand = std::variant<ReadCommand, ListFilesCommand, SearchCommand, UnknownCommand>;

// Paths compare as paths: "a//b", "a/./b" and "a/b/" all equal "a/b".
bool same_path(std::string_view a, std::string_view b);

enum class ParsedCommandJsonError { PathNotUtf8 };
std::string_view message(ParsedCommandJsonError e);  // "path contains invalid UTF-8 characters"

// {"type": "read" | "list_files" | "search" | "unknown", ...members}; absent options are null.
std::expected<json::Value, ParsedCommandJsonError> to_json(const ParsedCommand& command);
std::expected<json::Value, ParsedCommandJsonError> to_json(const std::vector<ParsedCommand>& commands);

}  // namespace sarvik::protocol
