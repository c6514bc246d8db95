#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/json/writer.h"

namespace tracker::project {

// A project groups issues and carries a short upper-case key.
struct Project {
  uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  std::string Key;                         // empty when the read did not select it
};

// {"id":..,"name":..,"description":..,"key":..}
void ToJson(json::Writer& w, const Project& project);

}  // namespace tracker::project
