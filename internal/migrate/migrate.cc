/*
 * Brings a PostgreSQL database up to a directory of numbered SQL files. ReadDirectory turns the
 * files into a list sorted by version, without duplicates and with checksums. Apply works through
 * that list on one connection: it takes a lock, makes the record table if needed, reads the
 * records, checks them against the files and then has ApplyOne run each unrecorded file. The lock
 * has to come before the records are read, or two runs could both find the same file unapplied.
 * Failures travel up as Result values.
 */
#include "internal/migrate/migrate.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>

namespace tracker::migrate {
namespace {

namespace fs = std::filesystem;

// Any number works as long as every migration run uses the same one.
constexpr std::string_view kLock = "select pg_advisory_lock(7472616)";

// Sent on every run, hence "if not exists". The primary key keeps a version from being recorded
// twice.
constexpr std::string_view kCreateTable =
    "create table if not exists schema_migrations ("
    "version integer primary key, "
    "file text not null, "
    "checksum text not null, "
    "applied_at timestamptz not null default now())";

std::string Checksum(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  std::string hex;
  // Two digits for each byte, zero-padded (10 gives "0a"), so the 32 bytes always give 64
  // characters.
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// The version of "NNNN_name.sql", nothing for any other name.
std::optional<uint32_t> VersionOf(std::string_view file) {
  const std::size_t underscore = file.find('_');
  if (underscore == 0 || underscore == std::string_view::npos) return std::nullopt;
  // At least one character must stand between the underscore and ".sql": "0002_.sql" has 9
  // characters and 4 + 1 + 4 is 9, so it is refused, while "0002_a.sql" with 10 passes.
  if (!file.ends_with(".sql") || file.size() <= underscore + 1 + 4) return std::nullopt;
  uint32_t version = 0;
  const char* end = file.data() + underscore;
  auto [stop, failure] = std::from_chars(file.data(), end, version);
  // The digits must reach the underscore, so "12a_x.sql" is refused, as are 0 and a number too
  // large for 32 bits. The count of digits is free: "0002" and "2" are both version 2.
  if (failure != std::errc() || stop != end || version == 0) return std::nullopt;
  return version;
}

// Closing the connection ends the session, which also releases the advisory lock taken in Apply.
struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// The texts PQgetvalue returns belong to the result and must be copied before it is cleared.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's message without its line end.
std::string Trimmed(const char* message) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs SQL text (one or more statements) or, with parameters, one statement.
Result<ResultPtr> Run(PGconn* conn, std::string_view sql,
                      const std::vector<std::string>& params = {}) {
  std::vector<const char*> values;
  // These pointers lead into `params`, which outlives the call.
  for (const std::string& param : params) values.push_back(param.c_str());
  // libpq needs a terminated string, which a string_view does not promise.
  const std::string text(sql);
  // PQexec accepts several statements in one text, as migration files need, and PQexecParams just
  // one. With no types given, the server infers them, so the version can go as text into an
  // integer column.
  ResultPtr result(params.empty()
                       ? PQexec(conn, text.c_str())
                       : PQexecParams(conn, text.c_str(), static_cast<int>(params.size()), nullptr,
                                      values.data(), nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.get());
  // An empty query is accepted, so a file that is empty or holds only comments counts as applied.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    // Without a result, the connection is the one that holds the message.
    return Fail(Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn)));
  }
  return result;
}

struct Applied {
  std::string file;
  std::string checksum;
};

Result<std::map<uint32_t, Applied>> AppliedMigrations(PGconn* conn) {
  auto rows = Run(conn, "select version, file, checksum from schema_migrations");
  if (!rows) return std::unexpected(rows.error());
  std::map<uint32_t, Applied> applied;
  for (int row = 0; row < PQntuples(rows->get()); ++row) {
    const auto version = static_cast<uint32_t>(std::stoul(PQgetvalue(rows->get(), row, 0)));
    applied[version] = {PQgetvalue(rows->get(), row, 1), PQgetvalue(rows->get(), row, 2)};
  }
  return applied;
}

// Every recorded migration is still there, byte for byte.
Result<void> CheckApplied(const std::map<uint32_t, Applied>& applied,
                          const std::vector<Migration>& migrations) {
  for (const auto& [version, record] : applied) {
    // Files are matched by version and compared by checksum; the recorded name only serves the
    // message.
    auto same = std::ranges::find(migrations, version, &Migration::version);
    if (same == migrations.end()) {
      return Fail(fmt::format("migration {} is applied but its file is missing", record.file));
    }
    if (same->checksum != record.checksum) {
      return Fail(fmt::format("migration {} was changed after it was applied", same->file));
    }
  }
  return {};
}

// The file's changes and their record share one transaction, so neither is committed without the
// other.
Result<void> ApplyOne(PGconn* conn, const Migration& migration) {
  // Run has already copied the error text out of libpq, so the rollback cannot overwrite it. The
  // rollback's own outcome is ignored in favour of the first error.
  auto failed = [&](const Error& error) {
    (void)Run(conn, "rollback");
    return Fail(fmt::format("migration {} failed: {}", migration.file, error.message));
  };
  if (auto begun = Run(conn, "begin"); !begun) return failed(begun.error());
  if (auto ran = Run(conn, migration.sql); !ran) return failed(ran.error());
  // Its own commit would leave part of it applied and nothing recorded.
  if (PQtransactionStatus(conn) != PQTRANS_INTRANS) {
    return failed({"the file ends the transaction it runs in"});
  }
  auto recorded =
      Run(conn, "insert into schema_migrations (version, file, checksum) values ($1, $2, $3)",
          {std::to_string(migration.version), migration.file, migration.checksum});
  if (!recorded) return failed(recorded.error());
  // A commit can itself fail, for instance on a deferred constraint.
  if (auto committed = Run(conn, "commit"); !committed) return failed(committed.error());
  return {};
}

}  // namespace

