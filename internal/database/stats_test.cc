// The pool's counters while statements wait on the database.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/pool.h"
#include "internal/database/test_helpers.h"
#include "tests/support/support.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;

// A plain statement and a transaction's statement, both waiting for a table
// lock that another session holds, count as one statement in flight and one
// leased connection; once they are done, as nothing.
TEST(PoolStatsTest, CountsStatementsInFlightAndLeases) {
  const testing::TestPg pg = testing::TestPg::FromEnv();
  const std::string dbname = "database_pool_stats";
  testing::CreateDatabase(pg, dbname, /*schema=*/false);
  testing::RunSql(pg, dbname, "create table items (id int)");
  PGconn* holder = PQconnectdb(pg.ConnString(dbname).c_str());
  PQclear(PQexec(holder, "begin; lock table items in access exclusive mode"));

  TestPool db(pg.ConnString(dbname));
  auto plain = [](std::shared_ptr<Pool> pool, Context ctx) -> asio::awaitable<bool> {
    Result<Rows> rows = co_await pool->Query(ctx, "select id from items", {});
    co_return rows.has_value();
  };
  auto in_transaction = [](std::shared_ptr<Pool> pool, Context ctx) -> asio::awaitable<bool> {
    Result<std::unique_ptr<Tx>> tx = co_await pool->Begin(ctx);
    if (!tx) co_return false;
    Result<Rows> rows = co_await (*tx)->Query("select id from items", {});
    Result<void> committed = co_await (*tx)->Commit();
    co_return rows.has_value() && committed.has_value();
  };
  std::vector<asio::awaitable<bool>> works;
  works.push_back(plain(db.pool, db.ctx));
  works.push_back(in_transaction(db.pool, db.ctx));
  std::vector<bool> done;
  std::thread runner([&] { done = RunAllToEnd(db.io, std::move(works)); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  PoolStats stats;
  while (std::chrono::steady_clock::now() < deadline) {
    stats = db.pool->Stats();
    if (stats.in_flight == 1 && stats.leased == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(stats.in_flight, 1u);
  EXPECT_EQ(stats.leased, 1u);
  PQclear(PQexec(holder, "rollback"));
  PQfinish(holder);
  runner.join();
  EXPECT_EQ(done, (std::vector<bool>{true, true}));
  stats = db.pool->Stats();
  EXPECT_EQ(stats.in_flight, 0u);
  EXPECT_EQ(stats.leased, 0u);
  EXPECT_EQ(stats.idle, stats.open);
}

}  // namespace
}  // namespace tracker::database
