#pragma once
// Results instead of exceptions: every fallible operation returns Result<T>, whose error
// carries the message text that callers show or report unchanged.

#include <expected>
#include <string>
#include <utility>

namespace qorva {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace qorva
