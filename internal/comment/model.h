#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/json/writer.h"
#include "internal/timestamp/timestamp.h"
#include "internal/user/model.h"

namespace tracker::comment {

// A comment on an issue. It has no author when it was written with sign-in
// off, or when its author was removed.
struct Comment {
  uint32_t ID = 0;
  uint32_t IssueID = 0;
  std::optional<user::Person> Author;
  std::string Body;
  Timestamp Created;
  std::optional<Timestamp> Edited;  // the last edit, absent until there is one
};

// {"id":..,"issue_id":..,"author":{"id":..,"login":..,"name":..}|null,"body":..,
// "created":..,"edited":..|null}
void ToJson(json::Writer& w, const Comment& comment);

}  // namespace tracker::comment
