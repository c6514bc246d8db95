#pragma once

#include <string>
#include <string_view>

#include "internal/events/events.h"

namespace tracker::repository::project {

// The read of every project. In a header, unlike the other statements of
// project.cc, so that the benchmark's pgbench script is checked against it.
inline constexpr std::string_view kFind =
    "select id, name, description, key from projects order by id asc";

// The notification of a creation, sent after its insert: the new row's id is
// the sequence's current value.
inline const std::string kPublishCreated = events::NotifyStatement(
    events::kProject, {"created"}, {"currval(pg_get_serial_sequence('projects', 'id'))"});

}  // namespace tracker::repository::project
