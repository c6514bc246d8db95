#pragma once

#include <expected>
#include <string>

namespace tracker {

// An error is a value: the exact text that callers and API users see.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace tracker
