/*
 * Builds the error messages for JSON reading and reads a few recurring shapes: strings, optional
 * values, variant identifiers, unit enums and tagged records. Variant identifiers match a
 * VariantSet by name or by numeric index. A unit enum is either such a string or a map with one
 * key and a null value. read_tagged separates a tag from the remaining content so that callers can
 * read the variant's members.
 */
#include "record_reader.h"

#include <fmt/format.h>

namespace sarvik::protocol::record {

namespace {

std::string backticked_list(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Two names give "expected `a` or `b`", and three give "expected one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("expected `{}`", names[0]);
    case 2:
      return fmt::format("expected `{}` or `{}`", names[0], names[1]);
    default:
      return "expected one of " + backticked_list(names);
  }
}

// Debug form of a string: quoted, with the usual escapes.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe(const json::Value& v) {
  if (v.is_null()) return "null";
  if (const bool* b = v.as_bool()) return fmt::format("boolean `{}`", *b ? "true" : "false");
  if (const json::Number* n = v.as_number()) {
    // The number's own text is shown, so it is not reformatted.
    if (n->is_integer()) return fmt::format("integer `{}`", n->text());
    return fmt::format("floating point `{}`", n->text());
  }
  if (const std::string* s = v.as_string()) return "string " + debug_string(*s);
  if (v.is_array()) return "sequence";
  // Everything that is not matched above is treated as an object.
  return "map";
}

JsonError invalid_type(const json::Value& v, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

JsonError invalid_value(std::string_view unexpected, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexpected, expected)};
}

JsonError invalid_length(size_t count, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", count, expected)};
}

JsonError missing_field(std::string_view field) {
  return {fmt::format("missing field `{}`", field)};
}

JsonError duplicate_field(std::string_view field) {
  return {fmt::format("duplicate field `{}`", field)};
}

JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  return {fmt::format("unknown variant `{}`, {}", name, one_of(expected))};
}

JsonError unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return {fmt::format("unknown field `{}`, there are no fields", name)};
  return {fmt::format("unknown field `{}`, {}", name, one_of(expected))};
}

std::string with_elements(std::string_view record, size_t count) {
  // with_elements("X", 1) gives "X with 1 element", and a count of 3 gives "X with 3 elements".
  return fmt::format("{} with {} element{}", record, count, count == 1 ? "" : "s");
}

JsonResult<size_t> read_variant_identifier(const json::Value& v, const VariantSet& set) {
  if (const std::string* s = v.as_string()) {
    // The names are scanned in order, and the first match wins, so several names can share one
    // index.
    for (const VariantName& n : set.names) {
      if (n.name == *s) return n.index;
    }
    return std::unexpected(unknown_variant(*s, set.listed));
  }
  // A number counts only when as_u64 yields a value. The index is bounded by set.count rather than
  // by the number of names, because aliases add names without adding indexes.
  if (const json::Number* n = v.as_number(); n && n->as_u64()) {
    uint64_t index = *n->as_u64();
    if (index < set.count) return static_cast<size_t>(index);
    return std::unexpected(invalid_value(
        describe(v), fmt::format("variant index 0 <= i < {}", set.count)));
  }
  return std::unexpected(invalid_type(v, "variant identifier"));
}

JsonResult<size_t> read_unit_enum(const json::Value& v, const VariantSet& set) {
  if (v.is_string()) return read_variant_identifier(v, set);
  if (const json::Object* o = v.as_object()) {
    // The map form must have exactly one key, as in {"read": null}, and its value must be null.
    if (o->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    const auto& [key, value] = *o->begin();
    // The key is wrapped as a JSON string so that it goes through the same name lookup.
    auto index = read_variant_identifier(json::Value(key), set);
    if (!index) return index;
    if (!value.is_null()) return std::unexpected(invalid_type(value, "unit variant"));
    return index;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

JsonResult<std::string> read_string(const json::Value& v) {
  if (const std::string* s = v.as_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

JsonResult<std::optional<std::string>> read_optional_string(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  return read_string(v);
}

JsonResult<std::optional<bool>> read_optional_bool(const json::Value& v) {
  if (v.is_null()) return std::optional<bool>();
  if (const bool* b = v.as_bool()) return std::optional<bool>(*b);
  return std::unexpected(invalid_type(v, "a boolean"));
}

JsonResult<TaggedContent> read_tagged(const json::Value& v, std::string_view tag,
                                      std::string_view expecting, const VariantSet& set) {
  if (const json::Array* a = v.as_array()) {
    // In array form, the first element is the tag and the rest is passed on as a new array. An
    // empty array reports the tag as missing.
    if (a->empty()) return std::unexpected(missing_field(tag));
    auto variant = read_variant_identifier(a->front(), set);
    if (!variant) return std::unexpected(variant.error());
    return TaggedContent{*variant, json::Array(a->begin() + 1, a->end())};
  }
  if (const json::Object* o = v.as_object()) {
    std::optional<size_t> variant;
    json::Object rest;
    // In object form, every key other than the tag is copied into `rest` in its original order. A
    // second occurrence of the tag is rejected.
    for (const auto& [key, value] : *o) {
      if (key != tag) {
        rest.push_back(key, value);
        continue;
      }
      if (variant) return std::unexpected(duplicate_field(tag));
      auto id = read_variant_identifier(value, set);
      if (!id) return std::unexpected(id.error());
      variant = *id;
    }
    if (!variant) return std::unexpected(missing_field(tag));
    return TaggedContent{*variant, std::move(rest)};
  }
  return std::unexpected(invalid_type(v, expecting));
}

}  // namespace sarvik::protocol::record
