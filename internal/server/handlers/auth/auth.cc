#include "internal/server/handlers/auth/auth.h"

#include <optional>
#include <utility>

#include "internal/auth/dto.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::auth {
namespace {

namespace api_request = server::request::api;
namespace api_response = server::response::api;

// A coroutine of its own rather than a coroutine lambda: its frame owns the
// context and the repository, whatever happens to the handler object.
boost::asio::awaitable<Response> HandleLogin(Context ctx,
                                             std::shared_ptr<repository::user::Repository> users,
                                             const Request& request) {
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

}  // namespace

Handler Login(Context ctx, std::shared_ptr<repository::user::Repository> repository) {
  return
      [ctx, repository](const Request& request) { return HandleLogin(ctx, repository, request); };
}

void RegisterAuthRoutes(Router& router, Context ctx,
                        std::shared_ptr<repository::user::Repository> repository) {
  router.Handle("POST /api/login", Login(ctx, std::move(repository)));
}

}  // namespace tracker::server::handlers::auth
