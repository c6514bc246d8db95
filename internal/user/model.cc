/*
 * Writes a user and a person as JSON objects with a fixed key order, each ending in one optional
 * key that is left out, not written as null or false, when it does not apply.
 */
#include "internal/user/model.h"

namespace tracker::user {

void ToJson(json::Writer& w, const User& user) {
  w.BeginObject();
  w.Key("id");
  w.Uint(user.ID);
  w.Key("login");
  w.String(user.Login);
  w.Key("name");
  w.String(user.Name);
  w.Key("role");
  w.String(auth::RoleName(user.UserRole));
  if (user.LastSignIn) {
    w.Key("last_sign_in");
    w.Timestamp(*user.LastSignIn);
  }
  w.EndObject();
}

void ToJson(json::Writer& w, const Person& person) {
  w.BeginObject();
  w.Key("id");
  w.Uint(person.ID);
  w.Key("login");
  w.String(person.Login);
  w.Key("name");
  w.String(person.Name);
  if (person.Removed) {
    w.Key("removed");
    w.Bool(true);
  }
  w.EndObject();
}

}  // namespace tracker::user
