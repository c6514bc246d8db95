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

namespace tracker::repository::token {

// The tokens for scripts: table api_tokens, found by the token's hash
// (auth::TokenHash), never by the token. Each operation is one statement.
class Repository {
 public:
  virtual ~Repository() = default;

  // Stores a token of `user_id` named `name` that expires `days` from now.
  virtual boost::asio::awaitable<Result<auth::ApiToken>> Create(Context ctx, uint32_t user_id,
                                                                std::string name,
                                                                std::string token_hash,
                                                                uint32_t days) = 0;
  // The session that the token of this hash stands for, with its use noted;
  // nothing for an unknown, expired or revoked one. The expiry never moves.
  virtual boost::asio::awaitable<Result<std::optional<auth::Session>>> Touch(
      Context ctx, std::string token_hash) = 0;
  // The user's tokens, expired ones included, oldest first.
  virtual boost::asio::awaitable<Result<std::vector<auth::ApiToken>>> FindByUser(
      Context ctx, uint32_t user_id) = 0;
  // Removes the user's token `id`; gives 0 when the user has none of that id.
  virtual boost::asio::awaitable<Result<uint64_t>> Revoke(Context ctx, uint32_t user_id,
                                                          uint64_t id) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::token
