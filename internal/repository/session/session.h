#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/model.h"
#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"

namespace tracker::repository::session {

// The sign-in sessions: table sessions, one row per token, found by the
// token's hash (auth::TokenHash), never by the token. Each is one statement.
class Repository {
 public:
  virtual ~Repository() = default;

  // Stores a session of `user_id` that expires `days` from now; gives that
  // time. The user's expired sessions go at the same time.
  virtual boost::asio::awaitable<Result<Timestamp>> Create(Context ctx, std::string token_hash,
                                                           uint32_t user_id, uint32_t days) = 0;
  // The session of this hash when it has not expired, with its expiry moved to
  // `days` from now; nothing for an unknown, expired or revoked one.
  virtual boost::asio::awaitable<Result<std::optional<auth::Session>>> Touch(Context ctx,
                                                                             std::string token_hash,
                                                                             uint32_t days) = 0;
  // The number of sessions removed (0 or 1).
  virtual boost::asio::awaitable<Result<uint64_t>> Revoke(Context ctx, std::string token_hash) = 0;
  // Removes every session of the user; gives how many there were.
  virtual boost::asio::awaitable<Result<uint64_t>> RevokeUser(Context ctx, uint32_t user_id) = 0;
  // The user's sessions that have not expired, oldest first.
  virtual boost::asio::awaitable<Result<std::vector<auth::SessionTimes>>> FindByUser(
      Context ctx, uint32_t user_id) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::session
