#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/reader.h"

namespace tracker::status {

// The body of a status creation; the database gives the position.
struct CreateStatusDTO {
  static constexpr std::string_view kRecord = "CreateStatusDTO";

  std::string Name;
  std::string Description;

  std::array<json::Field, 2> Fields() { return {{{"name", &Name}, {"description", &Description}}}; }
};

// The body of a rename: the column's new name.
struct UpdateStatusDTO {
  static constexpr std::string_view kRecord = "UpdateStatusDTO";

  std::string Name;

  std::array<json::Field, 1> Fields() { return {{{"name", &Name}}}; }
};

// The body of a new order of the columns: every status id, leftmost first.
struct StatusPositionDTO {
  static constexpr std::string_view kRecord = "StatusPositionDTO";

  std::vector<uint32_t> Positions;

  std::array<json::Field, 1> Fields() { return {{{"positions", &Positions}}}; }
};

}  // namespace tracker::status
