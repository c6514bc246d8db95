#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/database/client.h"
#include "internal/events/kinds.h"

namespace tracker::events {

// The channel that carries every change from the transaction that makes it to
// the event streams of every instance. A notification's payload is the event's
// kind, one blank and its data: `positions {"status_id":2,"ids":[3,1]}`. The
// statements below are the only ones that name it.
inline constexpr std::string_view kChannel = "tracker_events";

// PostgreSQL refuses a payload of 8000 bytes or more.
inline constexpr size_t kLargestPayload = 7999;

// The statement that publishes an event of `kind` with its `values` when its
// transaction commits; the payload travels as the statement's parameter. A
// payload too large for a notification publishes `reset` instead.
// (GCC 12 refuses the braced list among a co_await's operands: call it in a
// statement of its own.)
database::Statement Publish(const Kind& kind, std::initializer_list<Value> values);

// The text of a statement that builds its payload itself and publishes it when
// its transaction commits: the kind's first keys take the `fixed` values, the
// keys after them the numbers of the `sql` expressions, in order, which the
// statement's format() writes. A fixed value holds no ' or %, which the
// statement would read as its own.
std::string NotifyStatement(const Kind& kind, std::initializer_list<Value> fixed,
                            std::initializer_list<std::string_view> sql);

// A payload taken apart: an event of a kind of the table.
struct Event {
  const Kind* kind;
  std::string_view data;
};
// The event of a payload, or why no stream can carry it.
std::expected<Event, std::string> ParsePayload(std::string_view payload);

}  // namespace tracker::events
