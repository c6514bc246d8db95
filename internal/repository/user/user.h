#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/role.h"
#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/user/dto.h"
#include "internal/user/model.h"

namespace tracker::repository::user {

using tracker::user::CreateUserDTO;
using tracker::user::User;

// The one error CheckCredentials gives for an unknown login and for a wrong
// password alike; any other error is a failure of the store.
inline constexpr std::string_view kInvalidCredentials = "invalid login or password";
// Refuses taking the admin role from its last holder, or removing them.
inline constexpr std::string_view kLastAdmin = "last admin";
inline constexpr std::string_view kUserNotFound = "user not found";

// The store of the people who may log in: table users, one Argon2id hash per
// user. Passwords arrive in clear and never leave this object or reach a log.
class Repository {
 public:
  virtual ~Repository() = default;

  // Fails when the login or the password is empty, or the login is taken. An
  // empty name leaves the display name to be the login.
  virtual boost::asio::awaitable<Result<User>> Create(Context ctx, CreateUserDTO dto) = 0;
  // Every user in id order.
  virtual boost::asio::awaitable<Result<std::vector<User>>> Find(Context ctx) = 0;
  virtual boost::asio::awaitable<Result<User>> FindOne(Context ctx, uint64_t id) = 0;
  // The number of users removed (1); "user not found" when there is none.
  virtual boost::asio::awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) = 0;
  // Sets the login and the password of user `id`, with the checks of Create.
  virtual boost::asio::awaitable<Result<User>> Update(Context ctx, uint64_t id,
                                                      CreateUserDTO dto) = 0;

  // Sets the display name of user `id`, without its surrounding blanks; a name
  // of blanks alone, one over 100 bytes or one with control characters is refused.
  virtual boost::asio::awaitable<Result<User>> Rename(Context ctx, uint64_t id,
                                                      std::string name) = 0;

  // The user with this login when the password matches, else kInvalidCredentials
  // after the same work whether or not the login exists.
  virtual boost::asio::awaitable<Result<User>> CheckCredentials(Context ctx, std::string login,
                                                                std::string password) = 0;
  // Replaces the password of user `id`; kUserNotFound when there is none.
  virtual boost::asio::awaitable<Result<void>> SetPassword(Context ctx, uint64_t id,
                                                           std::string password) = 0;
  // Gives user `id` the role; kLastAdmin when that would leave no admin.
  virtual boost::asio::awaitable<Result<void>> SetRole(Context ctx, uint64_t id,
                                                       auth::Role role) = 0;
  // Removes user `id` from the people who can sign in, keeping the row so that
  // what they wrote keeps their name: no password, sessions or tokens stay.
  // kLastAdmin for the last admin, kUserNotFound for an unknown or removed one.
  virtual boost::asio::awaitable<Result<void>> Retire(Context ctx, uint64_t id) = 0;

  // The user with this login, nothing when there is none.
  virtual boost::asio::awaitable<Result<std::optional<User>>> FindByLogin(Context ctx,
                                                                          std::string login) = 0;
};

// The repository over `client`. It starts the worker threads that hash passwords.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::user
