/*
 * Carries out the admin commands as coroutines over the user and session repositories. A command
 * that concerns an existing user first looks the login up and then works with the user's ID. The
 * first step that fails ends the command through Failed, which gives status 1, and what earlier
 * steps did stays done.
 */
#include "cmd/tracker-user/commands.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "cmd/tracker-user/password_input.h"
#include "internal/log/log.h"

namespace tracker::user_tool {
namespace {

using boost::asio::awaitable;
using repository::user::CreateUserDTO;
using repository::user::User;

constexpr int kFailed = 1;

int Done(std::string_view line) {
  log::PlainLine(line);
  return 0;
}

// Writes to descriptor 2, standard error, so that the output of the listing commands is not mixed
// with messages.
int Failed(std::string_view why) {
  log::WriteAll(2, fmt::format("tracker-user: {}\n", why));
  return kFailed;
}

// The user with this login, or the exit status of a failed look-up.
awaitable<std::expected<User, int>> ExistingUser(Context ctx, Repository& users,
                                                 const std::string& login) {
  auto found = co_await users.FindByLogin(ctx, login);
  // Two layers to check: the outer result is empty when the query failed, the inner one when no
  // user has the login. Only after both does `**found` name a user.
  if (!found) co_return std::unexpected(Failed(found.error().message));
  if (!*found) co_return std::unexpected(Failed(fmt::format("user {:?} does not exist", login)));
  co_return std::move(**found);
}

}  // namespace

awaitable<int> AddUser(Context ctx, Repository& users, std::string login, std::string name,
                       auth::Role role) {
  // Asking for a password that cannot be used helps nobody: check the login first.
  auto found = co_await users.FindByLogin(ctx, login);
  if (!found) co_return Failed(found.error().message);
  if (*found) co_return Failed(fmt::format("user {:?} already exists", login));
  // Not awaited, so it holds the thread until the password is read; the tool runs just one command
  // on that thread.
  auto password = ReadNewPassword(login);
  if (!password) co_return Failed(password.error().message);
  CreateUserDTO user{
      .Login = login, .Password = std::move(*password), .Name = std::move(name), .UserRole = role};
  auto created = co_await users.Create(ctx, std::move(user));
  if (!created) co_return Failed(created.error().message);
  // `user` was moved into Create, so the login is taken from the created record.
  co_return Done(fmt::format("user {:?} added", created->Login));
}

awaitable<int> ChangePassword(Context ctx, Repository& users, Sessions& sessions,
                              std::string login) {
  auto user = co_await ExistingUser(ctx, users, login);
  if (!user) co_return user.error();
  auto password = ReadNewPassword(login);
  if (!password) co_return Failed(password.error().message);
  CreateUserDTO changed{.Login = login, .Password = std::move(*password)};
  auto updated = co_await users.Update(ctx, user->ID, std::move(changed));
  // A failed update returns before any session is ended, so the user stays signed in with the old
  // password.
  if (!updated) co_return Failed(updated.error().message);
  // Whoever signed in with the old password is signed out.
  auto revoked = co_await sessions.RevokeUser(ctx, user->ID);
  // The new password is already in place here: status 1 then means that the sessions were not
  // ended, which EndSessions can do on its own.
  if (!revoked) co_return Failed(revoked.error().message);
  co_return Done(fmt::format("password of user {:?} changed", login));
}

awaitable<int> RemoveUser(Context ctx, Repository& users, std::string login) {
  auto user = co_await ExistingUser(ctx, users, login);
  if (!user) co_return user.error();
  auto removed = co_await users.Remove(ctx, user->ID);
  if (!removed) co_return Failed(removed.error().message);
  co_return Done(fmt::format("user {:?} removed", login));
}

awaitable<int> ListUsers(Context ctx, Repository& users) {
  auto all = co_await users.Find(ctx);
  if (!all) co_return Failed(all.error().message);
  // With no users this prints nothing and still succeeds.
  for (const User& user : *all) log::PlainLine(user.Login);
  co_return 0;
}

awaitable<int> ListSessions(Context ctx, Repository& users, Sessions& sessions, std::string login) {
  auto user = co_await ExistingUser(ctx, users, login);
  if (!user) co_return user.error();
  auto found = co_await sessions.FindByUser(ctx, user->ID);
  if (!found) co_return Failed(found.error().message);
  for (const auth::SessionTimes& times : *found) {
    // A time that cannot be formatted shows as "?" and does not stop the listing.
    log::PlainLine(fmt::format(
        "created {}  last used {}  expires {}", FormatRfc3339(times.Created).value_or("?"),
        FormatRfc3339(times.LastUsed).value_or("?"), FormatRfc3339(times.Expires).value_or("?")));
  }
  co_return 0;
}

awaitable<int> EndSessions(Context ctx, Repository& users, Sessions& sessions, std::string login) {
  auto user = co_await ExistingUser(ctx, users, login);
  if (!user) co_return user.error();
  auto revoked = co_await sessions.RevokeUser(ctx, user->ID);
  if (!revoked) co_return Failed(revoked.error().message);
  // The count comes from RevokeUser: 1 gives "1 session of user ...", 0 gives "0 sessions of user
  // ...", and both end with status 0.
  co_return Done(fmt::format("{} {} of user {:?} ended", *revoked,
                             *revoked == 1 ? "session" : "sessions", login));
}

}  // namespace tracker::user_tool
