/*
 * Maps each Decision to its debug name and parses only the three lower-case policy words back,
 * keeping any other text in InvalidDecision.
 */
#include "sarvik/execpolicy/decision.h"

#include <string>

namespace sarvik::execpolicy {

std::string_view debug_text(Decision decision) {
  switch (decision) {
    case Decision::Allow:
      return "Allow";
    case Decision::Prompt:
      return "Prompt";
    case Decision::Forbidden:
      return "Forbidden";
  }
  // Reached only by a Decision outside the three enumerators, such as one made by a cast.
  return "";
}

std::expected<Decision, Error> parse_decision(std::string_view text) {
  if (text == "allow") return Decision::Allow;
  if (text == "prompt") return Decision::Prompt;
  if (text == "forbidden") return Decision::Forbidden;
  return std::unexpected(Error(InvalidDecision{std::string(text)}));
}

}  // namespace sarvik::execpolicy
