/*
 * Writes the sign-in and token records as JSON objects, one overload per type, each adding its
 * keys in a fixed order to the caller's writer.
 */
#include "internal/auth/model.h"

namespace tracker::auth {

// UserID and UserRole are left out of the answer on purpose of its shape: only the login and the
// expiry are written.
void ToJson(json::Writer& w, const Session& session) {
  w.BeginObject();
  w.Key("login");
  w.String(session.Login);
  w.Key("expires");
  w.Timestamp(session.Expires);
  w.EndObject();
}

void ToJson(json::Writer& w, const Grant& grant) {
  w.BeginObject();
  w.Key("access_token");
  w.String(grant.AccessToken);
  w.Key("expires");
  w.Timestamp(grant.Expires);
  w.EndObject();
}

void ToJson(json::Writer& w, const ApiToken& token) {
  w.BeginObject();
  w.Key("id");
  w.Uint(token.ID);
  w.Key("name");
  w.String(token.Name);
  w.Key("created");
  w.Timestamp(token.Created);
  w.Key("last_used");
  // LastUsed is optional, so it goes through the JSON helper; an unused token still gets the key.
  json::ToJson(w, token.LastUsed);
  w.Key("expires");
  w.Timestamp(token.Expires);
  w.EndObject();
}

void ToJson(json::Writer& w, const ApiTokenGrant& token) {
  w.BeginObject();
  w.Key("id");
  w.Uint(token.ID);
  w.Key("name");
  w.String(token.Name);
  w.Key("token");
  w.String(token.Token);
  w.Key("expires");
  w.Timestamp(token.Expires);
  w.EndObject();
}

}  // namespace tracker::auth
