#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/log/log.h"

namespace tracker::repository {

// What the repositories share: their diagnostic lines and the list and removal
// patterns.

// Who makes a write: a user's id, or nobody when sign-in is off. Statements
// take it as a number, 0 for nobody, which their nullif() makes NULL.
using Actor = std::optional<uint32_t>;
inline uint32_t ActorArg(Actor actor) { return actor.value_or(0); }

// Ids are int4 in the tables: a larger one names nothing.
inline constexpr uint64_t kLargestId = 2147483647;

inline constexpr std::string_view kIssueNotFound = "issue not found";

// Whether an issue exists, for a read whose empty answer does not tell.
inline constexpr std::string_view kIssueExists = "select id from issues where id = $1";
inline boost::asio::awaitable<Result<bool>> IssueExists(database::Client& client, Context ctx,
                                                        uint64_t id) {
  database::Args args{id};
  Result<database::Rows> rows = co_await client.Query(ctx, kIssueExists, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  if (rows->Err()) co_return std::unexpected(*rows->Err());
  co_return rows->Count() > 0;
}

// Writes the dated line "<stage> <error text>" and gives the error back.
inline std::unexpected<Error> LoggedDated(std::string_view stage, const Error& error) {
  log::DatedLine(std::string(stage) + " " + error.message);
  return std::unexpected(error);
}

// Writes the plain line "<prefix><error text>" and gives the error back.
inline std::unexpected<Error> LoggedPlain(std::string_view prefix, const Error& error) {
  log::PlainLine(std::string(prefix) + error.message);
  return std::unexpected(error);
}

// The list pattern: runs a statement without parameters and scans every row into
// a new record with `scan(rows, record)`. A failure drops the rows read so far
// and writes the dated line of its stage: "rows" (the statement), "scan" (a row)
// or "rows err" (an error after the last row).
template <class Record, class Scan>
boost::asio::awaitable<Result<std::vector<Record>>> FindAll(database::Client& client, Context ctx,
                                                            std::string_view sql, Scan scan) {
  Result<database::Rows> rows = co_await client.Query(ctx, sql, {});
  if (!rows) co_return LoggedDated("rows", rows.error());
  std::vector<Record> records;
  records.reserve(rows->Count());
  while (rows->Next()) {
    if (Result<void> scanned = scan(*rows, records.emplace_back()); !scanned) {
      co_return LoggedDated("scan", scanned.error());
    }
  }
  if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
  co_return records;
}

// Sends the statements together on one transaction, which commits when `keep`
// accepts their answers and rolls back otherwise: a change and the notification
// that publishes it commit or vanish together. Gives the answers; a failed
// begin or commit is the error.
template <class Keep>
boost::asio::awaitable<Result<std::vector<Result<database::Rows>>>> OnOneTransaction(
    database::Client& client, Context ctx, std::vector<database::Statement> statements, Keep keep) {
  Result<std::unique_ptr<database::Tx>> tx = co_await client.Begin(ctx);
  if (!tx) co_return std::unexpected(tx.error());
  std::vector<Result<database::Rows>> answers = co_await (*tx)->QueryEach(std::move(statements));
  if (!keep(answers)) {
    (void)co_await (*tx)->Rollback();
    co_return answers;
  }
  Result<void> committed = co_await (*tx)->Commit();
  if (!committed) co_return std::unexpected(committed.error());
  co_return answers;
}

// Runs `work(tx)` on one transaction: a result commits, a failure rolls back
// and is the answer. A failed begin or commit writes the plain line
// "error <text>".
template <class T, class Work>
boost::asio::awaitable<Result<T>> InTransaction(database::Client& client, Context ctx, Work work) {
  Result<std::unique_ptr<database::Tx>> tx = co_await client.Begin(ctx);
  if (!tx) co_return LoggedPlain("error ", tx.error());
  Result<T> done = co_await work(**tx);
  if (!done) {
    // A failed rollback ends the transaction with its connection all the same.
    (void)co_await (*tx)->Rollback();
    co_return done;
  }
  Result<void> committed = co_await (*tx)->Commit();
  if (!committed) co_return LoggedPlain("error ", committed.error());
  co_return done;
}

// The first failure among the answers of statements sent together.
inline std::optional<Error> FirstFailure(const std::vector<Result<database::Rows>>& answers) {
  for (const Result<database::Rows>& answer : answers) {
    if (!answer) return answer.error();
    if (answer->Err()) return *answer->Err();
  }
  return std::nullopt;
}

// A write that returns its record, and the notification that publishes it, on
// one transaction; a write of no row publishes nothing and fails with the
// client's no-row error. The diagnostics are those of the write alone: a plain
// line "error <text>".
template <class Record, class Scan>
boost::asio::awaitable<Result<Record>> WriteAndPublish(database::Client& client, Context ctx,
                                                       database::Statement write,
                                                       database::Statement publish, Scan scan) {
  std::vector<database::Statement> statements;
  statements.push_back(std::move(write));
  statements.push_back(std::move(publish));
  auto keep = [](const std::vector<Result<database::Rows>>& answers) {
    return !FirstFailure(answers) && answers.front()->Count() > 0;
  };
  Result<std::vector<Result<database::Rows>>> answers =
      co_await OnOneTransaction(client, ctx, std::move(statements), keep);
  if (!answers) co_return LoggedPlain("error ", answers.error());
  if (std::optional<Error> failed = FirstFailure(*answers))
    co_return LoggedPlain("error ", *failed);
  database::Row row(std::move(answers->front()));
  Record record;
  if (auto scanned = scan(row, record); !scanned) co_return LoggedPlain("error ", scanned.error());
  co_return record;
}

// What a removal may check first, on its transaction: the statements, and the
// refusal that their answers give (nothing to go on).
struct RemovalGuard {
  std::vector<database::Statement> statements;
  std::function<std::optional<Error>(std::vector<Result<database::Rows>>&)> refusal;
};

// The command pattern of a removal by id: the number of removed rows, or the
// error `not_found` (and no line) when there was none. A failed statement writes
// the dated line "exec error ...".
// `publish` goes first, so that it still sees the row; it commits with the
// removal, and rolls back with a removal that found nothing. A guard's
// statements go before it; its refusal rolls back and is the error, with no line.
inline boost::asio::awaitable<Result<uint64_t>> RemoveById(database::Client& client, Context ctx,
                                                           std::string_view sql, uint64_t id,
                                                           std::string_view not_found,
                                                           database::Statement publish,
                                                           RemovalGuard guard = {}) {
  std::vector<database::Statement> statements = std::move(guard.statements);
  statements.push_back(std::move(publish));
  statements.push_back({sql, database::Args{id}});
  auto removed_rows = [](const std::vector<Result<database::Rows>>& answers) -> uint64_t {
    return answers.back() ? answers.back()->Affected() : 0;
  };
  std::optional<Error> refused;
  auto keep = [&](std::vector<Result<database::Rows>>& all) {
    if (guard.refusal) refused = guard.refusal(all);
    return !refused && !FirstFailure(all) && removed_rows(all) > 0;
  };
  Result<std::vector<Result<database::Rows>>> answers =
      co_await OnOneTransaction(client, ctx, std::move(statements), keep);
  if (!answers) co_return LoggedDated("exec error", answers.error());
  if (refused) co_return std::unexpected(*refused);
  if (std::optional<Error> failed = FirstFailure(*answers)) {
    co_return LoggedDated("exec error", *failed);
  }
  const uint64_t removed = removed_rows(*answers);
  if (removed == 0) co_return Fail(std::string(not_found));
  co_return removed;
}

}  // namespace tracker::repository
