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

using Outcome = std::pair<Result<Executed>, Lease>;

// The statement runs with the lease in its own frame, so a caller that goes
// away mid-statement cannot pull the connection from under it.
asio::awaitable<Outcome> RunOn(Lease lease, std::string sql, Args args, bool simple) {
  Result<Executed> executed;
  if (simple) {
    executed = co_await lease->ExecuteSimple(sql);
  } else {
    executed = co_await lease->Execute(sql, args);
  }
  co_return Outcome(std::move(executed), std::move(lease));
}

asio::awaitable<void> RollBackAndReturn(Lease lease) {
  // A failed rollback leaves the connection unusable, so the lease closes it.
  co_await lease->ExecuteSimple("rollback");
}

}  // namespace

Result<Rows> RowsOf(Result<Executed> executed) {
  if (!executed) return std::unexpected(executed.error());
  return Rows(std::move(executed->result), std::move(executed->server_error));
}

Result<CommandTag> CommandTagOf(Result<Executed> executed) {
  if (!executed) return std::unexpected(executed.error());
  if (executed->server_error) return std::unexpected(*executed->server_error);
  const char* count = PQcmdTuples(executed->result.get());
  CommandTag tag;
  std::from_chars(count, count + std::strlen(count), tag.rows_affected);
  return tag;
}

Transaction::~Transaction() {
  if (lease_) asio::co_spawn(ctx_.executor(), RollBackAndReturn(std::move(lease_)), asio::detached);
}

asio::awaitable<Result<Executed>> Transaction::Run(std::string sql, Args args, bool simple) {
  if (!lease_) co_return Fail("tx is closed");
  Outcome outcome =
      co_await OnContext(ctx_, RunOn(std::move(lease_), std::move(sql), std::move(args), simple));
  lease_ = std::move(outcome.second);
  co_return std::move(outcome.first);
}

asio::awaitable<Result<CommandTag>> Transaction::Exec(std::string_view sql, Args args) {
  co_return CommandTagOf(co_await Run(std::string(sql), std::move(args), false));
}

asio::awaitable<Result<Rows>> Transaction::Query(std::string_view sql, Args args) {
  co_return RowsOf(co_await Run(std::string(sql), std::move(args), false));
}

asio::awaitable<Row> Transaction::QueryRow(std::string_view sql, Args args) {
  co_return Row(RowsOf(co_await Run(std::string(sql), std::move(args), false)));
}

asio::awaitable<Result<void>> Transaction::Commit() { co_return co_await End("commit"); }

asio::awaitable<Result<void>> Transaction::Rollback() { co_return co_await End("rollback"); }

asio::awaitable<Result<void>> Transaction::End(std::string_view command) {
  Result<Executed> ended = co_await Run(std::string(command), {}, true);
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
