#pragma once

#include <string_view>

namespace tracker::repository::user {

// The stored credential of a login. In a header, unlike the other statements of
// user.cc, so that the benchmark's pgbench script is checked against it.
inline constexpr std::string_view kSelectCredential =
    "select id, login, coalesce(name, login), password_hash from users where login = $1";

}  // namespace tracker::repository::user
