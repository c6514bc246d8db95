/*
 * Answers one GET route with the users the repository finds, written as JSON.
 */
#include "internal/server/handlers/user/user.h"

#include <optional>
#include <utility>

#include "internal/server/response/api/response.h"
#include "internal/user/model.h"

namespace tracker::server::handlers::user {
namespace {

using boost::asio::awaitable;
namespace api_response = server::response::api;

awaitable<http::Response> List(Context ctx, std::shared_ptr<repository::user::Repository> users) {
  auto all = co_await users->Find(ctx);
  // Nothing is read from the request, so a failure here comes from the repository and answers 500,
  // not 400.
  if (!all) co_return api_response::Error(all.error(), 500);
  co_return api_response::WriteJSON(std::nullopt, 200, *all);
}

}  // namespace

// The handler keeps a copy of the shared pointer, so the repository stays alive while the route is
// registered.
void RegisterUserRoutes(http::Router& table, Context ctx,
                        std::shared_ptr<repository::user::Repository> repository) {
  table.Handle("GET /api/users",
               [ctx, repository](const http::Request&) { return List(ctx, repository); });
}

}  // namespace tracker::server::handlers::user
