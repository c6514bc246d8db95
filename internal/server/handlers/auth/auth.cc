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
#include "internal/server/handlers/auth/throttle.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"
#include "internal/user/dto.h"

namespace tracker::server::handlers::auth {
namespace {

namespace api_request = server::request::api;
namespace api_response = server::response::api;
namespace beast = boost::beast;

using boost::asio::awaitable;

// The password checks under way at once: each hashing worker's and seven
// queued behind it.
constexpr size_t kPasswordChecksAtOnce = 8 * repository::user::Passwords::kWorkers;

// A login is written to the log up to this many bytes.
constexpr size_t kLoggedLoginBytes = 256;

awaitable<http::Response> HandleLogin(Context ctx,
                                      std::shared_ptr<repository::user::Repository> users,
                                      const http::Request& request) {
  tracker::auth::LoginDto dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto user = co_await users->CheckCredentials(ctx, std::move(dto.Login), std::move(dto.Password));
  if (!user) {
    bool refused = user.error().message == repository::user::kInvalidCredentials;
    co_return api_response::Error(user.error(), refused ? 401 : 500);
  }
  co_return api_response::WriteJSON(std::nullopt, 201, 0);
}

// Everything the guarded auth routes share.
struct SignIn {
  SignIn(Context ctx, std::shared_ptr<repository::user::Repository> users,
         std::shared_ptr<repository::session::Repository> sessions, uint32_t session_days,
         log::Logger& logger)
      : ctx(ctx),
        users(std::move(users)),
        sessions(sessions),
        session_check(std::make_shared<SessionCheck>(ctx, std::move(sessions), session_days)),
        session_days(session_days),
        logger(logger) {}

  // One line naming the login (shortened) and the client; never the password or a token.
  void Log(std::string_view level, std::string_view msg, std::string_view login,
           const http::Request& request) {
    std::string shown(login.substr(0, kLoggedLoginBytes));
    if (login.size() > kLoggedLoginBytes) shown += "...";
    logger.Write(level, msg, {{"login", shown}, {"client", request.client_address}});
  }

  const Context ctx;
  const std::shared_ptr<repository::user::Repository> users;
  const std::shared_ptr<repository::session::Repository> sessions;
  const std::shared_ptr<SessionCheck> session_check;
  const uint32_t session_days;
  log::Logger& logger;
  Throttle throttle;
  const std::shared_ptr<concurrency::Limiter> password_checks =
      std::make_shared<concurrency::Limiter>(kPasswordChecksAtOnce);
};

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
  const std::string login = dto.Login;
  auto admitted = state->throttle.Admit(login, request.client_address);
  if (auto* wait = std::get_if<std::chrono::seconds>(&admitted)) {
    state->Log("WARN", "sign-in throttled: too many failures", login, request);
    co_return Busy(429, "too many login attempts", *wait);
  }
  Throttle::Attempt attempt = std::move(std::get<Throttle::Attempt>(admitted));
  std::optional<concurrency::Limiter::Permit> checking = state->password_checks->TryAcquire();
  if (!checking) {
    state->Log("WARN", "sign-in throttled: password checks busy", login, request);
    co_return Busy(503, "too many sign-ins at once, try again", std::chrono::seconds(1));
  }

  auto user = co_await state->users->CheckCredentials(state->ctx, std::move(dto.Login),
                                                      std::move(dto.Password));
  checking.reset();
  if (!user) {
    if (user.error().message != repository::user::kInvalidCredentials) {
      co_return api_response::Error(user.error(), 500);
    }
    attempt.Failed();
    state->Log("WARN", "sign-in refused", login, request);
    co_return api_response::Error(user.error(), 401);
  }

