#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/writer.h"

namespace tracker::label {

// A project's label, which marks some of its issues.
struct Label {
  uint32_t ID = 0;
  uint32_t ProjectID = 0;
  std::string Name;
  std::string Color;
};

// {"id":..,"project_id":..,"name":..,"color":..}
void ToJson(json::Writer& w, const Label& label);

// A hit of the search across projects.
struct SearchHit {
  uint32_t ID = 0;
  std::string ProjectKey;
  std::string Name;
  std::string StatusName;
  std::string Snippet;
};

// {"id":..,"project_key":..,"name":..,"status_name":..,"snippet":..}
void ToJson(json::Writer& w, const SearchHit& hit);

// The colours a label may have.
inline constexpr std::string_view kColors[] = {"red",  "orange", "yellow", "green", "teal",
                                               "blue", "indigo", "purple", "pink",  "grey"};

bool KnownColor(std::string_view color);

// "YYYY-MM-DD" naming a day of the calendar.
bool IsDate(std::string_view text);

}  // namespace tracker::label
