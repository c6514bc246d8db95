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

// The columns of a user that a read joins in "left": all absent when there is
// no such user (nobody wrote it, or the writer was removed).
struct JoinedUser {
  std::optional<uint32_t> ID;
  std::optional<std::string> Login;
  std::optional<std::string> Name;

  std::optional<User> Get() const {
    if (!ID) return std::nullopt;
    return User{.ID = *ID, .Login = Login.value_or(""), .Name = Name.value_or("")};
  }
};

}  // namespace tracker::user
