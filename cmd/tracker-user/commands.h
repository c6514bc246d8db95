#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "internal/context/context.h"
#include "internal/repository/user/user.h"

// The admin tool's commands. Each reports on standard output what it did, or on
// standard error why it could not, and gives the process's exit status.
namespace tracker::user_tool {

using repository::user::Repository;

// Creates a user; the password comes from ReadNewPassword.
boost::asio::awaitable<int> AddUser(Context ctx, Repository& users, std::string login);

// Gives an existing user a new password.
boost::asio::awaitable<int> ChangePassword(Context ctx, Repository& users, std::string login);

boost::asio::awaitable<int> RemoveUser(Context ctx, Repository& users, std::string login);

// Prints every login, one per line, in the order the users were created.
boost::asio::awaitable<int> ListUsers(Context ctx, Repository& users);

}  // namespace tracker::user_tool
