/*
 * Writes a comment as one JSON object in a fixed key order; the optional author and edit time go
 * through json::ToJson overloads, not the writer's own calls.
 */
#include "internal/comment/model.h"

namespace tracker::comment {

void ToJson(json::Writer& w, const Comment& comment) {
  w.BeginObject();
  w.Key("id");
  w.Uint(comment.ID);
  w.Key("issue_id");
  w.Uint(comment.IssueID);
  w.Key("author");
  json::ToJson(w, comment.Author);
  w.Key("body");
  w.String(comment.Body);
  w.Key("created");
  w.Timestamp(comment.Created);
  w.Key("edited");
  json::ToJson(w, comment.Edited);
  w.EndObject();
}

}  // namespace tracker::comment
