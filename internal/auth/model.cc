/*
 * Writes the two client-facing sign-in records as flat JSON objects with a fixed key order; a
 * session's UserID is left out of the output.
 */
#include "internal/auth/model.h"

namespace tracker::auth {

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

}  // namespace tracker::auth
