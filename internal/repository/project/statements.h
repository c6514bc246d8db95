#pragma once

#include <string_view>

namespace tracker::repository::project {

// The read of every project. In a header, unlike the other statements of
// project.cc, so that the benchmark's pgbench script is checked against it.
inline constexpr std::string_view kFind =
    "select id, name, description, key from projects order by id asc";

}  // namespace tracker::repository::project
