#pragma once

#include <string>

#include "internal/events/events.h"

namespace tracker::repository::status {

// The notification of a creation, sent after its insert: the new row's id is
// the sequence's current value.
inline const std::string kPublishCreated = events::NotifyStatement(
    events::kStatus, {"created"}, {"currval(pg_get_serial_sequence('statuses', 'id'))"});

}  // namespace tracker::repository::status
