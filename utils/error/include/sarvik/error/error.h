#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarvik::error {

// A failure as a chain of messages: the root cause, wrapped by the steps that led to it.
// Libraries return their own error enums; layers above turn them into an Error and add the
// step they were taking, so a report reads "reserve HTTP proxy listener: bind ...: Address in use".
class Error {
 public:
  explicit Error(std::string root) { chain_.push_back(std::move(root)); }

  // Wraps the error in one more step; the new text becomes the outermost message.
  Error& context(std::string step) & {
    chain_.insert(chain_.begin(), std::move(step));
    return *this;
  }
  Error&& context(std::string step) && { return std::move(context(std::move(step))); }

  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  // The innermost message: what actually went wrong.
  const std::string& root_cause() const { return chain_.back(); }
  // Outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // Every message, outermost first, joined with ": ".
  std::string render() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

// A library error enum with one fixed text per variant: `std::string_view message(E)`.
template <class E>
concept HasMessage = requires(E e) {
  { message(e) } -> std::convertible_to<std::string_view>;
};

template <HasMessage E>
Error to_error(const E& e) {
  return Error(std::string(message(e)));
}

// Adds a step to the error of a failed result; a success passes through.
template <class T, class E>
std::expected<T, Error> with_context(std::expected<T, E> result, std::string step) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  if constexpr (std::same_as<E, Error>) {
    return std::unexpected(std::move(result.error()).context(std::move(step)));
  } else {
    return std::unexpected(to_error(result.error()).context(std::move(step)));
  }
}

// The text of an errno value as the C library gives it, followed by " (os error N)".
std::string os_error_text(int errno_value);

// An Error whose root is the errno text, wrapped by `step`.
Error os_error(int errno_value, std::string step);

}  // namespace sarvik::error
