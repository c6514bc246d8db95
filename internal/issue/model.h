#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/writer.h"
#include "internal/project/model.h"
#include "internal/status/model.h"
#include "internal/timestamp/timestamp.h"

namespace tracker::issue {

// A card on the board, with its status and project held whole.
struct Issue {
  uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  uint32_t Position = 0;                   // place within its status
  Timestamp Created;
  uint32_t StatusID = 0;
  uint32_t ProjectID = 0;
  status::Status Status;
  project::Project Project;
  std::optional<uint32_t> AssigneeID;  // the user who does it, when someone does
  uint32_t CommentCount = 0;
  std::vector<uint32_t> Labels;    // ascending label ids
  std::optional<std::string> Due;  // "YYYY-MM-DD"
};

// {"id":..,"name":..,"description":..,"position":..,"created":..,"status_id":..,
// "project_id":..,"status":{..},"project":{..}}, then "assignee_id" when the
// issue has an assignee, "comment_count" when it has comments, "labels" when
// it has any and "due" when it has a due date.
void ToJson(json::Writer& w, const Issue& issue);
// The same object with its status and project encoded already, as a list
// writes it: each status and project once, however many cards share it.
void ToJson(json::Writer& w, const Issue& issue, std::string_view status_json,
            std::string_view project_json);

}  // namespace tracker::issue
