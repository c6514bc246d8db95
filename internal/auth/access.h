#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "internal/auth/role.h"

namespace tracker::auth {

// One route, written as the router registers it ("DELETE /api/projects/{id}"),
// and the least role that may call it.
struct RouteAccess {
  std::string_view pattern;
  Role least;
};

// Every guarded /api/ route's least role. A route that is missing here is
// refused to everyone, and a test of the composed route table fails for it.
std::span<const RouteAccess> RouteAccessTable();

// The least role of the route registered as `pattern`; nothing when the table
// has no entry for it.
std::optional<Role> LeastRole(std::string_view pattern);

}  // namespace tracker::auth
