#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/json/reader.h"

namespace tracker::auth {

// The login body, decoded strictly. Missing keys leave empty texts.
struct LoginDto {
  static constexpr std::string_view kRecord = "LoginDto";

  std::string Login;
  std::string Password;  // in clear: never written to any output

  std::array<json::Field, 2> Fields() { return {{{"login", &Login}, {"password", &Password}}}; }
};

// POST /api/tokens.
struct CreateTokenDto {
  static constexpr std::string_view kRecord = "CreateTokenDto";

  std::string Name;
  std::optional<uint32_t> Days;

  std::array<json::Field, 2> Fields() { return {{{"name", &Name}, {"days", &Days}}}; }
};

// POST /api/users: the name is the login, the role "member", when left out.
struct AddUserDto {
  static constexpr std::string_view kRecord = "AddUserDto";

  std::string Login;
  std::string Name;
  std::optional<std::string> Role;

  std::array<json::Field, 3> Fields() {
    return {{{"login", &Login}, {"name", &Name}, {"role", &Role}}};
  }
};

// PATCH /api/users/{id}: only the keys sent change.
struct ChangeUserDto {
  static constexpr std::string_view kRecord = "ChangeUserDto";

  std::optional<std::string> Name;
  std::optional<std::string> Role;

  std::array<json::Field, 2> Fields() { return {{{"name", &Name}, {"role", &Role}}}; }
};

}  // namespace tracker::auth
