#pragma once

#include <libpq-fe.h>

#include <boost/asio/awaitable.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "internal/context/context.h"
#include "internal/error/error.h"
#include "internal/timestamp/timestamp.h"

namespace tracker::database {

// One statement argument. Each is encoded in binary for the type the server
// reports for its placeholder, with a range check (int2/int4/int8, oid, text,
// int4[]/int8[] for a list of ids).
using Arg = std::variant<std::string, uint32_t, uint64_t, int64_t, std::vector<uint32_t>>;
using Args = std::vector<Arg>;

// A statement and its arguments, for sending several at once.
struct Statement {
  std::string_view sql;
  Args args;
};

// The number of rows affected: the count that ends the server's completion tag.
struct CommandTag {
  uint64_t rows_affected = 0;
};

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::shared_ptr<PGresult>;

// Reads column `col` of row `row` (binary format) into a target. The error text
// is the part after "can't scan into dest[N]: ", e.g. "cannot scan NULL into *string".
Result<void> ScanColumn(const PGresult* r, int row, int col, uint32_t& out);
Result<void> ScanColumn(const PGresult* r, int row, int col, uint64_t& out);
Result<void> ScanColumn(const PGresult* r, int row, int col, std::string& out);
Result<void> ScanColumn(const PGresult* r, int row, int col, std::optional<std::string>& out);
Result<void> ScanColumn(const PGresult* r, int row, int col, Timestamp& out);
// NULL gives an absent value; anything else reads as the plain target does.
Result<void> ScanColumn(const PGresult* r, int row, int col, std::optional<uint32_t>& out);
Result<void> ScanColumn(const PGresult* r, int row, int col, std::optional<Timestamp>& out);

// A row cursor over a result that has fully arrived; its connection is already
// back in the pool. Next() is false at the end and after a failure; Err() is the
// final error of the iteration (an error the server reported while running).
class Rows {
 public:
  Rows() = default;
  Rows(ResultPtr result, std::optional<Error> final_error)
      : result_(std::move(result)), final_error_(std::move(final_error)) {}

  // The number of rows the result holds, before the iteration ends.
  std::size_t Count() const {
    return result_ ? static_cast<std::size_t>(PQntuples(result_.get())) : 0;
  }

  // The count that ends the completion tag of a command (rows deleted or
  // updated); 0 once the iteration has ended.
  uint64_t Affected() const {
    if (!result_) return 0;
    const char* count = PQcmdTuples(result_.get());
    uint64_t affected = 0;
    std::from_chars(count, count + std::strlen(count), affected);
    return affected;
  }

  bool Next() {
    if (!result_ || row_ + 1 >= PQntuples(result_.get())) {
      result_.reset();
      return false;
    }
    ++row_;
    return true;
  }

  // One target per selected column, in column order. A failed scan releases the
  // cursor: the next Next() is false.
  template <class... Targets>
  Result<void> Scan(Targets&... targets) {
    if (!result_) return Fail("no current row");
    return ScanAll(std::index_sequence_for<Targets...>{}, targets...);
  }

  const std::optional<Error>& Err() const { return final_error_; }

  // The values of one column in the rows still ahead, for a look before the
  // rows are scanned; a value that fails to scan is left out, for the scan of
  // its row to report.
  std::vector<uint32_t> ColumnAhead(int col) const {
    std::vector<uint32_t> values;
    for (int row = row_ + 1; result_ && row < PQntuples(result_.get()); ++row) {
      if (uint32_t value = 0; ScanColumn(result_.get(), row, col, value)) values.push_back(value);
    }
    return values;
  }

  // The value of one column in the last row, for a look ahead of the scan;
  // nothing when there is no row or the value fails to scan.
  std::optional<uint32_t> LastInColumn(int col) const {
    const int rows = result_ ? PQntuples(result_.get()) : 0;
    if (uint32_t value = 0; rows > 0 && ScanColumn(result_.get(), rows - 1, col, value)) {
      return value;
    }
    return std::nullopt;
  }

 private:
  template <std::size_t... I, class... Targets>
  Result<void> ScanAll(std::index_sequence<I...>, Targets&... targets);

