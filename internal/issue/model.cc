#include "internal/issue/model.h"

namespace tracker::issue {

void ToJson(json::Writer& w, const Issue& issue) {
  w.BeginObject();
  w.Key("id");
  w.Uint(issue.ID);
  w.Key("name");
  w.String(issue.Name);
  w.Key("description");
  json::ToJson(w, issue.Description);
  w.Key("position");
  w.Uint(issue.Position);
  w.Key("created");
  w.Timestamp(issue.Created);
  w.Key("status_id");
  w.Uint(issue.StatusID);
  w.Key("project_id");
  w.Uint(issue.ProjectID);
  w.Key("status");
  status::ToJson(w, issue.Status);
  w.Key("project");
  project::ToJson(w, issue.Project);
  w.EndObject();
}

}  // namespace tracker::issue
