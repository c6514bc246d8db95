// The signed-in user's own account: the password and the sessions.
#include <optional>
#include <string>
#include <utility>

#include "internal/auth/dto.h"
#include "internal/auth/token.h"
#include "internal/server/handlers/auth/sign_in.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"
#include "internal/user/dto.h"

namespace tracker::server::handlers::auth {
namespace {

namespace api_request = server::request::api;
namespace api_response = server::response::api;

using boost::asio::awaitable;
using tracker::auth::Session;

// Lets a signed-in user see and rename their account, change the password, and list or end their
// sessions. A handler first turns the request into a Session through SignedIn, or sends the
// response SignedIn gave instead, and then works through the users and sessions stores of the
// shared SignIn state. Input that can be judged without the session is checked before that. Where
// sessions are revoked, session_check is told to forget the user once the store has reported
// success.
constexpr size_t kShortestPassword = 10;

// One of the user's sessions, with whether it is the one asking.
struct ListedSession {
  tracker::auth::SessionTimes times;
  bool current = false;
};

void ToJson(json::Writer& w, const ListedSession& listed) {
  w.BeginObject();
  w.Key("id");
  w.Uint(listed.times.ID);
  w.Key("created");
  w.Timestamp(listed.times.Created);
  w.Key("last_used");
  w.Timestamp(listed.times.LastUsed);
  w.Key("expires");
  w.Timestamp(listed.times.Expires);
  w.Key("address");
  w.String(listed.times.Address);
  w.Key("current");
  w.Bool(listed.current);
  w.EndObject();
}

// The hash of the request's own token, which the guard saw.
std::string OwnTokenHash(const http::Request& request) {
  // A request without a token yields the hash of an empty string instead of an error. Callers get
  // here only after SignedIn has accepted the request.
  return tracker::auth::TokenHash(SessionCheck::TokenOf(request).value_or(""));
}

// Checks the current password of the session's user, under the sign-in
// throttle, and sets the new one; the user's other sessions end. Nothing when
// it did; otherwise the answer to send.
awaitable<std::optional<http::Response>> ChangePassword(std::shared_ptr<SignIn> state,
                                                        Session session, std::string current,
                                                        std::string password,
                                                        const http::Request& request) {
  auto checked =
      co_await CheckPassword(*state, session.Login, std::move(current), "password change", request);
  // The check has three outcomes: a ready response, passed on untouched; WrongPassword, turned
  // into a 403 here; anything else lets the change go on.
  if (auto* refused = std::get_if<http::Response>(&checked)) co_return std::move(*refused);
  if (std::holds_alternative<WrongPassword>(checked)) {
    co_return api_response::Error({"wrong password"}, 403);
  }
  // Runs only once the current password has passed. After it succeeds the new password is set, so
  // a 500 from the revocation below does not mean that the old one still holds.
  auto changed =
      co_await state->users->SetPassword(state->ctx, session.UserID, std::move(password));
  if (!changed) co_return api_response::Error(changed.error(), 500);
  // Whoever knew the old password is signed out everywhere else.
  auto ended =
      co_await state->sessions->RevokeOthers(state->ctx, session.UserID, OwnTokenHash(request));
  if (!ended) co_return api_response::Error(ended.error(), 500);
  // Kept after the revocation, so that session_check does not forget the user while the old
  // sessions still stand in the store.
  state->session_check->ForgetUser(session.UserID);
  state->Audit("password changed", session, {{"user", session.Login}});
  co_return std::nullopt;
}

// The user renamed when a name was sent, else as they are.
awaitable<http::Response> RenameOrShow(std::shared_ptr<SignIn> state, uint32_t user_id,
                                       std::optional<std::string> name) {
  if (name) {
    auto renamed = co_await state->users->Rename(state->ctx, user_id, std::move(*name));
    // A failed rename is answered as the request's fault, with 400, while a failed lookup of the
    // user below is a 500.
    if (!renamed) co_return api_response::Error(renamed.error(), 400);
    co_return api_response::WriteJSON(std::nullopt, 200, *renamed);
  }
  auto user = co_await state->users->FindOne(state->ctx, user_id);
  if (!user) co_return api_response::Error(user.error(), 500);
  co_return api_response::WriteJSON(std::nullopt, 200, *user);
}

// The changes of a PATCH /api/session, a new password first.
awaitable<http::Response> ChangeSession(std::shared_ptr<SignIn> state, Session session,
                                        tracker::user::UpdateSessionDTO dto,
                                        const http::Request& request) {
  if (dto.Password) {
    // A missing current password goes on as an empty one and takes the same check as any other.
    // The session is copied, not moved, because its UserID is needed again below.
    auto refused = co_await ChangePassword(state, session, dto.CurrentPassword.value_or(""),
                                           std::move(*dto.Password), request);
    if (refused) co_return std::move(*refused);
  }
  // Reached with the password already changed or none sent, so a refused password leaves the name
  // untouched. A name refused here answers 400 although a new password sent with it stays set.
  // With neither key sent, this just returns the user.
  co_return co_await RenameOrShow(state, session.UserID, std::move(dto.Name));
}

// PATCH /api/session: the keys sent change; the answer is the user as they
// are then.
awaitable<http::Response> HandleChangeSession(std::shared_ptr<SignIn> state,
                                              const http::Request& request) {
  tracker::user::UpdateSessionDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  // Tested before SignedIn is awaited: a length of 9 is refused at once, 10 goes on.
  if (dto.Password && dto.Password->size() < kShortestPassword) {
    co_return api_response::Error({"password must be at least 10 characters"}, 400);
  }
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  co_return co_await ChangeSession(state, std::get<Session>(std::move(signed_in)), std::move(dto),
                                   request);
}

awaitable<http::Response> HandleAccount(std::shared_ptr<SignIn> state,
                                        const http::Request& request) {
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  // Passing no name makes RenameOrShow take its lookup branch, so nothing is changed.
  co_return co_await RenameOrShow(state, std::get<Session>(signed_in).UserID, std::nullopt);
}

awaitable<http::Response> HandleListSessions(std::shared_ptr<SignIn> state,
                                             const http::Request& request) {
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  // The reference points into signed_in, which lives in the coroutine's frame and so stays valid
  // across the awaits below.
  const Session& session = std::get<Session>(signed_in);
  auto found = co_await state->sessions->FindByUser(state->ctx, session.UserID);
  if (!found) co_return api_response::Error(found.error(), 500);
  auto current = co_await state->sessions->IdOf(state->ctx, OwnTokenHash(request));
  // Two levels: an error here is a failed lookup, while a success may still hold no id, and then
  // no session is marked as current.
  if (!current) co_return api_response::Error(current.error(), 500);
  std::vector<ListedSession> listed;
  listed.reserve(found->size());
  for (tracker::auth::SessionTimes& times : *found) {
    // With an own id of 7 and sessions 3 and 7, only the second is marked. The id is compared
    // before times is moved from on the next line.
    const bool is_current = *current && times.ID == **current;
    listed.push_back({std::move(times), is_current});
  }
  co_return api_response::WriteJSON(std::nullopt, 200, listed);
}

// DELETE /api/sessions ends every other session; DELETE /api/sessions/{id} one.
awaitable<http::Response> EndSessions(std::shared_ptr<SignIn> state, bool one,
                                      const http::Request& request) {
  // Stays empty when all other sessions are to end; the branches below go by it. A bad id is
  // refused before the session is looked up.
  std::optional<uint64_t> id;
  if (one) {
    auto param = api_request::Param(request, "id");
    if (!param) co_return api_response::Error(param.error(), 400);
    id = *param;
  }
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  const Session& session = std::get<Session>(signed_in);
  Result<uint64_t> ended;
  if (id) {
    ended = co_await state->sessions->RevokeOne(state->ctx, session.UserID, *id);
  } else {
    ended =
        co_await state->sessions->RevokeOthers(state->ctx, session.UserID, OwnTokenHash(request));
  }
  if (!ended) co_return api_response::Error(ended.error(), 500);
  // Zero ended is an error only for a named session. A user with no other session who asks to end
  // the others gets 200 and 0.
  if (id && *ended == 0) co_return api_response::Error({"session not found"}, 400);
  state->session_check->ForgetUser(session.UserID);
  co_return api_response::WriteJSON(std::nullopt, 200, *ended);
}

awaitable<http::Response> HandleEndOtherSessions(std::shared_ptr<SignIn> state,
                                                 const http::Request& request) {
  // Not a coroutine itself: state moves into the frame of EndSessions and lives on after this
  // returns. The request is only referenced, so it must outlive the returned awaitable, as it does
  // in ServeOne, which awaits the service while holding it.
  return EndSessions(std::move(state), false, request);
}

awaitable<http::Response> HandleEndSession(std::shared_ptr<SignIn> state,
                                           const http::Request& request) {
  return EndSessions(std::move(state), true, request);
}

}  // namespace

void RegisterAccountRoutes(http::Router& router, std::shared_ptr<SignIn> state) {
  router.Handle("PATCH /api/session", Route<HandleChangeSession>(state));
  router.Handle("GET /api/account", Route<HandleAccount>(state));
  router.Handle("GET /api/sessions", Route<HandleListSessions>(state));
  router.Handle("DELETE /api/sessions", Route<HandleEndOtherSessions>(state));
  // The name in braces must match the "id" that EndSessions asks Param for.
  router.Handle("DELETE /api/sessions/{id}", Route<HandleEndSession>(state));
}

}  // namespace tracker::server::handlers::auth
