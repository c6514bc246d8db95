#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/auth/role.h"
#include "internal/json/writer.h"
#include "internal/timestamp/timestamp.h"

namespace tracker::auth {

// The signed-in user behind a valid token, as GET /api/session shows it:
// {"login": ..., "expires": ...}. A token for scripts stands for a session of
// its user too.
struct Session {
  uint32_t UserID = 0;
  std::string Login;
  Timestamp Expires;
  Role UserRole = Role::kViewer;
};

void ToJson(json::Writer& w, const Session& session);

// What a sign-in hands the client: {"access_token": ..., "expires": ...}.
struct Grant {
  std::string AccessToken;
  Timestamp Expires;
};

void ToJson(json::Writer& w, const Grant& grant);

// One session of a user as the admin tool and the account page list it.
struct SessionTimes {
  Timestamp Created;
  Timestamp LastUsed;
  Timestamp Expires;
  uint64_t ID = 0;
  std::string Address;
};

// A token for scripts as its user's list shows it; never the token itself:
// {"id", "name", "created", "last_used" (null until used), "expires"}.
struct ApiToken {
  uint32_t ID = 0;
  std::string Name;
  Timestamp Created;
  std::optional<Timestamp> LastUsed;
  Timestamp Expires;
};

void ToJson(json::Writer& w, const ApiToken& token);

// A token just made, shown this once: {"id", "name", "token", "expires"}.
struct ApiTokenGrant {
  uint32_t ID = 0;
  std::string Name;
  std::string Token;
  Timestamp Expires;
};

void ToJson(json::Writer& w, const ApiTokenGrant& token);

}  // namespace tracker::auth
