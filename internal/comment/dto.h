#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/json/reader.h"

namespace tracker::comment {

// The body of a comment's creation and of its edit.
struct CommentDTO {
  static constexpr std::string_view kRecord = "CommentDTO";

  std::string Body;

  std::array<json::Field, 1> Fields() { return {{{"body", &Body}}}; }
};

}  // namespace tracker::comment
