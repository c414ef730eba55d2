#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sarvik/path_uri/path_uri.h"

namespace sarvik::path_uri {

// Builds "file://[host]/seg/..." from native segments: empty and "." go, ".." never climbs
// below `floor` segments (1 keeps a drive or share). A trailing empty segment keeps the
// trailing "/", and a bare drive becomes "X:/". None when the host cannot be set or the
// result does not validate.
std::optional<PathUri> path_uri_from_segments(size_t floor, std::optional<std::string_view> host,
                                              std::span<const std::string_view> segments);

// A Windows drive or UNC text as it is (no device prefix handling); device paths and texts
// holding NUL are held opaque; none for anything not absolute.
std::optional<PathUri> parse_unnormalized_windows_path(std::string_view text);

// The opaque URI of the text's UTF-16LE code units.
PathUri windows_opaque_path_uri(std::string_view text);

}  // namespace sarvik::path_uri
