// The admins' user routes. Each change is one audit line naming the admin.
#include <string>
#include <utility>

#include "internal/auth/dto.h"
#include "internal/auth/role.h"
#include "internal/auth/token.h"
#include "internal/server/handlers/auth/sign_in.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::auth {
namespace {

namespace api_request = server::request::api;
namespace api_response = server::response::api;

using boost::asio::awaitable;
using tracker::auth::Role;
using tracker::auth::Session;

// A first or reset password: 120 random bits as 20 characters of base64url.
constexpr size_t kGeneratedPasswordLength = 20;

// Each base64url character carries 6 bits, so 20 of them give the 120. A token shorter than 20
// characters would be returned whole, without an error, so NewToken must stay at least that long.
std::string NewPassword() { return tracker::auth::NewToken().substr(0, kGeneratedPasswordLength); }

// A user just added, with the first password shown this once.
struct AddedUser {
  // Holds the password in plain text, so a value of this type belongs in the answer and not in a
  // log line.
  repository::user::User user;
  std::string password;
};

// Writes the user's fields and the password side by side in one flat object, with the role as its
// name rather than its enum value.
void ToJson(json::Writer& w, const AddedUser& added) {
  w.BeginObject();
  w.Key("id");
  w.Uint(added.user.ID);
  w.Key("login");
  w.String(added.user.Login);
  w.Key("name");
  w.String(added.user.Name);
  w.Key("role");
  w.String(tracker::auth::RoleName(added.user.UserRole));
  w.Key("password");
  w.String(added.password);
  w.EndObject();
}

// A type of its own, so that a reset answers with the password alone and none of the user's
// fields.
struct NewPasswordAnswer {
  std::string password;
};

void ToJson(json::Writer& w, const NewPasswordAnswer& answer) {
  w.BeginObject();
  w.Key("password");
  w.String(answer.password);
  w.EndObject();
}

// 400 for an unknown user, 409 for the last admin, 500 otherwise.
http::Response Refusal(const Error& error) {
  // Errors are told apart by their exact message. Adding context to one on its way here, such as a
  // prefix, would turn a 400 or 409 into a 500.
  if (error.message == repository::user::kUserNotFound) return api_response::Error(error, 400);
  if (error.message == repository::user::kLastAdmin) return api_response::Error(error, 409);
  return api_response::Error(error, 500);
}

// Only a missing name means member; an empty one is present and goes to ParseRole like any other.
// That default suits adding a user, so a caller changing one must check that a role was given
// first.
Result<Role> RoleOf(const std::optional<std::string>& name) {
  if (!name) return Role::kMember;
  if (auto role = tracker::auth::ParseRole(*name)) return *role;
  return Fail("role must be admin, member or viewer");
}

// Adds the user with a generated first password, which the answer shows once.
awaitable<http::Response> AddUser(std::shared_ptr<SignIn> state, Session admin, std::string login,
                                  std::string name, Role role) {
  // Copied, not moved, into the DTO below, because the answer needs the plain text after the store
  // has taken its copy.
  std::string password = NewPassword();
  repository::user::CreateUserDTO create{
      .Login = std::move(login), .Password = password, .Name = std::move(name), .UserRole = role};
  auto created = co_await state->users->Create(state->ctx, std::move(create));
  if (!created) {
    // A taken login is recognised by the end of the store's message, so rewording that message
    // would turn the 409 into a 500.
    const bool taken = created.error().message.ends_with("already exists");
    co_return api_response::Error(created.error(), taken ? 409 : 500);
  }
  // Reads the login before the answer moves the user out of `created`. The generated password
  // stays out of the line.
  state->Audit("user added", admin,
               {{"user", created->Login}, {"role", tracker::auth::RoleName(role)}});
  co_return api_response::WriteJSON(
      std::nullopt, 201, AddedUser{.user = std::move(*created), .password = std::move(password)});
}

// The body, login and role are checked before the session is looked up, so a malformed request
// gets its 400 without that lookup.
awaitable<http::Response> HandleAddUser(std::shared_ptr<SignIn> state,
                                        const http::Request& request) {
  tracker::auth::AddUserDto dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  if (dto.Login.empty()) co_return api_response::Error({"login must not be empty"}, 400);
  const Result<Role> role = RoleOf(dto.Role);
  if (!role) co_return api_response::Error(role.error(), 400);
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  const Session& admin = std::get<Session>(signed_in);

  // AddUser takes its arguments by value, so its own frame holds them while it waits on the store.
  co_return co_await AddUser(state, admin, std::move(dto.Login), std::move(dto.Name), *role);
}

// The role first, so that a refused one (the last admin) changes nothing.
awaitable<http::Response> ChangeUser(std::shared_ptr<SignIn> state, Session admin, uint64_t id,
                                     std::optional<Role> role, std::optional<std::string> name) {
  if (role) {
    auto changed = co_await state->users->SetRole(state->ctx, id, *role);
    if (!changed) co_return Refusal(changed.error());
    // Done as soon as the role is stored and before the rename, so a refused rename cannot skip
    // it.
    state->session_check->ForgetUser(static_cast<uint32_t>(id));
  }
  if (name) {
    auto renamed = co_await state->users->Rename(state->ctx, id, std::move(*name));
    if (!renamed) co_return api_response::Error(renamed.error(), 400);
  }
  // The user is read back, so the answer shows what is stored and the audit line has the login.
  // With neither a role nor a name given, nothing is changed and the answer is the user as they
  // are.
  auto user = co_await state->users->FindOne(state->ctx, id);
  if (!user) co_return api_response::Error(user.error(), 500);
  if (role) {
    state->Audit("role changed", admin,
                 {{"user", user->Login}, {"role", tracker::auth::RoleName(*role)}});
  }
  co_return api_response::WriteJSON(std::nullopt, 200, *user);
}

awaitable<http::Response> HandleChangeUser(std::shared_ptr<SignIn> state,
                                           const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  tracker::auth::ChangeUserDto dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  std::optional<Role> role;
  // RoleOf reads a missing role as member, so it is called only when one was sent. Without this
  // test, a request that only renames an admin would also make them a member.
  if (dto.Role) {
    const Result<Role> parsed = RoleOf(dto.Role);
    if (!parsed) co_return api_response::Error(parsed.error(), 400);
    role = *parsed;
  }
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  // The session is moved out of the variant into ChangeUser's own parameter; `signed_in` is not
  // used again.
  co_return co_await ChangeUser(state, std::get<Session>(std::move(signed_in)), *id, role,
                                std::move(dto.Name));
}

// Sets a generated password, ends the user's sessions, then reads the login for the audit line.
// Each step returns on failure, so the new password is shown only when all of them succeeded.
awaitable<http::Response> HandleResetPassword(std::shared_ptr<SignIn> state,
                                              const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  const Session& admin = std::get<Session>(signed_in);

  std::string password = NewPassword();
  auto reset = co_await state->users->SetPassword(state->ctx, *id, password);
  if (!reset) co_return Refusal(reset.error());
  // Comes after the password change: were the sessions ended first, a sign-in with the old
  // password in between could open one that outlives the reset.
  auto ended = co_await state->sessions->RevokeUser(state->ctx, static_cast<uint32_t>(*id));
  if (!ended) co_return api_response::Error(ended.error(), 500);
  state->session_check->ForgetUser(static_cast<uint32_t>(*id));
  auto user = co_await state->users->FindOne(state->ctx, *id);
  if (!user) co_return api_response::Error(user.error(), 500);
  // Names the user by login only; the new password leaves through the answer below and nowhere
  // else.
  state->Audit("password reset", admin, {{"user", user->Login}});
  co_return api_response::WriteJSON(std::nullopt, 200,
                                    NewPasswordAnswer{.password = std::move(password)});
}

awaitable<http::Response> HandleRemoveUser(std::shared_ptr<SignIn> state,
                                           const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto signed_in = co_await SignedIn(*state, request);
  if (auto* refused = std::get_if<http::Response>(&signed_in)) co_return std::move(*refused);
  const Session& admin = std::get<Session>(signed_in);

  // Read before the user is retired, so that the audit line can name them whatever retiring does
  // to their row.
  auto user = co_await state->users->FindOne(state->ctx, *id);
  if (!user) co_return Refusal({std::string(repository::user::kUserNotFound)});
  auto removed = co_await state->users->Retire(state->ctx, *id);
  // Refusal turns an attempt to retire the last admin into a 409 and an id that is gone by now
  // into a 400.
  if (!removed) co_return Refusal(removed.error());
  state->session_check->ForgetUser(static_cast<uint32_t>(*id));
  state->Audit("user removed", admin, {{"user", user->Login}});
  // The answer is the bare id, not an object.
  co_return api_response::WriteJSON(std::nullopt, 200, *id);
}

}  // namespace

// Each handler shares the one SignIn, and with it the session_check that role changes, resets and
// removals tell to forget a user.
void RegisterUserRoutes(http::Router& router, std::shared_ptr<SignIn> state) {
  router.Handle("POST /api/users", Route<HandleAddUser>(state));
  router.Handle("PATCH /api/users/{id}", Route<HandleChangeUser>(state));
  router.Handle("POST /api/users/{id}/password", Route<HandleResetPassword>(state));
  router.Handle("DELETE /api/users/{id}", Route<HandleRemoveUser>(state));
}

}  // namespace tracker::server::handlers::auth
