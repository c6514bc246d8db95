/*
 * Writes a status to the caller's JSON writer as one object, each key directly before its value.
 */
#include "internal/status/model.h"

namespace tracker::status {

void ToJson(json::Writer& w, const Status& status) {
  w.BeginObject();
  w.Key("id");
  w.Uint(status.ID);
  w.Key("name");
  w.String(status.Name);
  w.Key("description");
  json::ToJson(w, status.Description);
  w.Key("position");
  w.Uint(status.Position);
  w.EndObject();
}

}  // namespace tracker::status
