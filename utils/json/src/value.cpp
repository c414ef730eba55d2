/*
 * Implements the JSON value types. Number keeps an integer literal as int64_t when it fits, as
 * uint64_t above that, and any other literal as its text. Object is a member vector in which
 * lookups take the last occurrence, set collapses repeats into the first position, and equality
 * ignores order between different keys. Value's numeric and lookup accessors forward to these.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "sarvik/json/json.h"

namespace sarvik::json {

namespace {

template <typename T>
std::optional<T> parse_integer(std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Partial consumption counts as failure, so "12x" is refused, and an out-of-range value gives
  // nothing rather than a clamped number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The integer a valid number literal denotes, when it is a plain integer in the 64-bit ranges.
std::optional<Number> integer_from_literal(std::string_view text) {
  // Fractions and exponents are never integers here; "-0" is the integer 0 and is written so.
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  if (auto i = parse_integer<int64_t>(text)) return Number(*i);
  // A negative that missed int64_t, like "-9223372036854775809", cannot be unsigned, so it stays
  // text.
  if (text.starts_with('-')) return std::nullopt;
  // Only integers above INT64_MAX get here, up to 18446744073709551615; "18446744073709551616"
  // overflows both types and stays text.
  if (auto u = parse_integer<uint64_t>(text)) return Number(*u);
  return std::nullopt;
}

}  // namespace

Number::Number(uint64_t v) {
  // E.g. Number(uint64_t{5}) stores int64_t 5 and equals Number(int64_t{5}); values from 2^63 up
  // stay uint64_t.
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    repr_ = static_cast<int64_t>(v);
  } else {
    repr_ = v;
  }
}

Number Number::from_text(std::string text) {
  if (auto n = integer_from_literal(text)) return *n;
  return Number(std::move(text));
}

std::optional<int64_t> Number::as_i64() const {
  if (auto i = std::get_if<int64_t>(&repr_)) return *i;
  return std::nullopt;
}

std::optional<uint64_t> Number::as_u64() const {
  if (auto u = std::get_if<uint64_t>(&repr_)) return *u;
  // A non-negative int64_t widens to uint64_t; a negative gives nothing.
  if (auto i = std::get_if<int64_t>(&repr_); i && *i >= 0) return static_cast<uint64_t>(*i);
  return std::nullopt;
}

double Number::as_f64() const {
  if (auto i = std::get_if<int64_t>(&repr_)) return static_cast<double>(*i);
  if (auto u = std::get_if<uint64_t>(&repr_)) return static_cast<double>(*u);
  const auto& text = std::get<std::string>(repr_);
  // from_chars, not strtod: it ignores the locale's decimal point.
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // from_chars leaves d unchanged when out of range, so the result is chosen from the text:
  // "1e400" gives infinity, "1e-400" gives 0.0 and "-1e-400" gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text.starts_with('-');
    // Out of range means either overflow or underflow; the exponent's sign tells which.
    const auto e = text.find_first_of("eE");
    // Any '-' after the exponent letter marks a negative exponent, so the magnitude was too small
    // rather than too large.
    const bool tiny = e != std::string::npos && text.find('-', e) != std::string::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  return d;
}

std::string Number::text() const {
  if (auto i = std::get_if<int64_t>(&repr_)) return std::to_string(*i);
  if (auto u = std::get_if<uint64_t>(&repr_)) return std::to_string(*u);
  return std::get<std::string>(repr_);
}

Object::Object(std::initializer_list<Member> members) : members_(members) {}

const Value* Object::find(std::string_view key) const {
  // Scanning from the back makes the last of repeated members win.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Object::set(std::string key, Value value) {
  auto first = std::find_if(members_.begin(), members_.end(),
                            [&](const Member& m) { return m.first == key; });
  if (first == members_.end()) {
    members_.emplace_back(std::move(key), std::move(value));
    return;
  }
  first->second = std::move(value);
  // E.g. members a=1, b=2, a=3 after set("a", 4) become a=4, b=2: the first keeps its place and
  // later repeats are removed.
  members_.erase(std::remove_if(std::next(first), members_.end(),
                                [&](const Member& m) { return m.first == key; }),
                 members_.end());
}

void Object::push_back(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
}

bool Object::erase(std::string_view key) {
  // Removes every member with the key and reports whether any was removed.
  return std::erase_if(members_, [&](const Member& m) { return m.first == key; }) > 0;
}

std::optional<std::string> Object::first_duplicate_key() const {
  // Quadratic, but objects are small; reports the key whose second occurrence comes first.
  for (size_t i = 1; i < members_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // For keys a, b, b, a this returns "b", whose second occurrence (index 2) comes before that
      // of "a" (index 3).
      if (members_[j].first == members_[i].first) return members_[i].first;
    }
  }
  return std::nullopt;
}

bool operator==(const Object& a, const Object& b) {
  if (a.members_.size() != b.members_.size()) return false;
  // Member order between different keys does not matter; the order of repeats does.
  auto by_key = [](const Object& o) {
    std::vector<const Object::Member*> sorted;
    for (const auto& m : o.members_) sorted.push_back(&m);
    // The stable sort keeps repeats of one key in stored order, so {a:1, b:2} equals {b:2, a:1}
    // but {a:1, a:2} differs from {a:2, a:1}.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](auto* x, auto* y) { return x->first < y->first; });
    return sorted;
  };
  const auto sa = by_key(a);
  const auto sb = by_key(b);
  for (size_t i = 0; i < sa.size(); ++i) {
    // Compares the key and value of the members at each sorted position; equal sizes were checked
    // above.
    if (*sa[i] != *sb[i]) return false;
  }
  return true;
}

std::optional<int64_t> Value::as_i64() const {
  if (auto n = as_number()) return n->as_i64();
  return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const {
  if (auto n = as_number()) return n->as_u64();
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  if (auto o = as_object()) return o->find(key);
  return nullptr;
}

}  // namespace sarvik::json
