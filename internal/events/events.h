#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/client.h"

namespace tracker::events {

// The channel that carries every change from the transaction that makes it to
// the event streams of every instance. A notification's payload is the event's
// type, one blank and its data: `positions {"status_id":2,"ids":[3,1]}`.
inline constexpr std::string_view kChannel = "tracker_events";

// PostgreSQL refuses a payload of 8000 bytes or more.
inline constexpr size_t kLargestPayload = 7999;

// The statement that publishes one event when its transaction commits. A
// payload too large for a notification publishes `reset`, after which every
// client reads again what it shows.
database::Statement Publish(std::string_view type, std::string_view data);

// {"op":"...","id":N}
std::string ChangeData(std::string_view op, uint32_t id);
// {"status_id":S,"ids":[...]}
std::string PositionsData(uint32_t status_id, const std::vector<uint32_t>& ids);

// A payload taken apart; nothing for one that no stream can carry.
struct Event {
  std::string_view type;
  std::string_view data;
};
std::optional<Event> ParsePayload(std::string_view payload);

}  // namespace tracker::events
