#include "internal/repository/user/user.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/repository/user/passwords.h"
#include "internal/repository/user/statements.h"

namespace tracker::repository::user {
namespace {

using boost::asio::awaitable;

// Each statement gives a user's columns as a User reads them; a display name
// never set is the login. The list leaves out removed users.
constexpr std::string_view kSelectAll =
    "select id, login, coalesce(name, login), role, last_sign_in from users "
    "where removed is null order by id";
constexpr std::string_view kSelectById =
    "select id, login, coalesce(name, login), role, last_sign_in from users where id = $1";
constexpr std::string_view kSelectByLogin =
    "select id, login, coalesce(name, login), role, last_sign_in from users where login = $1";
constexpr std::string_view kInsert =
    "insert into users (login, password_hash, name, role) values ($1, $2, nullif($3, ''), $4) "
    "on conflict (login) do nothing returning id, login, coalesce(name, login), role, last_sign_in";
constexpr std::string_view kUpdate =
    "update users set login = $2, password_hash = $3 where id = $1 "
    "returning id, login, coalesce(name, login), role, last_sign_in";
constexpr std::string_view kRename =
    "update users set name = $2 where id = $1 "
    "returning id, login, coalesce(name, login), role, last_sign_in";
constexpr std::string_view kUpdateHash = "update users set password_hash = $2 where id = $1";
constexpr std::string_view kDelete = "delete from users where id = $1";
constexpr std::string_view kSetHash =
    "update users set password_hash = $2 where id = $1 and removed is null";
// Locks every admin's row, so that two changes cannot each leave the other as
// the last admin and then both go through.
constexpr std::string_view kLockAdmins =
    "select id from users where role = 'admin' and removed is null order by id for update";
constexpr std::string_view kSetRole =
    "update users set role = $2 where id = $1 and removed is null";
constexpr std::string_view kRetire =
    "update users set removed = now(), password_hash = '' where id = $1 and removed is null";
constexpr std::string_view kDeleteSessions = "delete from sessions where user_id = $1";
constexpr std::string_view kDeleteTokens = "delete from api_tokens where user_id = $1";

// A display name is shown beside everything its user writes.
constexpr size_t kLongestName = 100;

// Called before hashing, so that an empty field is turned down without the cost of a hash.
Result<void> Validate(const CreateUserDTO& dto) {
  if (dto.Login.empty()) return Fail("login is empty");
  if (dto.Password.empty()) return Fail("password is empty");
  return {};
}

// A name without its surrounding blanks; refused when nothing else is left, when
// too long, or when it holds a control character.
Result<std::string> TrimmedName(std::string_view name) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const size_t first = name.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return Fail("name must not be empty");
  name = name.substr(first, name.find_last_not_of(kBlanks) - first + 1);
  if (name.size() > kLongestName) {
    return Fail(fmt::format("name must be at most {} bytes", kLongestName));
  }
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Fail("name must not hold control characters");
  }
  return std::string(name);
}

template <class Source>
Result<void> ScanUser(Source& source, User& user) {
  std::string role;
  if (auto scanned = source.Scan(user.ID, user.Login, user.Name, role, user.LastSignIn); !scanned) {
    return scanned;
  }
  user.UserRole = auth::ParseRole(role).value_or(auth::Role::kViewer);
  return {};
}

// The first row of a finished query as a User; nothing when there is no row.
Result<std::optional<User>> FirstUser(Result<database::Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (!rows->Next()) {
    if (rows->Err()) return std::unexpected(*rows->Err());
    return std::nullopt;
  }
  User user;
  if (auto scanned = ScanUser(*rows, user); !scanned) return std::unexpected(scanned.error());
  return user;
}

