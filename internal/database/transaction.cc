/*
 * Runs statements over one leased connection by passing ownership of the lease around: it moves
 * into a coroutine on the connection's executor and comes back paired with the outcome. Exec,
 * Query, QueryRow and End go through Run, while QueryEach makes the same round trip with a batch.
 * Between the two moves the transaction holds no lease, so each call must be awaited to its end
 * before the next; one started meanwhile gets "tx is closed". RowsOf and CommandTagOf turn
 * outcomes into what callers receive.
 */
#include "internal/database/transaction.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <charconv>
#include <cstring>
#include <utility>

#include "internal/database/on_context.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;

// The statements run with the lease in their own frame, so a caller that goes
// away mid-statement cannot pull the connection from under them.
asio::awaitable<LeaseOutcome> RunOn(Lease lease, std::string sql, Args args, bool simple) {
  Result<Executed> executed;
  if (simple) {
    executed = co_await lease->ExecuteSimple(sql);
  } else {
    executed = co_await lease->Execute(sql, args);
  }
  co_return LeaseOutcome(std::move(executed), std::move(lease));
}

using Outcomes = std::pair<std::vector<Result<Executed>>, Lease>;

asio::awaitable<Outcomes> RunEachOn(Lease lease, std::vector<Statement> statements) {
  // Inside the transaction's block the sync commits nothing, so it reports nothing.
  ExecutedTogether executed = co_await lease->ExecuteEach(statements);
  co_return Outcomes(std::move(executed.outcomes), std::move(lease));
}

asio::awaitable<void> RollBackAndReturn(Lease lease) {
  // A failed rollback leaves the connection unusable, so the lease closes it.
  co_await lease->ExecuteSimple("rollback");
}

}  // namespace

asio::awaitable<LeaseOutcome> RunOnLease(Lease lease, std::string sql, Args args, bool simple) {
  // Read in a statement of its own: the next one moves the lease away, and the order in which call
  // arguments are evaluated is not fixed.
  const asio::any_io_executor strand = lease.executor();
  co_return co_await OnExecutor(strand,
                                RunOn(std::move(lease), std::move(sql), std::move(args), simple));
}

Result<Rows> RowsOf(Result<Executed> executed) {
  if (!executed) return std::unexpected(executed.error());
  // A server error does not fail the result here; it travels inside Rows beside the result,
  // whereas CommandTagOf returns it as the error.
  return Rows(std::move(executed->result), std::move(executed->server_error));
}

Result<CommandTag> CommandTagOf(Result<Executed> executed) {
  if (!executed) return std::unexpected(executed.error());
  if (executed->server_error) return std::unexpected(*executed->server_error);
  // For "UPDATE 3" libpq gives "3". For a command without a count it gives an empty string,
  // from_chars parses nothing, and rows_affected keeps its initial value.
  const char* count = PQcmdTuples(executed->result.get());
  CommandTag tag;
  std::from_chars(count, count + std::strlen(count), tag.rows_affected);
  return tag;
}

Transaction::~Transaction() {
  if (!lease_) return;
  // A destructor cannot await, so the rollback is spawned detached and owns the lease; it may
  // still be pending when the destructor returns.
  const asio::any_io_executor strand = lease_.executor();
  asio::co_spawn(strand, RollBackAndReturn(std::move(lease_)), asio::detached);
}

asio::awaitable<Result<Executed>> Transaction::Run(std::string sql, Args args, bool simple) {
  if (!lease_) co_return Fail("tx is closed");
  LeaseOutcome outcome =
      co_await RunOnLease(std::move(lease_), std::move(sql), std::move(args), simple);
  // The lease comes back after a failed statement too, so the transaction stays open and still has
  // to be ended.
  lease_ = std::move(outcome.second);
  co_return std::move(outcome.first);
}

asio::awaitable<Result<CommandTag>> Transaction::Exec(std::string_view sql, Args args) {
  // The text is copied because the statement's frame can outlive the caller's view.
  co_return CommandTagOf(co_await Run(std::string(sql), std::move(args), false));
}

asio::awaitable<Result<Rows>> Transaction::Query(std::string_view sql, Args args) {
  co_return RowsOf(co_await Run(std::string(sql), std::move(args), false));
}

asio::awaitable<Row> Transaction::QueryRow(std::string_view sql, Args args) {
  co_return Row(RowsOf(co_await Run(std::string(sql), std::move(args), false)));
}

asio::awaitable<std::vector<Result<Rows>>> Transaction::QueryEach(
    std::vector<Statement> statements) {
  std::vector<Result<Rows>> rows;
  if (!lease_) {
    // One failure per statement, so callers can still match results to statements by index.
    rows.assign(statements.size(), Fail("tx is closed"));
    co_return rows;
  }
  const asio::any_io_executor strand = lease_.executor();
  Outcomes outcomes =
      co_await OnExecutor(strand, RunEachOn(std::move(lease_), std::move(statements)));
  lease_ = std::move(outcomes.second);
  for (Result<Executed>& executed : outcomes.first) rows.push_back(RowsOf(std::move(executed)));
  co_return rows;
}

asio::awaitable<Result<void>> Transaction::Commit() { co_return co_await End("commit"); }

asio::awaitable<Result<void>> Transaction::Rollback() { co_return co_await End("rollback"); }

asio::awaitable<Result<void>> Transaction::End(std::string_view command) {
  Result<Executed> ended = co_await Run(std::string(command), {}, true);
  // Taken before the outcome is looked at, so the transaction is closed even when its ending
  // failed.
  Lease finished = std::move(lease_);  // back to the pool when this returns
  if (!ended) co_return std::unexpected(ended.error());
  if (ended->server_error) co_return std::unexpected(*ended->server_error);
  // The server answers the commit of a failed transaction with a rollback.
  if (command == "commit" && std::strcmp(PQcmdStatus(ended->result.get()), "ROLLBACK") == 0) {
    co_return Fail("commit unexpectedly resulted in rollback");
  }
  co_return Result<void>();
}

}  // namespace tracker::database
