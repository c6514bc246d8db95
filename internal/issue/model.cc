/*
 * Writes an issue as one JSON object, member by member, into the caller's writer. Both ToJson
 * overloads go through WriteIssue, so member order and the rules for leaving members out are the
 * same for both. They differ in the two callables that supply the status and project values, which
 * run right after their keys are written.
 */
#include "internal/issue/model.h"

namespace tracker::issue {
namespace {

// The labels and the due date, each only when set.
void WriteMarks(json::Writer& w, const Issue& issue) {
  if (!issue.Labels.empty()) {
    w.Key("labels");
    w.BeginArray();
    for (uint32_t label : issue.Labels) w.Uint(label);
    w.EndArray();
  }
  if (issue.Due) {
    w.Key("due");
    w.String(*issue.Due);
  }
}

// The issue's own members, then its status and project as the callers write them.
template <class WriteStatus, class WriteProject>
void WriteIssue(json::Writer& w, const Issue& issue, WriteStatus write_status,
                WriteProject write_project) {
  w.BeginObject();
  w.Key("id");
  w.Uint(issue.ID);
  w.Key("name");
  w.String(issue.Name);
  w.Key("description");
  // The key is written even when there is no description, unlike the optional members further
  // down.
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
  write_status();
  w.Key("project");
  write_project();
  if (issue.AssigneeID) {
    w.Key("assignee_id");
    w.Uint(*issue.AssigneeID);
  }
  // A count of 0 leaves the key out, so readers must take a missing key as no comments.
  if (issue.CommentCount > 0) {
    w.Key("comment_count");
    w.Uint(issue.CommentCount);
  }
  WriteMarks(w, issue);
  w.EndObject();
}

}  // namespace

void ToJson(json::Writer& w, const Issue& issue) {
  WriteIssue(
      w, issue, [&] { status::ToJson(w, issue.Status); },
      [&] { project::ToJson(w, issue.Project); });
}

void ToJson(json::Writer& w, const Issue& issue, std::string_view status_json,
            std::string_view project_json) {
  WriteIssue(
      w, issue, [&] { w.Encoded(status_json); }, [&] { w.Encoded(project_json); });
}

}  // namespace tracker::issue