Result<std::vector<Migration>> ReadDirectory(const std::string& dir) {
  std::error_code failure;
  // With the error code, a directory that cannot be opened gives an error value instead of an
  // exception.
  fs::directory_iterator entries(dir, failure);
  if (failure) {
    return Fail(fmt::format("cannot read the migrations in {}: {}", dir, failure.message()));
  }
  std::vector<Migration> migrations;
  for (const fs::directory_entry& entry : entries) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".sql")) continue;
    const std::optional<uint32_t> version = VersionOf(file);
    if (!version) return Fail(fmt::format("migration {} is not named NNNN_name.sql", file));
    // Binary mode keeps the bytes as they are, so the checksum does not depend on line-end
    // translation.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // `in` is failed when the file did not open. An empty file sets only the state of `text` and
    // passes.
    if (!in) return Fail(fmt::format("cannot read migration {}", file));
    migrations.push_back({*version, file, text.str(), Checksum(text.str())});
  }
  if (migrations.empty()) return Fail(fmt::format("no migrations in {}", dir));
  // Directory order is unspecified. The file name breaks ties so that the message about a shared
  // number names the two in a fixed order.
  std::ranges::sort(migrations, [](const Migration& a, const Migration& b) {
    return std::tie(a.version, a.file) < std::tie(b.version, b.file);
  });
  // After the sort, equal versions are neighbours.
  for (std::size_t i = 1; i < migrations.size(); ++i) {
    if (migrations[i].version == migrations[i - 1].version) {
      return Fail(fmt::format("migrations {} and {} have the same number", migrations[i - 1].file,
                              migrations[i].file));
    }
  }
  return migrations;
}

Result<void> Apply(const std::string& conninfo, const std::vector<Migration>& migrations,
                   const std::function<void(const Migration&)>& applied_one) {
  Conn conn(PQconnectdb(conninfo.c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return Fail(fmt::format("failed to connect to `user={} database={}`: {}", PQuser(conn.get()),
                            PQdb(conn.get()), Trimmed(PQerrorMessage(conn.get()))));
  }
  // The notices of "if not exists" say nothing an operator needs.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  // A session lock, held across the transactions below until the connection closes; a second run
  // waits here and then reads the finished records.
  if (auto locked = Run(conn.get(), kLock); !locked) return std::unexpected(locked.error());
  if (auto made = Run(conn.get(), kCreateTable); !made) return std::unexpected(made.error());
  auto applied = AppliedMigrations(conn.get());
  if (!applied) return std::unexpected(applied.error());
  if (auto unchanged = CheckApplied(*applied, migrations); !unchanged) {
    return std::unexpected(unchanged.error());
  }
  for (const Migration& migration : migrations) {
    // Each version is looked up by itself, not against the highest one: with 1 and 3 recorded, a
    // new 2 is still applied.
    if (applied->contains(migration.version)) continue;
    if (auto ok = ApplyOne(conn.get(), migration); !ok) return ok;
    applied_one(migration);
  }
  return {};
}

}  // namespace tracker::migrate
