#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/absolute_path/file_system.h"

namespace sarvik::home_dir {

// The tool family's home folder: SARVIK_HOME when set (an existing folder, returned with its
// links resolved), else ".sarvik" in the user's home folder (not examined). A set, non-empty
// SARVIK_HOME that is unusable is an error, never a reason to fall back.
std::expected<absolute_path::AbsolutePathBuf, absolute_path::IoError> find_sarvik_home();

// The same with the variable's raw value (none when unset) and the file system given.
std::expected<absolute_path::AbsolutePathBuf, absolute_path::IoError> find_sarvik_home(
    std::optional<std::string_view> sarvik_home_var, const absolute_path::FileSystem& fs);

}  // namespace sarvik::home_dir
