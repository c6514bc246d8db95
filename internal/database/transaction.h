#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/database/connection.h"
#include "internal/database/pool.h"

namespace tracker::database {

// A transaction holding one leased connection until Commit or Rollback; one
// dropped unfinished is rolled back on the context, and its connection closed
// if that fails.
class Transaction final : public Tx {
 public:
  explicit Transaction(Lease lease) : lease_(std::move(lease)) {}
  ~Transaction() override;

  boost::asio::awaitable<Result<CommandTag>> Exec(std::string_view sql, Args args) override;
  boost::asio::awaitable<Result<Rows>> Query(std::string_view sql, Args args) override;
  boost::asio::awaitable<Row> QueryRow(std::string_view sql, Args args) override;
  boost::asio::awaitable<std::vector<Result<Rows>>> QueryEach(
      std::vector<Statement> statements) override;
  boost::asio::awaitable<Result<void>> Commit() override;
  boost::asio::awaitable<Result<void>> Rollback() override;

 private:
  boost::asio::awaitable<Result<Executed>> Run(std::string sql, Args args, bool simple);
  boost::asio::awaitable<Result<void>> End(std::string_view command);

  Lease lease_;  // empty while a statement runs and after the end
};

// Runs one statement on a leased connection, on its strand and to its end
// whatever happens to the caller, and gives the lease back with the outcome.
using LeaseOutcome = std::pair<Result<Executed>, Lease>;
boost::asio::awaitable<LeaseOutcome> RunOnLease(Lease lease, std::string sql, Args args,
                                                bool simple);

// What a statement's outcome gives each kind of caller.
Result<Rows> RowsOf(Result<Executed> executed);
Result<CommandTag> CommandTagOf(Result<Executed> executed);

}  // namespace tracker::database
