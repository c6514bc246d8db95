#pragma once

#include <cstdint>
#include <string>

#include "internal/json/writer.h"

namespace tracker::user {

// A person who may log in. The record never carries a credential.
struct User {
  uint32_t ID = 0;
  std::string Login;

  bool operator==(const User&) const = default;
};

void ToJson(json::Writer& w, const User& user);

}  // namespace tracker::user
