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
  w.EndObject();
}

}  // namespace tracker::user
