#pragma once

#include <string>

namespace tracker::user {

// What creating or changing a user takes: the login and the password in clear.
// Only the admin tool fills it; the password is hashed before it is stored.
struct CreateUserDTO {
  std::string Login;
  std::string Password;
};

}  // namespace tracker::user
