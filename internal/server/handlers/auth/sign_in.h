#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/concurrency/limiter.h"
#include "internal/context/context.h"
#include "internal/http/http.h"
#include "internal/http/router.h"
#include "internal/log/log.h"
#include "internal/repository/session/session.h"
#include "internal/repository/token/token.h"
#include "internal/repository/user/passwords.h"
#include "internal/repository/user/user.h"
#include "internal/server/handlers/auth/session_check.h"
#include "internal/server/handlers/auth/throttle.h"

namespace tracker::server::handlers::auth {

// Everything the routes behind sign-in share.
struct SignIn {
  // The password checks under way at once: each hashing worker's and seven
  // queued behind it.
  static constexpr size_t kPasswordChecksAtOnce = 8 * repository::user::Passwords::kWorkers;
  // A login is written to the log up to this many bytes.
  static constexpr size_t kLoggedLoginBytes = 256;

  SignIn(Context ctx, std::shared_ptr<repository::user::Repository> users,
         std::shared_ptr<repository::session::Repository> sessions,
         std::shared_ptr<repository::token::Repository> tokens, uint32_t session_days,
         log::Logger& logger)
      : ctx(ctx),
        users(std::move(users)),
        sessions(sessions),
        tokens(tokens),
        session_check(std::make_shared<SessionCheck>(ctx, std::move(sessions), std::move(tokens),
                                                     session_days)),
        session_days(session_days),
        logger(logger) {}

  static std::string Shortened(std::string_view login) {
    std::string shown(login.substr(0, kLoggedLoginBytes));
    if (login.size() > kLoggedLoginBytes) shown += "...";
    return shown;
  }

  // One line naming the login (shortened) and the client; never the password or a token.
  void Log(std::string_view level, std::string_view msg, std::string_view login,
           const http::Request& request) {
    logger.Write(level, msg, {{"login", Shortened(login)}, {"client", request.client_address}});
  }

  // One audit line: what `actor` did, with what it did it to; never a secret.
  void Audit(std::string_view msg, const tracker::auth::Session& actor,
             std::initializer_list<log::Logger::Attribute> about) {
    const std::string shown_actor = Shortened(actor.Login);
    std::vector<log::Logger::Attribute> attributes{{"actor", shown_actor}};
    attributes.insert(attributes.end(), about.begin(), about.end());
    logger.Write("INFO", msg, attributes);
  }

  const Context ctx;
  const std::shared_ptr<repository::user::Repository> users;
  const std::shared_ptr<repository::session::Repository> sessions;
  const std::shared_ptr<repository::token::Repository> tokens;
  const std::shared_ptr<SessionCheck> session_check;
  const uint32_t session_days;
  log::Logger& logger;
  Throttle throttle;
  const std::shared_ptr<concurrency::Limiter> password_checks =
      std::make_shared<concurrency::Limiter>(kPasswordChecksAtOnce);
};

// A password that does not match its login (or a login that does not exist).
struct WrongPassword {};

// Checks the pair under the sign-in throttle and the limit of password checks
// at once, as a sign-in does: the user when it matches; the answer to send
// when throttled (429), busy (503) or the store failed (500). A refusal counts
// toward the throttle and is logged as `what` " refused".
boost::asio::awaitable<std::variant<repository::user::User, WrongPassword, http::Response>>
CheckPassword(SignIn& state, std::string login, std::string password, std::string_view what,
              const http::Request& request);

// The session of a request that the guard let through; the answer to send
// instead when it has none (it ended meanwhile) or the table failed.
boost::asio::awaitable<std::variant<tracker::auth::Session, http::Response>> SignedIn(
    SignIn& state, const http::Request& request);

// A route's handler made of a coroutine that takes the shared state.
template <auto Handle>
http::Handler Route(std::shared_ptr<SignIn> state) {
  return [state](const http::Request& request) { return Handle(state, request); };
}

// PATCH /api/session (the name or the password), GET /api/account (the user
// with their role), and the user's own
// sessions: GET /api/sessions, DELETE /api/sessions (every other one) and
// DELETE /api/sessions/{id}.
void RegisterAccountRoutes(http::Router& router, std::shared_ptr<SignIn> state);

// The user's tokens for scripts: GET and POST /api/tokens, DELETE /api/tokens/{id}.
void RegisterTokenRoutes(http::Router& router, std::shared_ptr<SignIn> state);

// The admins' user routes: POST /api/users, PATCH /api/users/{id}, POST
// /api/users/{id}/password and DELETE /api/users/{id}.
void RegisterUserRoutes(http::Router& router, std::shared_ptr<SignIn> state);

}  // namespace tracker::server::handlers::auth
