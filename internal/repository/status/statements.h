#pragma once

#include <string_view>

namespace tracker::repository::status {

// The read of every status. In a header, unlike the other statements of
// status.cc, so that the benchmark's pgbench script is checked against it.
inline constexpr std::string_view kFind =
    "select id, name, description, position from statuses order by position asc";

}  // namespace tracker::repository::status
