#pragma once

#include <array>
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

}  // namespace tracker::auth
