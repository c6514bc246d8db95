#pragma once

#include <optional>
#include <string_view>

namespace tracker::auth {

// What a signed-in user may do; each role may do everything of the ones
// before it.
enum class Role { kViewer, kMember, kAdmin };

// "viewer", "member" or "admin", as stored and as the API writes it.
std::string_view RoleName(Role role);
std::optional<Role> ParseRole(std::string_view name);

inline bool Allows(Role held, Role least) { return held >= least; }

}  // namespace tracker::auth
