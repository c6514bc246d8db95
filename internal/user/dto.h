#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "internal/auth/role.h"
#include "internal/json/reader.h"

namespace tracker::user {

// What creating or changing a user takes: the login and the password in clear,
// and on creation a display name (empty: the login) and the role. The admin
// tool and the users page fill it; the password is hashed before it is stored.
struct CreateUserDTO {
  std::string Login;
  std::string Password;
  std::string Name;
  auth::Role UserRole = auth::Role::kMember;
};

// The body of PATCH /api/session: what signed-in users change of themselves.
// Only the keys sent change. A new password comes with the current one; both
// are in clear and never written to any output.
struct UpdateSessionDTO {
  static constexpr std::string_view kRecord = "UpdateSessionDTO";

  std::optional<std::string> Name;
  std::optional<std::string> CurrentPassword;
  std::optional<std::string> Password;

  std::array<json::Field, 3> Fields() {
    return {{{"name", &Name}, {"current_password", &CurrentPassword}, {"password", &Password}}};
  }
};

}  // namespace tracker::user
