#pragma once

#include <cstdint>
#include <string>

#include "internal/json/writer.h"
#include "internal/timestamp/timestamp.h"

namespace tracker::auth {

// The signed-in user behind a valid token, as GET /api/session shows it:
// {"login": ..., "expires": ...}.
struct Session {
  uint32_t UserID = 0;
  std::string Login;
  Timestamp Expires;
};

void ToJson(json::Writer& w, const Session& session);

// What a sign-in hands the client: {"access_token": ..., "expires": ...}.
struct Grant {
  std::string AccessToken;
  Timestamp Expires;
};

void ToJson(json::Writer& w, const Grant& grant);

// One session of a user as the admin tool lists it.
struct SessionTimes {
  Timestamp Created;
  Timestamp LastUsed;
  Timestamp Expires;
};

}  // namespace tracker::auth
