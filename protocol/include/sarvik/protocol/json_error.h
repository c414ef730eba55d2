#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace sarvik::protocol {

// A failed read or write of a permission record. The text follows fixed templates
// ("missing field `access`", "unknown variant `x`, expected one of `a`, `b`", "invalid
// length 1, expected struct X with 3 elements"), which callers show as they are.
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

inline std::string_view message(const JsonError& e) { return e.message; }

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace sarvik::protocol
