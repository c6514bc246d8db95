#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/http/router.h"
#include "internal/repository/user/user.h"

namespace tracker::server::handlers::user {

// GET /api/users: every user as {id, login, name}, in id order, for the pickers
// of the client. Never a credential or a session. 500 when the store fails.
void RegisterUserRoutes(http::Router& table, Context ctx,
                        std::shared_ptr<repository::user::Repository> repository);

}  // namespace tracker::server::handlers::user