  ResultPtr result_;
  int row_ = -1;
  std::optional<Error> final_error_;
};

// "can't scan into dest[%d]: %v"
Error ScanError(std::size_t index, const Error& cause);
// The column-count check: fails when the row has fewer columns than targets.
Result<void> CheckColumnCount(const PGresult* r, std::size_t targets);

template <std::size_t... I, class... Targets>
Result<void> Rows::ScanAll(std::index_sequence<I...>, Targets&... targets) {
  if (auto ok = CheckColumnCount(result_.get(), sizeof...(Targets)); !ok) {
    result_.reset();
    return ok;
  }
  Result<void> outcome;
  // Stops at the first target that fails; only a failure is kept, since the
  // scan of every column of every row comes through here.
  const auto scan = [&](std::size_t index, auto& target) {
    Result<void> scanned = ScanColumn(result_.get(), row_, static_cast<int>(index), target);
    if (!scanned) outcome = std::unexpected(ScanError(index, scanned.error()));
    return scanned.has_value();
  };
  (void)(scan(I, targets) && ...);
  if (!outcome) result_.reset();
  return outcome;
}

// The result of a single-row statement: any error of an earlier stage, or
// "no rows in result set", is returned by Scan; of several rows the first counts.
class Row {
 public:
  explicit Row(Result<Rows> rows) : rows_(std::move(rows)) {}

  template <class... Targets>
  Result<void> Scan(Targets&... targets) {
    if (!rows_) return std::unexpected(rows_.error());
    if (!rows_->Next()) {
      if (rows_->Err()) return std::unexpected(*rows_->Err());
      return Fail("no rows in result set");
    }
    return rows_->Scan(targets...);
  }

 private:
  Result<Rows> rows_;
};

// A transaction on one connection of the pool; the connection goes back when the
// transaction is committed or rolled back (a transaction dropped without either
// is rolled back).
class Tx {
 public:
  virtual ~Tx() = default;
  virtual boost::asio::awaitable<Result<CommandTag>> Exec(std::string_view sql, Args args) = 0;
  virtual boost::asio::awaitable<Result<Rows>> Query(std::string_view sql, Args args) = 0;
  virtual boost::asio::awaitable<Row> QueryRow(std::string_view sql, Args args) = 0;
  // Sends every statement at once and gives their rows in order: one round
  // trip instead of one each. A statement after one that fails still runs (and
  // fails too when the transaction is aborted); the first failure counts.
  virtual boost::asio::awaitable<std::vector<Result<Rows>>> QueryEach(
      std::vector<Statement> statements) = 0;
  virtual boost::asio::awaitable<Result<void>> Commit() = 0;
  virtual boost::asio::awaitable<Result<void>> Rollback() = 0;
};

// The only way repositories reach the database. Every operation may be called
// from any number of coroutines at once.
class Client {
 public:
  virtual ~Client() = default;
  virtual boost::asio::awaitable<Result<std::unique_ptr<Tx>>> Begin(Context ctx) = 0;
  virtual boost::asio::awaitable<Result<CommandTag>> Exec(Context ctx, std::string_view sql,
                                                          Args args) = 0;
  virtual boost::asio::awaitable<Result<void>> Ping(Context ctx) = 0;
  virtual boost::asio::awaitable<Result<Rows>> Query(Context ctx, std::string_view sql,
                                                     Args args) = 0;
  virtual boost::asio::awaitable<Row> QueryRow(Context ctx, std::string_view sql, Args args) = 0;
  // Runs the statements as one transaction in one round trip: they travel
  // together with a single sync, at which the server commits them, on a
  // connection of their own, so that one waiting for a lock holds up nothing
  // else. The first that fails rolls the whole back, and the ones after it do
  // not run. Gives their answers in order; the error is the commit's, when the
  // server refuses it at the end.
  virtual boost::asio::awaitable<Result<std::vector<Result<Rows>>>> Transact(
      Context ctx, std::vector<Statement> statements) = 0;
};

}  // namespace tracker::database
