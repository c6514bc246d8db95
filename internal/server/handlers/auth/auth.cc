/*
 * Serves login, logout and session lookup in two setups. RegisterAuthRoutes mounts a bare
 * credential check that creates no session, while RegisterSignInRoutes builds one SignIn state,
 * hands it to its handlers and puts /api/ behind the session guard, two routes excepted. There a
 * sign-in passes the throttle, then the limit on concurrent password checks, then the user store,
 * and ends with a session that is written to its repository before memory trusts it. Logout keeps
 * the same order: repository first, then memory.
 */
#include "internal/server/handlers/auth/auth.h"

#include <boost/beast/http/field.hpp>
#include <optional>
#include <string>
#include <utility>

#include "internal/auth/dto.h"
#include "internal/auth/model.h"
#include "internal/auth/token.h"
#include "internal/concurrency/limiter.h"
#include "internal/repository/user/passwords.h"
#include "internal/server/handlers/auth/session_check.h"
#include "internal/server/handlers/auth/sign_in.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"
#include "internal/user/dto.h"

namespace tracker::server::handlers::auth {
namespace {

namespace api_request = server::request::api;
namespace api_response = server::response::api;
namespace beast = boost::beast;

using boost::asio::awaitable;

awaitable<http::Response> HandleLogin(Context ctx,
                                      std::shared_ptr<repository::user::Repository> users,
                                      const http::Request& request) {
  tracker::auth::LoginDto dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto user = co_await users->CheckCredentials(ctx, std::move(dto.Login), std::move(dto.Password));
  if (!user) {
    // The store reports a refused pair and its own failure through the same error type, so the
    // message alone decides: kInvalidCredentials gives 401, any other text gives 500. Rewording or
    // wrapping that message would turn refusals into 500.
    bool refused = user.error().message == repository::user::kInvalidCredentials;
    co_return api_response::Error(user.error(), refused ? 401 : 500);
  }
  co_return api_response::WriteJSON(std::nullopt, 201, 0);
}

http::Response Busy(unsigned status, std::string_view message, std::chrono::seconds retry_after) {
  http::Response answer = api_response::Error({std::string(message)}, status);
  answer.headers.set(beast::http::field::retry_after, std::to_string(retry_after.count()));
  return answer;
}

awaitable<http::Response> HandleSignIn(std::shared_ptr<SignIn> state,
                                       const http::Request& request) {
  tracker::auth::LoginDto dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  // Copied before the move below, because the log line after a successful sign-in still needs the
  // login as the client sent it.
  const std::string login = dto.Login;
  auto checked = co_await CheckPassword(*state, std::move(dto.Login), std::move(dto.Password),
                                        "sign-in", request);
  if (auto* refused = std::get_if<http::Response>(&checked)) co_return std::move(*refused);
  if (std::holds_alternative<WrongPassword>(checked)) {
    co_return api_response::Error({std::string(repository::user::kInvalidCredentials)}, 401);
  }
  const repository::user::User* user = &std::get<repository::user::User>(checked);

  const std::string token = tracker::auth::NewToken();
  const std::string token_hash = tracker::auth::TokenHash(token);
  auto made = co_await state->sessions->Create(
      state->ctx, token_hash, user->ID, state->session_days, std::string(request.client_address));
  if (!made) co_return api_response::Error(made.error(), 500);
  // Comes after Create has succeeded, otherwise memory would vouch for a token that has no stored
  // session. Requests that follow within kTrusted then need no table lookup.
  state->session_check->Remember(token, tracker::auth::Session{.UserID = user->ID,
                                                               .Login = user->Login,
                                                               .Expires = made->Expires,
                                                               .UserRole = made->UserRole});
  state->Log("INFO", "sign-in", login, request);
  co_return api_response::WriteJSON(
      std::nullopt, 201, tracker::auth::Grant{.AccessToken = token, .Expires = made->Expires});
}

awaitable<http::Response> HandleLogout(std::shared_ptr<SignIn> state,
                                       const http::Request& request) {
  auto session = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&session)) co_return std::move(*refused);
  // The dereference relies on SignedIn, which yields a session only when TokenOf found a token in
  // this same request.
  const std::string_view token = *SessionCheck::TokenOf(request);
  auto revoked = co_await state->sessions->Revoke(state->ctx, tracker::auth::TokenHash(token));
  if (!revoked) co_return api_response::Error(revoked.error(), 500);
  // Must follow Revoke. If the token were forgotten first, a concurrent check could still find the
  // session in the table and trust it again for up to kTrusted. When Revoke fails, the entry is
  // kept and the client gets 500.
  state->session_check->Forget(token);
  co_return api_response::WriteJSON(std::nullopt, 200, std::nullopt);
}

awaitable<http::Response> HandleSession(std::shared_ptr<SignIn> state,
                                        const http::Request& request) {
  auto session = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&session)) co_return std::move(*refused);
  co_return api_response::WriteJSON(std::nullopt, 200, std::get<tracker::auth::Session>(session));
}

// A request is its session's user's.
class SessionUser final : public identity::Identity {
 public:
  explicit SessionUser(std::shared_ptr<SessionCheck> session_check)
      : session_check_(std::move(session_check)) {}

