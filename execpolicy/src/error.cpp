/*
 * Turns policy errors into text in two ways. message gives the sentence shown for each variant,
 * and debug_text gives the variant name with its quoted payload plus, for the two example errors,
 * the location or None. debug_quote and debug_list are the shared pieces: every quoted field and
 * every list goes through debug_quote.
 */
#include "sarvik/execpolicy/error.h"

#include <fmt/format.h>

namespace sarvik::execpolicy {
namespace {

// Written in the same nested struct style as debug_text, with the path quoted and None when no
// location was recorded.
std::string debug_location(const std::optional<ErrorLocation>& location) {
  if (!location) return "None";
  const auto& r = location->range;
  // In fmt, doubled braces are literal braces, so only the bare {} fields take arguments.
  return fmt::format(
      "Some(ErrorLocation {{ path: {}, range: TextRange {{ start: TextPosition {{ line: {}, column: {} }}, "
      "end: TextPosition {{ line: {}, column: {} }} }} }})",
      debug_quote(location->path), r.start.line, r.start.column, r.end.line, r.end.column);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    // Puts a separator before every item but the first: {"a", "b"} gives ["a", "b"], and an empty
    // vector gives [].
    if (i > 0) out += ", ";
    out += debug_quote(items[i]);
  }
  out += "]";
  return out;
}

std::string message(const Error& error) {
  struct Message {
    std::string operator()(const InvalidDecision& e) const { return "invalid decision: " + e.text; }
    std::string operator()(const InvalidPattern& e) const { return "invalid pattern element: " + e.text; }
    std::string operator()(const InvalidExample& e) const { return "invalid example: " + e.text; }
    std::string operator()(const InvalidRule& e) const { return "invalid rule: " + e.text; }
    std::string operator()(const ExampleDidNotMatch& e) const {
      // Both lists are written with debug_list, so each rule and example text is quoted and
      // escaped.
      return fmt::format("expected every example to match at least one rule. rules: {}; unmatched examples: {}",
                         debug_list(e.rules), debug_list(e.examples));
    }
    std::string operator()(const ExampleDidMatch& e) const {
      // Unlike the lists above, the rule and the example go in raw, without quotes or escapes.
      return fmt::format("expected example to not match rule `{}`: {}", e.rule, e.example);
    }
    std::string operator()(const StarlarkError& e) const { return "starlark error: " + e.error; }
  };
  // std::visit chooses the overload by the active alternative, so a new Error alternative without
  // an overload here fails to compile.
  return std::visit(Message{}, error);
}

std::string debug_text(const Error& error) {
  struct Debug {
    std::string operator()(const InvalidDecision& e) const { return "InvalidDecision(" + debug_quote(e.text) + ")"; }
    std::string operator()(const InvalidPattern& e) const { return "InvalidPattern(" + debug_quote(e.text) + ")"; }
    std::string operator()(const InvalidExample& e) const { return "InvalidExample(" + debug_quote(e.text) + ")"; }
    std::string operator()(const InvalidRule& e) const { return "InvalidRule(" + debug_quote(e.text) + ")"; }
    std::string operator()(const ExampleDidNotMatch& e) const {
      return fmt::format("ExampleDidNotMatch {{ rules: {}, examples: {}, location: {} }}", debug_list(e.rules),
                         debug_list(e.examples), debug_location(e.location));
    }
    std::string operator()(const ExampleDidMatch& e) const {
      return fmt::format("ExampleDidMatch {{ rule: {}, example: {}, location: {} }}", debug_quote(e.rule),
                         debug_quote(e.example), debug_location(e.location));
    }
    // Shown as Starlark(...), not under the struct's own name.
    std::string operator()(const StarlarkError& e) const { return "Starlark(" + debug_quote(e.error) + ")"; }
  };
  return std::visit(Debug{}, error);
}

}  // namespace sarvik::execpolicy
