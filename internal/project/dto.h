#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/json/reader.h"

namespace tracker::project {

// The body of a project creation. A key that is missing or blank is derived
// from the name.
struct CreateProjectDTO {
  static constexpr std::string_view kRecord = "CreateProjectDTO";

  std::string Name;
  std::string Description;
  std::string Key;

  std::array<json::Field, 3> Fields() {
    return {{{"name", &Name}, {"description", &Description}, {"key", &Key}}};
  }
};

// The body of a project change; the key never changes.
struct UpdateProjectDTO {
  static constexpr std::string_view kRecord = "UpdateProjectDTO";

  std::string Name;
  std::string Description;

  std::array<json::Field, 2> Fields() { return {{{"name", &Name}, {"description", &Description}}}; }
};

}  // namespace tracker::project
