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

  struct Made {
    Timestamp Expires;
    auth::Role UserRole = auth::Role::kViewer;
  };
  // Stores a session of `user_id`, made from `address`, that expires `days`
  // from now; gives that time and the user's role. The user's expired
  // sessions go at the same time, and the user's last sign-in becomes now.
  virtual boost::asio::awaitable<Result<Made>> Create(Context ctx, std::string token_hash,
                                                      uint32_t user_id, uint32_t days,
                                                      std::string address) = 0;
  // The session of this hash when it has not expired, with its expiry moved to
  // `days` from now; nothing for an unknown, expired or revoked one.
  virtual boost::asio::awaitable<Result<std::optional<auth::Session>>> Touch(Context ctx,
                                                                             std::string token_hash,
                                                                             uint32_t days) = 0;
  // The number of sessions removed (0 or 1).
  virtual boost::asio::awaitable<Result<uint64_t>> Revoke(Context ctx, std::string token_hash) = 0;
  // Removes every session of the user; gives how many there were.
  virtual boost::asio::awaitable<Result<uint64_t>> RevokeUser(Context ctx, uint32_t user_id) = 0;
  // Removes the user's session `id`; gives 0 when the user has none of that id.
  virtual boost::asio::awaitable<Result<uint64_t>> RevokeOne(Context ctx, uint32_t user_id,
                                                             uint64_t id) = 0;
  // Removes every session of the user but the one of `kept_token_hash`.
  virtual boost::asio::awaitable<Result<uint64_t>> RevokeOthers(Context ctx, uint32_t user_id,
                                                                std::string kept_token_hash) = 0;
  // The id of the session of this hash; nothing for none (a token for scripts).
  virtual boost::asio::awaitable<Result<std::optional<uint64_t>>> IdOf(Context ctx,
                                                                       std::string token_hash) = 0;
  // The user's sessions that have not expired, oldest first.
  virtual boost::asio::awaitable<Result<std::vector<auth::SessionTimes>>> FindByUser(
      Context ctx, uint32_t user_id) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::session
