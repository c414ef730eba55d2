#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sarvik/absolute_path/file_system.h"

namespace sarvik::absolute_path {

// Lexical clean-up: runs of "/" count as one, "." goes, ".." drops the previous name (and
// does nothing at the root or at the start of a relative path). /a/./b/../c -> /a/c,
// ../x -> x; a relative path that cancels out entirely gives ".".
std::string normalize_path(std::string_view path);

// An absolute path normalised; a relative one joined onto the current folder first.
std::expected<std::string, IoError> absolutize(std::string_view path,
                                               const FileSystem& fs = real_file_system());

// As `absolutize` with `base` in place of the current folder; a relative base gives a
// relative result.
std::string absolutize_from(std::string_view path, std::string_view base);

}  // namespace sarvik::absolute_path
