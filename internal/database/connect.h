#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "internal/database/conn_config.h"
#include "internal/database/connection.h"
#include "internal/error/error.h"

namespace tracker::database {

// Opens a connection without blocking a thread: host names are resolved
// asynchronously, each address is tried in turn, and the whole takes no longer
// than the connect timeout. The error reads "failed to connect to `user=U
// database=D`: " and one detail per address tried.
// The connection belongs to the executor the caller runs on.
boost::asio::awaitable<Result<std::shared_ptr<Connection>>> Connect(const ConnConfig& config);

}  // namespace tracker::database
