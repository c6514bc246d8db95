#pragma once

#include <cstdint>
#include <string>

#include "internal/json/writer.h"

namespace tracker::user {

// A person who may log in. The record never carries a credential.
struct User {
  uint32_t ID = 0;
  std::string Login;
  std::string Name;  // the display name: the login unless one was given

  bool operator==(const User&) const = default;
};

// {"id":..,"login":..,"name":..}
void ToJson(json::Writer& w, const User& user);

}  // namespace tracker::user
