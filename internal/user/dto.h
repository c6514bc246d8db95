#pragma once

#include <string>

#include "internal/auth/role.h"

namespace tracker::user {

// What creating or changing a user takes: the login and the password in clear,
// and the role a new user gets. The admin tool and the users page fill it; the
// password is hashed before it is stored.
struct CreateUserDTO {
  std::string Login;
  std::string Password;
  auth::Role UserRole = auth::Role::kMember;
};

}  // namespace tracker::user
