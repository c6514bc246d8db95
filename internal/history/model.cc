/*
 * Writes a history entry as one JSON object with its keys in a fixed order and the values of its
 * kind in a nested object.
 */
#include "internal/history/model.h"

namespace tracker::history {
namespace {

// An absent value leaves out its key too, so a rename from "A" to "B" gives {"from":"A","to":"B"}.
// Presence decides, not the value: a 0 that is set is written.
template <class Value>
void WriteIfSet(json::Writer& w, std::string_view key, const std::optional<Value>& value) {
  if (!value) return;
  w.Key(key);
  json::ToJson(w, *value);
}

}  // namespace

void ToJson(json::Writer& w, const Entry& entry) {
  w.BeginObject();
  w.Key("id");
  w.Uint(entry.ID);
  w.Key("issue_id");
  w.Uint(entry.IssueID);
  w.Key("actor");
  json::ToJson(w, entry.Actor);
  w.Key("kind");
  w.String(entry.Kind);
  w.Key("created");
  w.Timestamp(entry.Created);
  w.Key("data");
  w.BeginObject();
  const Data& data = entry.Values;
  WriteIfSet(w, "status_id", data.StatusID);
  WriteIfSet(w, "from", data.From);
  WriteIfSet(w, "to", data.To);
  WriteIfSet(w, "from_status_id", data.FromStatusID);
  WriteIfSet(w, "to_status_id", data.ToStatusID);
  WriteIfSet(w, "user_id", data.UserID);
  WriteIfSet(w, "comment_id", data.CommentID);
  w.EndObject();
  w.EndObject();
}

}  // namespace tracker::history
