#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracker::events {

// A kind of event: the first word of a notification's payload, and the keys of
// its data (one JSON object), in order.
struct Kind {
  std::string_view name;
  std::span<const std::string_view> keys;
};

inline constexpr std::string_view kChangeKeys[] = {"op", "id"};
inline constexpr std::string_view kIssueKeys[] = {"op", "id", "project_id", "status_id"};
inline constexpr std::string_view kPositionsKeys[] = {"status_id", "ids"};
inline constexpr std::string_view kRecordKeys[] = {"op", "status"};
inline constexpr std::string_view kOrderKeys[] = {"op", "ids"};
inline constexpr std::string_view kCommentKeys[] = {"op", "id", "issue_id"};

// The table of event kinds. Adding a kind is a row here, the write that
// publishes it (events.h builds its statement), and its handler in the client's
// board.
inline constexpr Kind kProject{"project", kChangeKeys};
inline constexpr Kind kStatus{"status", kChangeKeys};
inline constexpr Kind kIssue{"issue", kIssueKeys};
inline constexpr Kind kPositions{"positions", kPositionsKeys};
inline constexpr Kind kComment{"comment", kCommentKeys};
// The status kind's other shapes: a renamed column with its record, and the new
// order of every column. They share the name of kStatus, the row that streams
// know it by.
inline constexpr Kind kStatusRecord{"status", kRecordKeys};
inline constexpr Kind kStatusOrder{"status", kOrderKeys};
// Anything may have changed: a client reads again what it shows.
inline constexpr Kind kReset{"reset", {}};
inline constexpr std::array kKinds{kProject, kStatus, kIssue, kPositions, kComment, kReset};

// The table's row of a name; nothing for a name it does not know.
const Kind* FindKind(std::string_view name);

// One value of an event's data as its JSON text: a plain name (written between
// quotes as it is), a number, a list of numbers, or JSON encoded already.
class Value {
 public:
  Value(const char* name);
  Value(uint64_t number);
  Value(const std::vector<uint32_t>& numbers);
  // The place of a value that the statement's format() writes: %s.
  static Value FormatPlace();
  // A record that the JSON writer has encoded.
  static Value Encoded(std::string json) { return Value(std::move(json)); }

  const std::string& json() const { return json_; }

 private:
  explicit Value(std::string json) : json_(std::move(json)) {}

  std::string json_;
};

// The data of an event of `kind`: each of its keys with the value at its place.
std::string DataOf(const Kind& kind, std::span<const Value> values);

}  // namespace tracker::events