  const std::string token = tracker::auth::NewToken();
  const std::string token_hash = tracker::auth::TokenHash(token);
  auto expires =
      co_await state->sessions->Create(state->ctx, token_hash, user->ID, state->session_days);
  if (!expires) co_return api_response::Error(expires.error(), 500);
  attempt.Succeeded();
  state->session_check->Remember(
      token, tracker::auth::Session{.UserID = user->ID, .Login = user->Login, .Expires = *expires});
  state->Log("INFO", "sign-in", login, request);
  co_return api_response::WriteJSON(
      std::nullopt, 201, tracker::auth::Grant{.AccessToken = token, .Expires = *expires});
}

awaitable<http::Response> HandleLogout(std::shared_ptr<SignIn> state,
                                       const http::Request& request) {
  auto session = co_await state->session_check->Authenticate(request);
  if (!session) co_return api_response::Error(session.error(), 500);
  if (!*session) co_return AuthenticationRequired();
  const std::string_view token = *SessionCheck::TokenOf(request);
  auto revoked = co_await state->sessions->Revoke(state->ctx, tracker::auth::TokenHash(token));
  if (!revoked) co_return api_response::Error(revoked.error(), 500);
  state->session_check->Forget(token);
  co_return api_response::WriteJSON(std::nullopt, 200, std::nullopt);
}

awaitable<http::Response> HandleSession(std::shared_ptr<SignIn> state,
                                        const http::Request& request) {
  auto session = co_await state->session_check->Authenticate(request);
  if (!session) co_return api_response::Error(session.error(), 500);
  if (!*session) co_return AuthenticationRequired();
  co_return api_response::WriteJSON(std::nullopt, 200, **session);
}

awaitable<http::Response> HandleRename(std::shared_ptr<SignIn> state,
                                       const http::Request& request) {
  auto session = co_await state->session_check->Authenticate(request);
  if (!session) co_return api_response::Error(session.error(), 500);
  if (!*session) co_return AuthenticationRequired();
  tracker::user::UpdateSessionDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  if (!dto.Name) {
    auto user = co_await state->users->FindOne(state->ctx, (*session)->UserID);
    if (!user) co_return api_response::Error(user.error(), 500);
    co_return api_response::WriteJSON(std::nullopt, 200, *user);
  }
  auto renamed =
      co_await state->users->Rename(state->ctx, (*session)->UserID, std::move(*dto.Name));
  if (!renamed) co_return api_response::Error(renamed.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *renamed);
}

awaitable<Result<std::optional<uint32_t>>> UserOf(std::shared_ptr<SessionCheck> session_check,
                                                  const http::Request& request) {
  auto session = co_await session_check->Authenticate(request);
  if (!session) co_return std::unexpected(session.error());
  if (!*session) co_return std::nullopt;
  co_return (*session)->UserID;
}

awaitable<Result<std::optional<uint32_t>>> Nobody() { co_return std::nullopt; }

}  // namespace

http::Handler Login(Context ctx, std::shared_ptr<repository::user::Repository> repository) {
  return [ctx, repository](const http::Request& request) {
    return HandleLogin(ctx, repository, request);
  };
}

Identify RegisterAuthRoutes(http::Router& router, Context ctx,
                            std::shared_ptr<repository::user::Repository> repository) {
  router.Handle("POST /api/login", Login(ctx, std::move(repository)));
  return [](const http::Request&) { return Nobody(); };
}

Identify RegisterSignInRoutes(http::Router& router, Context ctx,
                              std::shared_ptr<repository::user::Repository> users,
                              std::shared_ptr<repository::session::Repository> sessions,
                              uint32_t session_days, log::Logger& logger) {
  auto state =
      std::make_shared<SignIn>(ctx, std::move(users), std::move(sessions), session_days, logger);
  router.Handle("POST /api/login",
                [state](const http::Request& request) { return HandleSignIn(state, request); });
  router.Handle("POST /api/logout",
                [state](const http::Request& request) { return HandleLogout(state, request); });
  router.Handle("GET /api/session",
                [state](const http::Request& request) { return HandleSession(state, request); });
  router.Handle("PATCH /api/session",
                [state](const http::Request& request) { return HandleRename(state, request); });
  router.Protect("/api/", GuardOf(state->session_check), {"POST /api/login"});
  return [session_check = state->session_check](const http::Request& request) {
    return UserOf(session_check, request);
  };
}

}  // namespace tracker::server::handlers::auth
