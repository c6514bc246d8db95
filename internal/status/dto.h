#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/json/reader.h"

namespace tracker::status {

// The body of a status creation; the database gives the position.
struct CreateStatusDTO {
  static constexpr std::string_view kRecord = "CreateStatusDTO";

  std::string Name;
  std::string Description;

  std::array<json::Field, 2> Fields() { return {{{"name", &Name}, {"description", &Description}}}; }
};

}  // namespace tracker::status
