/*
 * Serializes a json::Value tree into compact JSON text with no whitespace. write walks the tree
 * through append_value, which dispatches on the stored alternative and recurses into arrays and
 * objects. append_object may sort members and drop repeated keys. Every string, key or value,
 * passes through append_string, which replaces invalid UTF-8 before append_quoted escapes it.
 * Numbers are written from their kept text rather than reformatted.
 */
#include <algorithm>

#include "sarvik/json/json.h"
#include "sarvik/text/utf8.h"

namespace sarvik::json {

namespace {

// Only control bytes, the quote and the backslash are escaped, so '/', DEL (0x7f) and multi-byte
// UTF-8 such as U+2028 pass through unchanged.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Bytes an escape adds: one for \" \\ \b \t \n \f \r, five for \u00xx.
size_t escape_growth(unsigned char c) {
  if (!needs_escape(c)) return 0;
  if (c >= 0x20 || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return 1;
  return 5;
}

// Copies unescaped runs in one append each rather than byte by byte; run_start marks the first
// byte not yet copied.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the whole string and what usually follows it, so that a large output chunk is
  // not copied again by a closing bracket.
  size_t escaped_size = text.size() + 2;
  // A first pass sizes the escaped result exactly: "a\nb" is 3 bytes of text, plus 2 quotes, plus
  // 1 for the escape, giving 6.
  for (const char ch : text) escaped_size += escape_growth(static_cast<unsigned char>(ch));
  if (const size_t need = out.size() + escaped_size; out.capacity() < need) {
    // Reserving a quarter more plus 64 bytes leaves room for following separators and brackets
    // without another reallocation.
    out.reserve(need + need / 4 + 64);
  }
  out += '"';
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text, run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Copies the tail after the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text, run_start);
  out += '"';
}

void append_string(std::string& out, std::string_view text) {
  // Valid text is quoted in place; only invalid input pays for the lossy copy.
  if (text::is_valid_utf8(text)) {
    append_quoted(out, text);
  } else {
    append_quoted(out, text::to_utf8_lossy(text));
  }
}

void append_value(std::string& out, const Value& value, KeyOrder order);

void append_object(std::string& out, const Object& object, KeyOrder order) {
  std::vector<const Object::Member*> members;
  members.reserve(object.size());
  for (const auto& m : object) members.push_back(&m);
  if (order == KeyOrder::Sorted) {
    // stable_sort keeps equal keys in insertion order, so the last member of each run of equal
    // keys is the one inserted last.
    std::stable_sort(members.begin(), members.end(),
                     [](auto* a, auto* b) { return a->first < b->first; });
    // A repeated key keeps only its last member, as a map would.
    std::vector<const Object::Member*> last;
    // For {"a":1,"b":2,"a":3,"b":4}, sorting gives a:1, a:3, b:2, b:4; skipping each member whose
    // successor has the same key leaves a:3, b:4.
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1]->first == members[i]->first) continue;
      last.push_back(members[i]);
    }
    members = std::move(last);
  }
  out += '{';
  bool first = true;
  for (const auto* m : members) {
    if (!first) out += ',';
    first = false;
    append_string(out, m->first);
    out += ':';
    append_value(out, m->second, order);
  }
  out += '}';
}

void append_value(std::string& out, const Value& value, KeyOrder order) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Number>) {
          // The number's stored text is written, so forms such as 1.50 or 1e3 come out as they
          // were read.
          out += v.text();
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_string(out, v);
        } else if constexpr (std::is_same_v<T, Array>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            append_value(out, v[i], order);
          }
          out += ']';
        } else {
          // The only remaining alternative is Object.
          append_object(out, v, order);
        }
      },
      value.storage());
}

}  // namespace

std::string write(const Value& value, KeyOrder order) {
  std::string out;
  append_value(out, value, order);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

}  // namespace sarvik::json
