/*
 * Names the shell a program path refers to by its file name. detect_shell_type tries the known
 * names and, failing that, uses file_stem to drop the folders and one extension before trying
 * again, so "/usr/bin/bash" and "pwsh.exe" both match. Only "/" separates folders here.
 */
#include "sarvik/shell_command/shell_detect.h"

#include "sarvik/protocol/parse_command.h"
#include "sarvik/text/utf8.h"

namespace sarvik::shell_command {
namespace {

std::optional<ShellKind> exact_name(std::string_view text) {
  if (text == "zsh") return ShellKind::Zsh;
  if (text == "bash") return ShellKind::Bash;
  if (text == "pwsh" || text == "powershell") return ShellKind::PowerShell;
  if (text == "sh") return ShellKind::Sh;
  if (text == "cmd") return ShellKind::Cmd;
  return std::nullopt;
}

// The last normal component, skipping trailing "/" and "." pieces; none for "", "/", ".",
// or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  while (true) {
    while (path.ends_with('/')) path.remove_suffix(1);
    // Trailing "/." pieces are peeled one at a time together with the slashes, so "a/./" goes to
    // "a/.", then "a/", then "a".
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      if (path.empty()) return std::nullopt;
      continue;
    }
    break;
  }
  if (path.empty()) return std::nullopt;
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // A leading dot is part of the name, so ".bashrc" keeps its full name as the stem.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

}  // namespace

std::optional<ShellKind> detect_shell_type(std::string_view path) {
  // Each round strips one extension or the folders, so this ends.
  while (true) {
    // Known names are compared only for valid UTF-8, but stripping still goes on for other input.
    if (text::is_valid_utf8(path)) {
      if (auto kind = exact_name(path)) return kind;
    }
    auto stem = file_stem(path);
    // Stops when there is no stem, or when stripping no longer changes the path as
    // protocol::same_path judges it.
    if (!stem || protocol::same_path(*stem, path)) return std::nullopt;
    path = *stem;
  }
}

}  // namespace sarvik::shell_command
