#pragma once

#include <string>
#include <string_view>

#include "internal/events/events.h"

namespace tracker::repository::status {

// The read of every status. In a header, unlike the other statements of
// status.cc, so that the benchmark's pgbench script is checked against it.
inline constexpr std::string_view kFind =
    "select id, name, description, position from statuses order by position asc";

// The notification of a creation, sent after its insert: the new row's id is
// the sequence's current value.
inline const std::string kPublishCreated = events::NotifyStatement(
    events::kStatus, {"created"}, {"currval(pg_get_serial_sequence('statuses', 'id'))"});

}  // namespace tracker::repository::status