// Arguments are built, and results taken, outside the co_await expressions:
// GCC 12 cannot carry a braced list across a suspension point, and loops on a
// co_await inside a condition.
class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<User>> Create(Context ctx, CreateUserDTO dto) override {
    if (auto valid = Validate(dto); !valid) co_return std::unexpected(valid.error());
    std::string name;
    if (!dto.Name.empty()) {
      auto trimmed = TrimmedName(dto.Name);
      if (!trimmed) co_return std::unexpected(trimmed.error());
      name = std::move(*trimmed);
    }
    auto hash = co_await passwords_.Hash(std::move(dto.Password));
    if (!hash) co_return std::unexpected(hash.error());
    database::Args args{dto.Login, std::move(*hash), std::move(name),
                        std::string(auth::RoleName(dto.UserRole))};
    auto inserted = co_await client_->Query(ctx, kInsert, std::move(args));
    auto created = FirstUser(std::move(inserted));
    if (!created) co_return std::unexpected(created.error());
    if (!*created) co_return Fail(fmt::format("user {:?} already exists", dto.Login));
    co_return std::move(**created);
  }

  awaitable<Result<std::vector<User>>> Find(Context ctx) override {
    auto rows = co_await client_->Query(ctx, kSelectAll, database::Args());
    if (!rows) co_return std::unexpected(rows.error());
    std::vector<User> users;
    while (rows->Next()) {
      if (auto scanned = ScanUser(*rows, users.emplace_back()); !scanned) {
        co_return std::unexpected(scanned.error());
      }
    }
    if (rows->Err()) co_return std::unexpected(*rows->Err());
    co_return users;
  }

  awaitable<Result<User>> FindOne(Context ctx, uint64_t id) override {
    database::Args args{id};
    database::Row row = co_await client_->QueryRow(ctx, kSelectById, std::move(args));
    User user;
    if (auto scanned = ScanUser(row, user); !scanned) co_return std::unexpected(scanned.error());
    co_return user;
  }

  awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) override {
    database::Args args{id};
    auto tag = co_await client_->Exec(ctx, kDelete, std::move(args));
    if (!tag) co_return std::unexpected(tag.error());
    // Zero rows is an error here, so a successful result is at least 1.
    if (tag->rows_affected == 0) co_return Fail("user not found");
    co_return tag->rows_affected;
  }

  awaitable<Result<User>> Update(Context ctx, uint64_t id, CreateUserDTO dto) override {
    if (auto valid = Validate(dto); !valid) co_return std::unexpected(valid.error());
    // The password is hashed anew on each update, even when it is the same as before, so the
    // stored string changes with its salt.
    auto hash = co_await passwords_.Hash(std::move(dto.Password));
    if (!hash) co_return std::unexpected(hash.error());
    database::Args args{id, std::move(dto.Login), std::move(*hash)};
    auto changed = co_await client_->Query(ctx, kUpdate, std::move(args));
    auto updated = FirstUser(std::move(changed));
    if (!updated) co_return std::unexpected(updated.error());
    // The statement selects by id alone, so no row means that there is no such user.
    if (!*updated) co_return Fail("user not found");
    co_return std::move(**updated);
  }

  awaitable<Result<User>> Rename(Context ctx, uint64_t id, std::string name) override {
    auto trimmed = TrimmedName(name);
    if (!trimmed) co_return std::unexpected(trimmed.error());
    database::Args args{id, std::move(*trimmed)};
    auto changed = co_await client_->Query(ctx, kRename, std::move(args));
    auto renamed = FirstUser(std::move(changed));
    if (!renamed) co_return std::unexpected(renamed.error());
    if (!*renamed) co_return Fail("user not found");
    co_return std::move(**renamed);
  }

  awaitable<Result<User>> CheckCredentials(Context ctx, std::string login,
                                           std::string password) override {
    auto stored = co_await FindCredential(ctx, std::move(login));
    if (!stored) co_return std::unexpected(stored.error());
    // A removed user's empty hash would answer sooner than a real check.
    if (!*stored || (*stored)->hash.empty()) {
      co_await passwords_.VerifyDummy(std::move(password));
      co_return Fail(std::string(kInvalidCredentials));
    }
    bool outdated = passwords_.NeedsRehash((*stored)->hash);
    bool matches = co_await passwords_.Verify(std::move((*stored)->hash), password);
    if (!matches) {
      co_return Fail(std::string(kInvalidCredentials));
    }
    if (outdated) co_await Rehash(ctx, (*stored)->user.ID, std::move(password));
    co_return std::move((*stored)->user);
  }

  awaitable<Result<void>> SetPassword(Context ctx, uint64_t id, std::string password) override {
    if (password.empty()) co_return Fail("password is empty");
    auto hash = co_await passwords_.Hash(std::move(password));
    if (!hash) co_return std::unexpected(hash.error());
    database::Args args{id, std::move(*hash)};
    auto tag = co_await client_->Exec(ctx, kSetHash, std::move(args));
    if (!tag) co_return std::unexpected(tag.error());
    if (tag->rows_affected == 0) co_return Fail(std::string(kUserNotFound));
    co_return Result<void>();
  }

  awaitable<Result<void>> SetRole(Context ctx, uint64_t id, auth::Role role) override {
    std::vector<database::Statement> statements;
    statements.push_back({kSetRole, database::Args{id, std::string(auth::RoleName(role))}});
    co_return co_await AsLastAdminAllows(ctx, id, role != auth::Role::kAdmin,
                                         std::move(statements));
  }

  awaitable<Result<void>> Retire(Context ctx, uint64_t id) override {
    std::vector<database::Statement> statements;
    for (std::string_view sql : {kRetire, kDeleteSessions, kDeleteTokens}) {
      statements.push_back({sql, database::Args{id}});
    }
    co_return co_await AsLastAdminAllows(ctx, id, true, std::move(statements));
  }

  awaitable<Result<std::optional<User>>> FindByLogin(Context ctx, std::string login) override {
    database::Args args{std::move(login)};
    auto rows = co_await client_->Query(ctx, kSelectByLogin, std::move(args));
    co_return FirstUser(std::move(rows));
  }

 private:
  // Pairs the user with the hash for the check; private, so that the hash is not part of what the
  // interface returns.
  struct Credential {
    User user;
    std::string hash;
  };

  // The user with this login and the stored hash; nothing when there is none.
  awaitable<Result<std::optional<Credential>>> FindCredential(Context ctx, std::string login) {
    // A text value cannot hold NUL, so such a login is nobody's (and the
    // database would refuse it as an argument).
    if (login.find('\0') != std::string::npos) co_return std::nullopt;
    database::Args args{std::move(login)};
    auto rows = co_await client_->Query(ctx, kSelectCredential, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    if (!rows->Next()) {
      if (rows->Err()) co_return std::unexpected(*rows->Err());
      co_return std::nullopt;
    }
    Credential stored;
    if (auto scanned = rows->Scan(stored.user.ID, stored.user.Login, stored.user.Name, stored.hash);
        !scanned) {
      co_return std::unexpected(scanned.error());
    }
    co_return stored;
  }

  // Runs the statements in one transaction, the first of which changes user
  // `id` (kUserNotFound when it changes no row), after the admins' rows are
  // locked; when `leaves_admin` the user may not be the last admin.
  awaitable<Result<void>> AsLastAdminAllows(Context ctx, uint64_t id, bool leaves_admin,
                                            std::vector<database::Statement> statements) {
    Result<std::unique_ptr<database::Tx>> tx = co_await client_->Begin(ctx);
    if (!tx) co_return std::unexpected(tx.error());
    auto admins = co_await (*tx)->Query(kLockAdmins, database::Args());
    if (!admins) co_return std::unexpected(admins.error());
    bool is_admin = false;
    size_t count = 0;
    while (admins->Next()) {
      uint32_t admin = 0;
      if (auto scanned = admins->Scan(admin); !scanned) co_return std::unexpected(scanned.error());
      is_admin = is_admin || admin == id;
      ++count;
    }
    if (leaves_admin && is_admin && count == 1) co_return Fail(std::string(kLastAdmin));
    for (size_t i = 0; i < statements.size(); ++i) {
      auto tag = co_await (*tx)->Exec(statements[i].sql, std::move(statements[i].args));
      if (!tag) co_return std::unexpected(tag.error());
      if (i == 0 && tag->rows_affected == 0) co_return Fail(std::string(kUserNotFound));
    }
    auto committed = co_await (*tx)->Commit();
    if (!committed) co_return std::unexpected(committed.error());
    co_return Result<void>();
  }

  // Stores a hash of `password` made with the current limits, so that checking
  // it costs what checking any other does. The login stands when this fails;
  // the next one tries again.
  awaitable<void> Rehash(Context ctx, uint64_t id, std::string password) {
    auto hash = co_await passwords_.Hash(std::move(password));
    // Giving up leaves the old hash in place, and that one still verifies.
    if (!hash) co_return;
    database::Args args{id, std::move(*hash)};
    (void)co_await client_->Exec(ctx, kUpdateHash, std::move(args));
  }

  std::shared_ptr<database::Client> client_;
  // One pool for the whole repository, so its hash computations share the same few workers and
  // further ones queue up. Being non-copyable, it makes the repository non-copyable too.
  Passwords passwords_;
};

}  // namespace

// Building the repository also builds its Passwords, which starts the worker threads and may end
// the process if libsodium cannot be initialised; one instance is best shared rather than made per
// request.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::user
