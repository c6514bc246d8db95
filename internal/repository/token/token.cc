/*
 * Keeps the API tokens of scripts in a database table, where a token is known only by its hash.
 * Create's insert returns the stored row, Touch turns a presented hash into the owner's session,
 * and FindByUser and Revoke are bound to one user. The repository keeps no state but the shared
 * client, and failures come back as the error of the Result.
 */
#include "internal/repository/token/token.h"

#include <string_view>
#include <utility>

namespace tracker::repository::token {
namespace {

using boost::asio::awaitable;

// The hash arrives as hex text and is stored decoded, so every lookup has to decode it too. The
// database's clock sets the expiry, the same clock that kTouch compares it with.
constexpr std::string_view kInsert =
    "insert into api_tokens (user_id, name, token_hash, expires) "
    "values ($1, $2, decode($3, 'hex'), now() + make_interval(days => $4)) "
    "returning id, name, created, last_used, expires";
// The check and the note of use are one update: an expired token, or one whose owner is removed,
// matches no row, so its last_used stays as it was.
constexpr std::string_view kTouch =
    "update api_tokens t set last_used = now() "
    "from users u where t.token_hash = decode($1, 'hex') and t.expires > now() "
    "and u.id = t.user_id and u.removed is null returning t.user_id, u.login, t.expires, u.role";
constexpr std::string_view kSelectOfUser =
    "select id, name, created, last_used, expires from api_tokens "
    "where user_id = $1 order by id";
// The user_id condition keeps one user from deleting another's token by its id.
constexpr std::string_view kDelete = "delete from api_tokens where user_id = $1 and id = $2";

// Reads columns by position, so kInsert and kSelectOfUser must list them in this order.
Result<void> ScanToken(database::Rows& rows, auth::ApiToken& token) {
  return rows.Scan(token.ID, token.Name, token.Created, token.LastUsed, token.Expires);
}

// Arguments are built outside the co_await expressions: GCC 12 cannot carry a
// braced list across a suspension point.
class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<auth::ApiToken>> Create(Context ctx, uint32_t user_id, std::string name,
                                           std::string token_hash, uint32_t days) override {
    database::Args args{user_id, std::move(name), std::move(token_hash), days};
    auto rows = co_await client_->Query(ctx, kInsert, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    if (!rows->Next()) co_return std::unexpected(rows->Err().value_or(Error{"token not stored"}));
    auth::ApiToken token;
    if (auto scanned = ScanToken(*rows, token); !scanned) {
      co_return std::unexpected(scanned.error());
    }
    co_return token;
  }

  awaitable<Result<std::optional<auth::Session>>> Touch(Context ctx,
                                                        std::string token_hash) override {
    database::Args args{std::move(token_hash)};
    auto rows = co_await client_->Query(ctx, kTouch, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    if (!rows->Next()) {
      // Next is false both for no match and for a failed read; without this check a database
      // failure would pass for an unknown token.
      if (rows->Err()) co_return std::unexpected(*rows->Err());
      co_return std::nullopt;
    }
    auth::Session session;
    std::string role;
    if (auto scanned = rows->Scan(session.UserID, session.Login, session.Expires, role); !scanned) {
      co_return std::unexpected(scanned.error());
    }
    // A role that ParseRole doesn't recognise becomes a viewer instead of failing the request.
    session.UserRole = auth::ParseRole(role).value_or(auth::Role::kViewer);
    co_return session;
  }

  awaitable<Result<std::vector<auth::ApiToken>>> FindByUser(Context ctx,
                                                            uint32_t user_id) override {
    database::Args args{user_id};
    auto rows = co_await client_->Query(ctx, kSelectOfUser, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    std::vector<auth::ApiToken> tokens;
    while (rows->Next()) {
      if (auto scanned = ScanToken(*rows, tokens.emplace_back()); !scanned) {
        co_return std::unexpected(scanned.error());
      }
    }
    // A read that breaks off midway also ends the loop, and must not pass for a complete list.
    if (rows->Err()) co_return std::unexpected(*rows->Err());
    co_return tokens;
  }

  awaitable<Result<uint64_t>> Revoke(Context ctx, uint32_t user_id, uint64_t id) override {
    database::Args args{user_id, id};
    auto tag = co_await client_->Exec(ctx, kDelete, std::move(args));
    if (!tag) co_return std::unexpected(tag.error());
    co_return tag->rows_affected;
  }

 private:
  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::token
