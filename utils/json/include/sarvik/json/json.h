#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sarvik::json {

class Value;

// A JSON number held exactly: an integer in the signed or unsigned 64-bit range as that
// integer, anything else as the characters received (written back unchanged).
class Number {
 public:
  explicit Number(int64_t v) : repr_(v) {}
  // Values that fit in int64_t are held as int64_t, so that equal integers compare equal
  // whichever constructor made them.
  explicit Number(uint64_t v);
  // `text` must be a valid JSON number literal. An integer literal in range becomes that
  // integer (as the reader does); "-0", fractions and exponents stay text.
  static Number from_text(std::string text);

  std::optional<int64_t> as_i64() const;
  std::optional<uint64_t> as_u64() const;
  // Integers convert exactly where they can; texts through strtod.
  double as_f64() const;
  // The literal as it is written out.
  std::string text() const;
  bool is_integer() const { return !std::holds_alternative<std::string>(repr_); }

  friend bool operator==(const Number&, const Number&) = default;

 private:
  explicit Number(std::string text) : repr_(std::move(text)) {}
  std::variant<int64_t, uint64_t, std::string> repr_;
};

using Array = std::vector<Value>;

// An object's members in the order they were read or added. A member read twice is kept
// twice (readers that must refuse duplicate fields ask `first_duplicate_key`); lookups see
// the last one, as a later member overrides an earlier one.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  Object(std::initializer_list<Member> members);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces every member named `key` by one with `value`, or appends it.
  void set(std::string key, Value value);
  // Appends without looking for an existing member (for readers).
  void push_back(std::string key, Value value);
  bool erase(std::string_view key);
  std::optional<std::string> first_duplicate_key() const;

  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }
  auto begin() { return members_.begin(); }
  auto end() { return members_.end(); }

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

struct Null {
  friend bool operator==(Null, Null) = default;
};

class Value {
 public:
  using Storage = std::variant<Null, bool, Number, std::string, Array, Object>;

  Value() : v_(Null{}) {}
  Value(std::nullptr_t) : v_(Null{}) {}
  Value(bool b) : v_(b) {}
  template <std::signed_integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) : v_(Number(static_cast<int64_t>(i))) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  Value(U u) : v_(Number(static_cast<uint64_t>(u))) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<Null>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_number() const { return std::holds_alternative<Number>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }

  // Each gives nothing (nullptr) when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const Number* as_number() const { return std::get_if<Number>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  std::optional<int64_t> as_i64() const;
  std::optional<uint64_t> as_u64() const;

  // Member lookup; nullptr when this is not an object or has no such member.
  const Value* find(std::string_view key) const;

  const Storage& storage() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

struct ParseError {
  std::string message;  // what was wrong, with the line and column
  size_t offset = 0;    // byte offset into the input
};

// Arrays and objects nested deeper than this are refused (the reader recurses).
inline constexpr size_t kMaxDepth = 512;

// Reads one JSON document (surrounding white space allowed, nothing else after it).
// Strict: strings must be valid UTF-8 and \u escapes must pair surrogates; no byte order mark.
std::expected<Value, ParseError> parse(std::string_view text);

enum class KeyOrder {
  // Members in ascending byte order, recursively (the daemon's output). Like a map, a key held
  // twice is written once, with its last value.
  Sorted,
  AsInserted,  // members as stored (records with a declared member order)
};

// Compact JSON. Escapes only '"', '\\' and control characters (\b \t \n \f \r, others as
// \u00xx in lower case); '/' and non-ASCII bytes are written as they are. A string that is not
// valid UTF-8 is written with each invalid sequence replaced by U+FFFD, so the output is
// always valid JSON.
std::string write(const Value& value, KeyOrder order = KeyOrder::Sorted);

// The escaped form of one string, quotes included.
std::string quote(std::string_view text);

}  // namespace sarvik::json
