#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/repository/user/user.h"
#include "internal/server/http.h"
#include "internal/server/router.h"

namespace tracker::server::handlers::auth {

// POST /api/login: checks a login and password against the user store. 201 with
// data 0 for a good pair, 401 "invalid login or password" for any refused one,
// 400 for a body that does not decode, 500 when the store fails.
Handler Login(Context ctx, std::shared_ptr<repository::user::Repository> repository);

void RegisterAuthRoutes(Router& router, Context ctx,
                        std::shared_ptr<repository::user::Repository> repository);

}  // namespace tracker::server::handlers::auth
