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

// Who wrote something: what a comment or a history entry shows of its user.
struct Person {
  uint32_t ID = 0;
  std::string Login;
  std::string Name;
  bool Removed = false;  // the user was removed and keeps only their name

  bool operator==(const Person&) const = default;
};

// {"id":..,"login":..,"name":..}, then "removed":true for a removed user.
void ToJson(json::Writer& w, const Person& person);

// The columns of a user that a read joins in "left": all absent when there is
// no such user (nobody wrote it, or the writer was removed).
struct JoinedUser {
  std::optional<uint32_t> ID;
  std::optional<std::string> Login;
  std::optional<std::string> Name;
  std::optional<Timestamp> Removed;

  std::optional<Person> Get() const {
    if (!ID) return std::nullopt;
    return Person{.ID = *ID,
                  .Login = Login.value_or(""),
                  .Name = Name.value_or(""),
                  .Removed = Removed.has_value()};
  }
};

}  // namespace tracker::user
