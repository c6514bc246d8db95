#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/json/writer.h"
#include "internal/timestamp/timestamp.h"
#include "internal/user/model.h"

namespace tracker::history {

// The values an entry's kind needs; each kind sets its own and leaves the rest
// absent: created {status_id}; renamed {from, to}; described {}; moved
// {from_status_id, to_status_id}; assigned and unassigned {user_id}; the
// comment kinds {comment_id}.
struct Data {
  std::optional<uint32_t> StatusID;
  std::optional<std::string> From;
  std::optional<std::string> To;
  std::optional<uint32_t> FromStatusID;
  std::optional<uint32_t> ToStatusID;
  std::optional<uint32_t> UserID;
  std::optional<uint32_t> CommentID;
};

// What happened to an issue, and who did it: nobody with sign-in off, or once
// the user was removed.
struct Entry {
  uint32_t ID = 0;
  uint32_t IssueID = 0;
  std::optional<user::Person> Actor;
  std::string Kind;
  Timestamp Created;
  Data Values;
};

// {"id":..,"issue_id":..,"actor":{..}|null,"kind":..,"created":..,"data":{..}},
// the data holding only the keys that are set.
void ToJson(json::Writer& w, const Entry& entry);

}  // namespace tracker::history
