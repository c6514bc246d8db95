#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/json/writer.h"

namespace tracker::status {

// A column of the board; the board shows them in ascending position.
struct Status {
  uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  uint32_t Position = 0;
};

// {"id":..,"name":..,"description":..,"position":..}
void ToJson(json::Writer& w, const Status& status);

}  // namespace tracker::status
