#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "internal/auth/role.h"
#include "internal/context/context.h"
#include "internal/repository/session/session.h"
#include "internal/repository/user/user.h"

// The admin tool's commands. Each reports on standard output what it did, or on
// standard error why it could not, and gives the process's exit status.
namespace tracker::user_tool {

using repository::user::Repository;
using Sessions = repository::session::Repository;

// Creates a user with a display name (empty: the login) and a role; the
// password comes from ReadNewPassword.
boost::asio::awaitable<int> AddUser(Context ctx, Repository& users, std::string login,
                                    std::string name, auth::Role role);

// Gives an existing user a new password and ends every session of theirs.
boost::asio::awaitable<int> ChangePassword(Context ctx, Repository& users, Sessions& sessions,
                                           std::string login);

// Removes a user; their sessions go with them.
boost::asio::awaitable<int> RemoveUser(Context ctx, Repository& users, std::string login);

// Prints the user's live sessions, one per line, oldest first.
boost::asio::awaitable<int> ListSessions(Context ctx, Repository& users, Sessions& sessions,
                                         std::string login);

// Ends every session of the user.
boost::asio::awaitable<int> EndSessions(Context ctx, Repository& users, Sessions& sessions,
                                        std::string login);

// Prints every login, one per line, in the order the users were created.
boost::asio::awaitable<int> ListUsers(Context ctx, Repository& users);

}  // namespace tracker::user_tool