  awaitable<Result<std::optional<uint32_t>>> Of(const http::Request& request) const override {
    auto session = co_await session_check_->Authenticate(request);
    if (!session) co_return std::unexpected(session.error());
    if (!*session) co_return std::nullopt;
    co_return (*session)->UserID;
  }

 private:
  const std::shared_ptr<SessionCheck> session_check_;
};

// Without sign-in, every request is nobody's.
class Nobody final : public identity::Identity {
 public:
  awaitable<Result<std::optional<uint32_t>>> Of(const http::Request&) const override {
    co_return std::nullopt;
  }
};

}  // namespace

// Leaves one of three outcomes: the user, WrongPassword, or a finished response for throttling,
// overload or a store failure. WrongPassword is not a response, so the caller picks the answer, as
// HandleSignIn does with 401. Both state and request are references and must outlive the
// coroutine.
awaitable<std::variant<repository::user::User, WrongPassword, http::Response>> CheckPassword(
    SignIn& state, std::string login, std::string password, std::string_view what,
    const http::Request& request) {
  const std::string logged = login;
  auto admitted = state.throttle.Admit(logged, request.client_address);
  if (auto* wait = std::get_if<std::chrono::seconds>(&admitted)) {
    state.Log("WARN", std::string(what) + " throttled: too many failures", logged, request);
    co_return Busy(429, "too many login attempts", *wait);
  }
  Throttle::Attempt attempt = std::move(std::get<Throttle::Attempt>(admitted));
  // Taken after the throttle, so an attempt refused there uses up no permit. An empty result
  // becomes 503 at once instead of a wait.
  std::optional<concurrency::Limiter::Permit> checking = state.password_checks->TryAcquire();
  if (!checking) {
    state.Log("WARN", std::string(what) + " throttled: password checks busy", logged, request);
    co_return Busy(503, "too many sign-ins at once, try again", std::chrono::seconds(1));
  }
  auto user =
      co_await state.users->CheckCredentials(state.ctx, std::move(login), std::move(password));
  // Gives the permit back as soon as the check is done rather than when the coroutine ends, so
  // that logging and building the answer do not hold up another check.
  checking.reset();
  if (!user) {
    // A store failure says nothing about the password, so it returns before attempt.Failed() and
    // is not reported to the throttle as a wrong guess.
    if (user.error().message != repository::user::kInvalidCredentials) {
      co_return api_response::Error(user.error(), 500);
    }
    attempt.Failed();
    state.Log("WARN", std::string(what) + " refused", logged, request);
    co_return WrongPassword{};
  }
  attempt.Succeeded();
  co_return std::move(*user);
}

// Turns a lookup error into 500 and a missing session into 401. Handlers behind the guard call it
// too, because the guard passes on a verdict and not the session itself.
awaitable<std::variant<tracker::auth::Session, http::Response>> SignedIn(
    SignIn& state, const http::Request& request) {
  auto session = co_await state.session_check->Authenticate(request);
  if (!session) co_return api_response::Error(session.error(), 500);
  if (!*session) co_return AuthenticationRequired();
  co_return std::move(**session);
}

http::Handler Login(Context ctx, std::shared_ptr<repository::user::Repository> repository) {
  // The shared_ptr is passed by value, so the coroutine's own frame keeps the repository alive
  // even if the handler is destroyed while the check is suspended.
  return [ctx, repository](const http::Request& request) {
    return HandleLogin(ctx, repository, request);
  };
}

Identify RegisterAuthRoutes(http::Router& router, Context ctx,
                            std::shared_ptr<repository::user::Repository> repository) {
  router.Handle("POST /api/login", Login(ctx, std::move(repository)));
  return std::make_shared<Nobody>();
}

Identify RegisterSignInRoutes(http::Router& router, Context ctx,
                              std::shared_ptr<repository::user::Repository> users,
                              std::shared_ptr<repository::session::Repository> sessions,
                              std::shared_ptr<repository::token::Repository> tokens,
                              uint32_t session_days, log::Logger& logger) {
  // Shared ownership keeps the state alive for as long as a route or a running handler holds it,
  // and makes the throttle and the permits count across these routes together.
  auto state = std::make_shared<SignIn>(ctx, std::move(users), std::move(sessions),
                                        std::move(tokens), session_days, logger);
  router.Handle("POST /api/login",
                [state](const http::Request& request) { return HandleSignIn(state, request); });
  router.Handle("POST /api/logout",
                [state](const http::Request& request) { return HandleLogout(state, request); });
  router.Handle("GET /api/session",
                [state](const http::Request& request) { return HandleSession(state, request); });
  RegisterAccountRoutes(router, state);
  RegisterTokenRoutes(router, state);
  RegisterUserRoutes(router, state);
  // Sign-in has to stay open, since a client gets its first token there. Logout and session lookup
  // are guarded like the rest.
  router.Protect("/api/", GuardOf(state->session_check),
                 {"POST /api/login", std::string(kOpenApiRoute)});
  return std::make_shared<SessionUser>(state->session_check);
}

}  // namespace tracker::server::handlers::auth
