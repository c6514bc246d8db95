/*
 * Stores sign-in sessions in PostgreSQL, with one statement per operation, so related changes
 * succeed or fail together without an explicit transaction. Token hashes arrive as hex text and
 * are decoded to bytes inside the SQL, and expiry is computed and compared with the database's
 * clock. Lookups that may find nothing return an empty optional, kept apart from a failed read.
 * The four revocations differ only in their SQL and arguments and share one helper that returns
 * the affected row count.
 */
#include "internal/repository/session/session.h"

#include <string_view>
#include <utility>

namespace tracker::repository::session {
namespace {

using boost::asio::awaitable;

// PostgreSQL runs both data-modifying WITH parts to completion although the insert never refers to
// them. Expired means expires <= now(), the exact complement of the test in kTouch, so a session
// is never both usable and due for deletion.
constexpr std::string_view kInsert =
    "with expired as (delete from sessions where user_id = $2 and expires <= now()), "
    "signed_in as (update users set last_sign_in = now() where id = $2) "
    "insert into sessions (token_hash, user_id, expires, address) "
    "values (decode($1, 'hex'), $2, now() + make_interval(days => $3), $4) "
    "returning expires, (select role from users where id = $2)";
// The where clause tests the old expiry, so an expired session cannot be revived, while returning
// gives the new one: with $2 = 30, a session with one day left gets 30 again. Login and role come
// from the users row at each touch, so a changed role shows on the next one.
constexpr std::string_view kTouch =
    "update sessions s set last_used = now(), expires = now() + make_interval(days => $2) "
    "from users u where s.token_hash = decode($1, 'hex') and s.expires > now() "
    "and u.id = s.user_id returning s.user_id, u.login, s.expires, u.role";
constexpr std::string_view kDelete = "delete from sessions where token_hash = decode($1, 'hex')";
constexpr std::string_view kDeleteOfUser = "delete from sessions where user_id = $1";
// Matching user_id as well as id keeps one user from removing another's session by its number.
constexpr std::string_view kDeleteOne = "delete from sessions where user_id = $1 and id = $2";
// Expired rows are removed and counted too. If the kept hash matches no session of the user, all
// of them go.
constexpr std::string_view kDeleteOthers =
    "delete from sessions where user_id = $1 and token_hash <> decode($2, 'hex')";
// Has no expiry test, so an expired row that is still stored also gives its id.
constexpr std::string_view kSelectId =
    "select id from sessions where token_hash = decode($1, 'hex')";
// The column order is the one FindByUser scans in.
constexpr std::string_view kSelectOfUser =
    "select created, last_used, expires, id, address from sessions "
    "where user_id = $1 and expires > now() order by created";

// Arguments are built outside the co_await expressions: GCC 12 cannot carry a
// braced list across a suspension point.
class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<Made>> Create(Context ctx, std::string token_hash, uint32_t user_id,
                                 uint32_t days, std::string address) override {
    database::Args args{std::move(token_hash), user_id, days, std::move(address)};
    database::Row row = co_await client_->QueryRow(ctx, kInsert, std::move(args));
    Made made;
    std::string role;
    // QueryRow returns no Result to test, so a failure of the insert also surfaces here.
    if (auto scanned = row.Scan(made.Expires, role); !scanned) {
      co_return std::unexpected(scanned.error());
    }
    // A role text that ParseRole does not know becomes kViewer instead of failing the sign-in.
    made.UserRole = auth::ParseRole(role).value_or(auth::Role::kViewer);
    co_return made;
  }

  awaitable<Result<std::optional<auth::Session>>> Touch(Context ctx, std::string token_hash,
                                                        uint32_t days) override {
    database::Args args{std::move(token_hash), days};
    // Query rather than QueryRow, because finding no row is an ordinary answer here, not an error.
    auto rows = co_await client_->Query(ctx, kTouch, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    if (!rows->Next()) {
      // Next is false both at the end of the rows and on failure. Without this test a database
      // error would look like an unknown session.
      if (rows->Err()) co_return std::unexpected(*rows->Err());
      co_return std::nullopt;
    }
    auth::Session session;
    std::string role;
    if (auto scanned = rows->Scan(session.UserID, session.Login, session.Expires, role); !scanned) {
      co_return std::unexpected(scanned.error());
    }
    session.UserRole = auth::ParseRole(role).value_or(auth::Role::kViewer);
    co_return session;
  }

  awaitable<Result<uint64_t>> Revoke(Context ctx, std::string token_hash) override {
    database::Args args{std::move(token_hash)};
    co_return co_await Removed(ctx, kDelete, std::move(args));
  }

  awaitable<Result<uint64_t>> RevokeUser(Context ctx, uint32_t user_id) override {
    database::Args args{user_id};
    co_return co_await Removed(ctx, kDeleteOfUser, std::move(args));
  }

  awaitable<Result<uint64_t>> RevokeOne(Context ctx, uint32_t user_id, uint64_t id) override {
    database::Args args{user_id, id};
    co_return co_await Removed(ctx, kDeleteOne, std::move(args));
  }

  awaitable<Result<uint64_t>> RevokeOthers(Context ctx, uint32_t user_id,
                                           std::string kept_token_hash) override {
    // The user comes first here, unlike in Create and Touch, where the hash is $1.
    database::Args args{user_id, std::move(kept_token_hash)};
    co_return co_await Removed(ctx, kDeleteOthers, std::move(args));
  }

  awaitable<Result<std::optional<uint64_t>>> IdOf(Context ctx, std::string token_hash) override {
    database::Args args{std::move(token_hash)};
    auto rows = co_await client_->Query(ctx, kSelectId, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    if (!rows->Next()) {
      if (rows->Err()) co_return std::unexpected(*rows->Err());
      co_return std::nullopt;
    }
    uint64_t id = 0;
    if (auto scanned = rows->Scan(id); !scanned) co_return std::unexpected(scanned.error());
    co_return id;
  }

  awaitable<Result<std::vector<auth::SessionTimes>>> FindByUser(Context ctx,
                                                                uint32_t user_id) override {
    database::Args args{user_id};
    auto rows = co_await client_->Query(ctx, kSelectOfUser, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    std::vector<auth::SessionTimes> sessions;
    while (rows->Next()) {
      // Scanned in place; if the scan fails the whole vector is dropped, so no half-filled entry
      // reaches the caller.
      auth::SessionTimes& times = sessions.emplace_back();
      if (auto scanned =
              rows->Scan(times.Created, times.LastUsed, times.Expires, times.ID, times.Address);
          !scanned) {
        co_return std::unexpected(scanned.error());
      }
    }
    // The loop also ends on a read failure, and without this test a cut-off list would pass as
    // complete.
    if (rows->Err()) co_return std::unexpected(*rows->Err());
    co_return sessions;
  }

 private:
  // Zero rows is a success with the value 0, left for the caller to interpret. The `sql` view must
  // stay valid across the suspension, which holds for the constants passed here.
  awaitable<Result<uint64_t>> Removed(Context ctx, std::string_view sql, database::Args args) {
    auto tag = co_await client_->Exec(ctx, sql, std::move(args));
    if (!tag) co_return std::unexpected(tag.error());
    co_return tag->rows_affected;
  }

  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::session
