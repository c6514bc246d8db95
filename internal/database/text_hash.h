#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tracker::database {

// Hashes statement texts so that a string_view finds a stored string without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace tracker::database
