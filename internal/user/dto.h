#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "internal/json/reader.h"

namespace tracker::user {

// What creating or changing a user takes: the login and the password in clear,
// and on creation a display name (empty: the login). Only the admin tool fills
// it; the password is hashed before it is stored.
struct CreateUserDTO {
  std::string Login;
  std::string Password;
  std::string Name;
};

// The body of PATCH /api/session: what signed-in users change of themselves.
// Only the keys sent change.
struct UpdateSessionDTO {
  static constexpr std::string_view kRecord = "UpdateSessionDTO";

  std::optional<std::string> Name;

  std::array<json::Field, 1> Fields() { return {{{"name", &Name}}}; }
};

}  // namespace tracker::user
