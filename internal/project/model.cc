/*
 * Writes a project as one JSON object with a fixed key order, handing the optional description to
 * json::ToJson.
 */
#include "internal/project/model.h"

namespace tracker::project {

void ToJson(json::Writer& w, const Project& project) {
  w.BeginObject();
  w.Key("id");
  w.Uint(project.ID);
  w.Key("name");
  w.String(project.Name);
  w.Key("description");
  json::ToJson(w, project.Description);
  w.Key("key");
  w.String(project.Key);
  w.EndObject();
}

}  // namespace tracker::project
