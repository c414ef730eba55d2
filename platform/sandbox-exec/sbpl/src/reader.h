#pragma once

// The s-expression layer of the profile language: lists, symbols, numbers, strings and
// `#"..."` regex literals, with `;` line comments and `#| ... |#` block comments.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/sbpl/profile.h"

namespace sarvik::sbpl::detail {

struct Node {
  enum class Type { List, Symbol, Number, String, Regex };
  Type type = Type::List;
  std::string text;  // symbol name, decoded string, raw regex source, number digits
  std::vector<Node> items;
  std::size_t line = 1;
};

// The top-level forms of a profile text.
std::expected<std::vector<Node>, ProfileError> read_forms(std::string_view text);

}  // namespace sarvik::sbpl::detail
