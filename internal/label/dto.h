#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "internal/json/reader.h"

namespace tracker::label {

// The body of a label creation.
struct CreateLabelDTO {
  static constexpr std::string_view kRecord = "CreateLabelDTO";

  std::string Name;
  std::string Color;

  std::array<json::Field, 2> Fields() { return {{{"name", &Name}, {"color", &Color}}}; }
};

// The body of a label change: only the keys sent change.
struct UpdateLabelDTO {
  static constexpr std::string_view kRecord = "UpdateLabelDTO";

  std::optional<std::string> Name;
  std::optional<std::string> Color;

  std::array<json::Field, 2> Fields() { return {{{"name", &Name}, {"color", &Color}}}; }
};

// The marks of an issue change: its labels (ids of its project's labels) and
// its due date ("YYYY-MM-DD", null to clear), each only when sent.
struct MarksDTO {
  json::OptionalUint32List LabelIDs;
  json::NullableString Due;

  bool Empty() const { return !LabelIDs && !Due; }
};

}  // namespace tracker::label
