#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/reader.h"

namespace tracker::issue {

// The body of an issue creation; a missing position is stored as 0.
struct CreateIssueDTO {
  static constexpr std::string_view kRecord = "CreateIssueDTO";

  std::string Name;
  std::string Description;
  uint32_t StatusID = 0;
  uint32_t ProjectID = 0;
  std::optional<uint32_t> Position;

  std::array<json::Field, 5> Fields() {
    return {{{"name", &Name},
             {"description", &Description},
             {"status_id", &StatusID},
             {"project_id", &ProjectID},
             {"position", &Position}}};
  }
};

// The body of an issue change: only the keys sent change; a new status puts the
// issue at the end of that column, and an assignee of null unassigns it.
struct UpdateIssueDTO {
  static constexpr std::string_view kRecord = "UpdateIssueDTO";

  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<uint32_t> StatusID;
  json::NullableUint32 AssigneeID;
  // The issue's labels and due date, changed beside the issue by their own
  // statements.
  json::OptionalUint32List LabelIDs;
  json::NullableString Due;

  std::array<json::Field, 6> Fields() {
    return {{{"name", &Name},
             {"description", &Description},
             {"status_id", &StatusID},
             {"assignee_id", &AssigneeID},
             {"label_ids", &LabelIDs},
             {"due", &Due}}};
  }
};

// The body of the batch that re-orders one column: every listed issue moves
// into the status, at the index it has in the list.
struct PositionDTO {
  static constexpr std::string_view kRecord = "PositionDTO";

  uint32_t StatusId = 0;
  std::vector<uint32_t> Positions;

  std::array<json::Field, 2> Fields() {
    return {{{"status_id", &StatusId}, {"positions", &Positions}}};
  }
};

}  // namespace tracker::issue
