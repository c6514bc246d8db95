/*
 * Holds the least role for each listed route in one compile-time table and answers lookups on it.
 * LeastRole searches the rows by pattern text, and RouteAccessTable exposes the same rows to
 * callers that walk them all, so the two cannot disagree. Nothing here looks at the role a user
 * holds; comparing it with the one found is left to the caller.
 */
#include "internal/auth/access.h"

#include <array>

namespace tracker::auth {
namespace {

constexpr Role kViewer = Role::kViewer;
constexpr Role kMember = Role::kMember;
constexpr Role kAdmin = Role::kAdmin;

// Viewers read and keep their own account; members also write the board's
// contents but delete no project or column; admins do everything, users
// included. Some routes belong to features that a build may not register yet.
constexpr auto kTable = std::to_array<RouteAccess>({
    {"GET /api/projects", kViewer},
    {"GET /api/projects/{id}", kViewer},
    {"POST /api/projects", kMember},
    {"PUT /api/projects/{id}", kMember},
    {"DELETE /api/projects/{id}", kAdmin},

    {"GET /api/statuses/", kViewer},
    {"GET /api/statuses/{id}", kViewer},
    {"POST /api/statuses", kMember},
    {"PATCH /api/statuses/{id}", kMember},
    {"POST /api/statuses/positions", kMember},
    {"DELETE /api/statuses/{id}", kAdmin},

    {"GET /api/issues/", kViewer},
    {"GET /api/issues/{id}", kViewer},
    {"POST /api/issues", kMember},
    {"POST /api/issues/positions", kMember},
    {"PATCH /api/issues/{id}", kMember},
    {"DELETE /api/issues/{id}", kMember},
    {"GET /api/issues/{id}/comments", kViewer},
    {"POST /api/issues/{id}/comments", kMember},
    {"PATCH /api/comments/{id}", kMember},
    {"DELETE /api/comments/{id}", kMember},
    {"GET /api/issues/{id}/history", kViewer},

    {"GET /api/projects/{id}/labels", kViewer},
    {"POST /api/projects/{id}/labels", kMember},
    {"PATCH /api/labels/{id}", kMember},
    {"DELETE /api/labels/{id}", kMember},
    {"GET /api/search", kViewer},

    {"GET /api/events", kViewer},

    {"POST /api/logout", kViewer},
    {"GET /api/session", kViewer},
    {"PATCH /api/session", kViewer},
    {"GET /api/account", kViewer},
    {"GET /api/sessions", kViewer},
    {"DELETE /api/sessions", kViewer},
    {"DELETE /api/sessions/{id}", kViewer},
    {"GET /api/tokens", kViewer},
    {"POST /api/tokens", kViewer},
    {"DELETE /api/tokens/{id}", kViewer},

    {"GET /api/users", kViewer},
    {"POST /api/users", kAdmin},
    {"PATCH /api/users/{id}", kAdmin},
    {"POST /api/users/{id}/password", kAdmin},
    {"DELETE /api/users/{id}", kAdmin},
});

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run and
// nothing is copied.
std::span<const RouteAccess> RouteAccessTable() { return kTable; }

// Compares the whole pattern, method and braces included: "GET /api/projects/{id}" is found, while
// the request path form "GET /api/projects/7" is not, nor is "GET /api/statuses" without its final
// slash.
std::optional<Role> LeastRole(std::string_view pattern) {
  for (const RouteAccess& entry : kTable) {
    // The first match wins, so a second row with the same pattern would have no effect here.
    if (entry.pattern == pattern) return entry.least;
  }
  return std::nullopt;
}

}  // namespace tracker::auth
