#pragma once

#include <string>

#include "internal/events/events.h"

namespace tracker::repository::project {

// The notification of a creation, sent after its insert: the new row's id is
// the sequence's current value.
inline const std::string kPublishCreated = events::NotifyStatement(
    events::kProject, {"created"}, {"currval(pg_get_serial_sequence('projects', 'id'))"});

}  // namespace tracker::repository::project
