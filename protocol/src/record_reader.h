#pragma once

// Reading of records and tagged unions from JSON values with the error texts that the
// permission records promise their callers.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sarvik/json/json.h"
#include "sarvik/protocol/json_error.h"

namespace sarvik::protocol::record {

// "string \"x\"", "integer `5`", "boolean `true`", "null", "sequence", "map", ...
std::string describe(const json::Value& v);

JsonError invalid_type(const json::Value& v, std::string_view expected);
JsonError invalid_value(std::string_view unexpected, std::string_view expected);
JsonError invalid_length(size_t count, std::string_view expected);
JsonError missing_field(std::string_view field);
JsonError duplicate_field(std::string_view field);
JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected);
JsonError unknown_field(std::string_view name, std::span<const std::string_view> expected);

// "struct X with 3 elements" / "... with 1 element".
std::string with_elements(std::string_view record, size_t count);

// A variant name accepted when reading, and the variant it selects.
struct VariantName {
  std::string_view name;
  size_t index;
};

struct VariantSet {
  std::span<const VariantName> names;      // accepted names, aliases included
  std::span<const std::string_view> listed;  // the names an unknown-variant error lists
  size_t count;                            // number of variants (valid indexes)
};

// A tag or enum name: a listed name, or an index below `count`.
JsonResult<size_t> read_variant_identifier(const json::Value& v, const VariantSet& set);

// An enum of unit variants: a name, or an object with that name as its one member and a null
// value.
JsonResult<size_t> read_unit_enum(const json::Value& v, const VariantSet& set);

JsonResult<std::string> read_string(const json::Value& v);
// Null is none.
JsonResult<std::optional<std::string>> read_optional_string(const json::Value& v);
JsonResult<std::optional<bool>> read_optional_bool(const json::Value& v);

// Walks the members of `object` in order, handing each named one to `on_field(index,
// value)`; a second occurrence of a named member fails. Returns which fields were met.
template <size_t N, class OnField>
JsonResult<std::array<bool, N>> visit_fields(const json::Object& object,
                                             const std::array<std::string_view, N>& fields,
                                             OnField&& on_field) {
  std::array<bool, N> seen{};
  for (const auto& [key, value] : object) {
    for (size_t i = 0; i < N; ++i) {
      if (key != fields[i]) continue;
      if (seen[i]) return std::unexpected(duplicate_field(fields[i]));
      seen[i] = true;
      if (auto r = on_field(i, value); !r) return std::unexpected(r.error());
      break;
    }
  }
  return seen;
}

// An internally tagged union split into its variant and the remaining members: an object
// without its tag member, or the array after its first element.
struct TaggedContent {
  size_t variant;
  json::Value rest;
};

JsonResult<TaggedContent> read_tagged(const json::Value& v, std::string_view tag,
                                      std::string_view expecting, const VariantSet& set);

}  // namespace sarvik::protocol::record
