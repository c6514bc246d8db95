/*
 * Translates roles to their texts and back through one shared table, so both directions agree.
 */
#include "internal/auth/role.h"

#include <array>
#include <utility>

namespace tracker::auth {
namespace {

constexpr std::array<std::pair<Role, std::string_view>, 3> kNames{{
    {Role::kViewer, "viewer"},
    {Role::kMember, "member"},
    {Role::kAdmin, "admin"},
}};

}  // namespace

std::string_view RoleName(Role role) {
  for (const auto& [known, name] : kNames) {
    if (known == role) return name;
  }
  // Reached only by a value outside the table, which gets the least role's name.
  return "viewer";
}

// Case counts: "Admin" yields nothing.
std::optional<Role> ParseRole(std::string_view name) {
  for (const auto& [role, known] : kNames) {
    if (known == name) return role;
  }
  return std::nullopt;
}

}  // namespace tracker::auth
