// The signed-in user's tokens for scripts.
#include <string>
#include <utility>

#include "internal/auth/dto.h"
#include "internal/auth/token.h"
#include "internal/server/handlers/auth/sign_in.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::auth {
namespace {

namespace api_request = server::request::api;
namespace api_response = server::response::api;

using boost::asio::awaitable;
using tracker::auth::Session;

// The refusal in HandleCreateToken spells out 365 in its text, so a change here needs the same
// change there.
constexpr uint32_t kLongestDays = 365;
// Compared with size(), so it counts bytes: a name of 50 two-byte characters already fills it.
constexpr size_t kLongestName = 100;

// An empty text has no character to find either, so "" and " \t" are both blank, while " a " is
// not. The text itself is left untrimmed.
bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The cheap checks on the body come first, then the kind of credential, then the session lookup;
// the store is written only when all of them pass. The state arrives by value, so the coroutine
// keeps it alive across its waits, while the request is a reference and must outlive them.
awaitable<http::Response> HandleCreateToken(std::shared_ptr<SignIn> state,
                                            const http::Request& request) {
  tracker::auth::CreateTokenDto dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  if (IsBlank(dto.Name)) co_return api_response::Error({"name must not be empty"}, 400);
  if (dto.Name.size() > kLongestName) {
    co_return api_response::Error({"name must be at most 100 bytes"}, 400);
  }
  // Days is optional, and a missing one is refused like 0 or 366; testing it first keeps the
  // dereferences valid. 1 and 365 both pass.
  if (!dto.Days || *dto.Days < 1 || *dto.Days > kLongestDays) {
    co_return api_response::Error({"days must be between 1 and 365"}, 400);
  }
  // A leaked token must not outlive its expiry by making others.
  if (tracker::auth::IsApiToken(SessionCheck::TokenOf(request).value_or(""))) {
    co_return api_response::Error({"a token cannot make tokens"}, 403);
  }
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  const Session& session = std::get<Session>(signed_in);

  // The plain token exists only in this local: the store gets its hash, and the answer below takes
  // the text itself. It cannot be shown again from what is stored here.
  std::string token = tracker::auth::NewApiToken();
  auto stored = co_await state->tokens->Create(state->ctx, session.UserID, dto.Name,
                                               tracker::auth::TokenHash(token), *dto.Days);
  if (!stored) co_return api_response::Error(stored.error(), 500);
  const std::string id = std::to_string(stored->ID);
  // Must come before the answer is built, which moves the name out of `stored`.
  state->Audit("token created", session, {{"token_id", id}, {"token_name", stored->Name}});
  co_return api_response::WriteJSON(std::nullopt, 201,
                                    tracker::auth::ApiTokenGrant{.ID = stored->ID,
                                                                 .Name = std::move(stored->Name),
                                                                 .Token = std::move(token),
                                                                 .Expires = stored->Expires});
}

awaitable<http::Response> HandleListTokens(std::shared_ptr<SignIn> state,
                                           const http::Request& request) {
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  auto found = co_await state->tokens->FindByUser(state->ctx, std::get<Session>(signed_in).UserID);
  if (!found) co_return api_response::Error(found.error(), 500);
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

// The session's user goes to the store together with the id from the path. The store answers with
// a count, and a count of 0 becomes a 400 rather than a success.
awaitable<http::Response> HandleRevokeToken(std::shared_ptr<SignIn> state,
                                            const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  const Session& session = std::get<Session>(signed_in);
  auto revoked = co_await state->tokens->Revoke(state->ctx, session.UserID, *id);
  if (!revoked) co_return api_response::Error(revoked.error(), 500);
  if (*revoked == 0) co_return api_response::Error({"token not found"}, 400);
  // Reached only once something was revoked; a failed store call or a count of 0 has returned by
  // now and leaves session_check alone.
  state->session_check->ForgetUser(session.UserID);
  co_return api_response::WriteJSON(std::nullopt, 200, *revoked);
}

}  // namespace

// Route copies the shared pointer into each handler, so the state lives as long as the router
// keeps any of them.
void RegisterTokenRoutes(http::Router& router, std::shared_ptr<SignIn> state) {
  router.Handle("GET /api/tokens", Route<HandleListTokens>(state));
  router.Handle("POST /api/tokens", Route<HandleCreateToken>(state));
  router.Handle("DELETE /api/tokens/{id}", Route<HandleRevokeToken>(state));
}

}  // namespace tracker::server::handlers::auth
