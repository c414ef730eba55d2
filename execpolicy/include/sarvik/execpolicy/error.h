#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sarvik::execpolicy {

struct TextPosition {
  size_t line = 1;  // counted from 1
  size_t column = 1;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};
struct TextRange {
  TextPosition start;
  TextPosition end;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};
struct ErrorLocation {
  std::string path;  // the policy file's name
  TextRange range;
  friend bool operator==(const ErrorLocation&, const ErrorLocation&) = default;
};

struct InvalidDecision {
  std::string text;
  friend bool operator==(const InvalidDecision&, const InvalidDecision&) = default;
};
struct InvalidPattern {
  std::string text;
  friend bool operator==(const InvalidPattern&, const InvalidPattern&) = default;
};
struct InvalidExample {
  std::string text;
  friend bool operator==(const InvalidExample&, const InvalidExample&) = default;
};
struct InvalidRule {
  std::string text;
  friend bool operator==(const InvalidRule&, const InvalidRule&) = default;
};
struct ExampleDidNotMatch {
  std::vector<std::string> rules;
  std::vector<std::string> examples;
  std::optional<ErrorLocation> location;
  friend bool operator==(const ExampleDidNotMatch&, const ExampleDidNotMatch&) = default;
};
struct ExampleDidMatch {
  std::string rule;
  std::string example;
  std::optional<ErrorLocation> location;
  friend bool operator==(const ExampleDidMatch&, const ExampleDidMatch&) = default;
};
struct StarlarkError {
  std::string error;  // the interpreter's text
  friend bool operator==(const StarlarkError&, const StarlarkError&) = default;
};

// The policy engine's and the policy language's error. The variant index is the error code.
using Error = std::variant<InvalidDecision, InvalidPattern, InvalidExample, InvalidRule, ExampleDidNotMatch,
                           ExampleDidMatch, StarlarkError>;

// One fixed text per variant with its payload filled in ("invalid pattern element: ...");
// the location is never part of it.
std::string message(const Error& error);
// The variant name and payload, for logs and tests.
std::string debug_text(const Error& error);

// A text in double quotes with backslash escapes, as lists are written in messages.
std::string debug_quote(std::string_view text);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& items);

}  // namespace sarvik::execpolicy
