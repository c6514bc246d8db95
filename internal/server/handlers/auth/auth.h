#pragma once

#include <cstdint>
#include <memory>

#include "internal/context/context.h"
#include "internal/http/http.h"
#include "internal/http/router.h"
#include "internal/log/log.h"
#include "internal/repository/session/session.h"
#include "internal/repository/token/token.h"
#include "internal/repository/user/user.h"
#include "internal/server/handlers/identity/identity.h"

namespace tracker::server::handlers::auth {

// The routes that record an author or check one are handed who sent a request.
using identity::Identify;

// POST /api/login: checks a login and password against the user store. 201 with
// data 0 for a good pair, 401 "invalid login or password" for any refused one,
// 400 for a body that does not decode, 500 when the store fails.
http::Handler Login(Context ctx, std::shared_ptr<repository::user::Repository> repository);

// The open API: POST /api/login as above, and nothing guarded. Every request is
// nobody's.
Identify RegisterAuthRoutes(http::Router& router, Context ctx,
                            std::shared_ptr<repository::user::Repository> repository);

// The route of the API's description, open with sign-in too.
inline constexpr std::string_view kOpenApiRoute = "GET /api/openapi.json";

// The API behind sign-in. POST /api/login makes a session and answers 201 with
// {"access_token", "expires"}; failures are throttled per login and per client
// address (429), and password checks beyond a fixed number under way are
// refused (503). POST /api/logout ends the session of its token, GET
// /api/session shows it and PATCH /api/session changes the user's display
// name {"name"} or password {"current_password", "password"} (200 with the
// user); the account, token and user routes of sign_in.h come with them. Every
// other route under /api/ but kOpenApiRoute, registered before or after, needs
// the token of a live session or of a token for scripts in the Authorization
// header, and a role that the route's entry in auth::RouteAccessTable allows.
// Each sign-in, refusal and throttled attempt is one log line naming the login
// and the client address. Requests are their session's user's.
Identify RegisterSignInRoutes(http::Router& router, Context ctx,
                              std::shared_ptr<repository::user::Repository> users,
                              std::shared_ptr<repository::session::Repository> sessions,
                              std::shared_ptr<repository::token::Repository> tokens,
                              uint32_t session_days, log::Logger& logger);

}  // namespace tracker::server::handlers::auth
