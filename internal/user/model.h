#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/auth/role.h"
#include "internal/json/writer.h"
#include "internal/timestamp/timestamp.h"

namespace tracker::user {

// A person who may log in. The record never carries a credential.
struct User {
  uint32_t ID = 0;
  std::string Login;
  std::string Name;  // the display name: the login unless one was given
  auth::Role UserRole = auth::Role::kMember;
  std::optional<Timestamp> LastSignIn;

  bool operator==(const User&) const = default;
};

// {"id":..,"login":..,"name":..,"role":..}, then "last_sign_in" once there was one.
void ToJson(json::Writer& w, const User& user);

}  // namespace tracker::user
