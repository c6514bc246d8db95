// The client against the test run's PostgreSQL: error texts, codecs, the
// statement cache, the pool limit and transactions.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/database/pool.h"
#include "internal/database/test_helpers.h"
#include "tests/support/support.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
using testing::TestPg;

// The text of the error, or "ok".
template <class T>
std::string TextOf(const Result<T>& result) {
  return result ? "ok" : result.error().message;
}

// The coroutine takes the client, text and arguments by value: they live in its frame, which
// QueryRow's string_view needs while the call is suspended. The targets are pointers to the
// caller's variables, which must outlive the coroutine.
template <class... Targets>
asio::awaitable<Result<void>> ScanRow(std::shared_ptr<Client> client, Context ctx, std::string sql,
                                      Args args, Targets*... targets) {
  Row row = co_await client->QueryRow(ctx, sql, std::move(args));
  co_return row.Scan(*targets...);
}

asio::awaitable<Result<Rows>> QueryRows(std::shared_ptr<Client> client, Context ctx,
                                        std::string sql, Args args) {
  co_return co_await client->Query(ctx, sql, std::move(args));
}

asio::awaitable<Result<CommandTag>> Exec(std::shared_ptr<Client> client, Context ctx,
                                         std::string sql, Args args = {}) {
  co_return co_await client->Exec(ctx, sql, std::move(args));
}

// Each test has a database of its own: CTest runs the tests side by side.
class ClientTest : public ::testing::Test {
 protected:
  // Lower-casing matters because PostgreSQL folds unquoted names, as in the drop of TearDown, but
  // not the name in a connection string: PingAnswers becomes database_pinganswers in both. The
  // server cuts names at 63 bytes by default, so with the nine of the prefix, long test names must
  // differ within their first 54 characters. The cast to unsigned char keeps tolower within its
  // defined range.
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    database_ = "database_" + std::string(test->name());
    for (char& c : database_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    testing::CreateDatabase(pg_, database_, /*schema=*/false);
    testing::RunSql(pg_, database_,
                    "create table items (id int primary key, name text, amount int)");
    db_.emplace(pg_.ConnString(database_));
  }

  void TearDown() override {
    // The pool goes first, so that its connections are not cut off by the drop, whose force option
    // ends sessions still open. The drop runs from the postgres database, since a session cannot
    // drop the database it is connected to.
    db_.reset();
    testing::RunSql(pg_, "postgres", "drop database if exists " + database_ + " with (force)");
  }

  // Blocks until the coroutine has its result, which is why handing it the addresses of the
  // caller's variables works. A failure of any stage, be it encoding, preparing, running or
  // scanning, comes back as the one error that the tests compare.
  template <class... Targets>
  Result<void> Scan(std::string sql, Args args, Targets&... targets) {
    return RunToEnd(db_->io,
                    ScanRow(db_->pool, db_->ctx, std::move(sql), std::move(args), &targets...));
  }

  Result<Rows> Query(std::string sql, Args args = {}) {
    return RunToEnd(db_->io, QueryRows(db_->pool, db_->ctx, std::move(sql), std::move(args)));
  }

  Result<CommandTag> Run(std::string sql, Args args = {}) {
    return RunToEnd(db_->io, Exec(db_->pool, db_->ctx, std::move(sql), std::move(args)));
  }

  TestPg pg_ = TestPg::FromEnv();
  std::string database_;
  // Optional because the pool can be made only once SetUp has created the database, and has to go
  // before TearDown drops it.
  std::optional<TestPool> db_;
};

TEST_F(ClientTest, SingleRowWithoutRowsFails) {
  uint32_t id = 0;
  EXPECT_EQ(TextOf(Scan("select id from items where id = $1", {uint64_t{7}}, id)),
            "no rows in result set");
}

// The position in the error counts from zero. Columns are scanned left to right up to the first
// failure, so the first case fills name before it fails at dest[1].
TEST_F(ClientTest, NullIntoNonOptionalTargetNamesPositionAndType) {
  std::string name;
  std::string other;
  uint32_t number = 0;
  EXPECT_EQ(TextOf(Scan("select 'a'::text, null::text", {}, name, other)),
            "can't scan into dest[1]: cannot scan NULL into *string");
  EXPECT_EQ(TextOf(Scan("select 1, 'a', 'b', null::int", {}, number, name, other, number)),
            "can't scan into dest[3]: cannot scan NULL into *uint32");
  Timestamp at;
  EXPECT_EQ(TextOf(Scan("select null::timestamptz", {}, at)),
            "can't scan into dest[0]: cannot scan NULL into *Timestamp");
  // Starts with a value so that the check shows NULL clearing the target rather than leaving it as
  // it was.
  std::optional<std::string> description = "before";
  ASSERT_EQ(TextOf(Scan("select null::text", {}, description)), "ok");
  EXPECT_FALSE(description.has_value());
}

TEST_F(ClientTest, UnsignedTargetsCheckTheRange) {
  // The cases sit on both edges of uint32: 4294967295 fits and 4294967296 is one too many. The
  // parentheses in (-32768)::int2 are needed because a cast binds tighter than the minus sign:
  // without them 32768 would be cast first, and that is beyond int2's maximum of 32767.
  struct Case {
    std::string sql;
    std::string want;
  } cases[] = {
      {"select -1::int4", "can't scan into dest[0]: -1 is less than minimum value for uint32"},
      {"select 4294967296::int8",
       "can't scan into dest[0]: 4294967296 is greater than maximum value for uint32"},
      {"select (-32768)::int2",
       "can't scan into dest[0]: -32768 is less than minimum value for uint32"},
      {"select 'x'::text",
       "can't scan into dest[0]: cannot scan text (OID 25) in binary format "
       "into *uint32"},
      {"select 4294967295::int8", "ok"},
      {"select 4294967295::oid", "ok"},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(TextOf(Scan(c.sql, {}, value)), c.want) << c.sql;
  }
  uint64_t wide = 0;
  EXPECT_EQ(TextOf(Scan("select -5::int8", {}, wide)),
            "can't scan into dest[0]: -5 is less than minimum value for uint64");
  // The largest int8 fits a uint64 with room to spare, so for this target a signed column can fail
  // on the negative side alone.
  ASSERT_EQ(TextOf(Scan("select 9223372036854775807::int8", {}, wide)), "ok");
  EXPECT_EQ(wide, 9223372036854775807u);
}

TEST_F(ClientTest, ArgumentsAreEncodedForTheirPlaceholderType) {
  // The limit comes from the placeholder's type, not from the C++ type of the argument: 2147483648
  // is a fine uint32 but one above int4's maximum of 2147483647. For a list the message shows the
  // whole list first and then the element that does not fit. Encoding fails before there is a row,
  // so the uint64 target below need not match the selected type.
  struct Case {
    std::string sql;
    Arg arg;
    std::string want;
  } cases[] = {
      {"select $1::int4", uint64_t{18446744073709551615u},
       "failed to encode args[0]: unable to encode 18446744073709551615 into binary format for "
       "int4 (OID 23): 18446744073709551615 is greater than maximum value for int4"},
      {"select $1::int4", uint32_t{2147483648u},
       "failed to encode args[0]: unable to encode 2147483648 into binary format for int4 (OID "
       "23): 2147483648 is greater than maximum value for int4"},
      {"select $1::int2", int64_t{-40000},
       "failed to encode args[0]: unable to encode -40000 into binary format for int2 (OID 21): "
       "-40000 is less than minimum value for int2"},
      {"select $1::oid", int64_t{-1},
       "failed to encode args[0]: unable to encode -1 into binary format for oid (OID 26): -1 is "
       "less than minimum value for oid"},
      {"select $1::int4[]", std::vector<uint32_t>{1, 4294967295u},
       "failed to encode args[0]: unable to encode []uint32{1, 4294967295} into binary format for "
       "_int4 (OID 1007): 4294967295 is greater than maximum value for int4"},
      {"select $1::text", std::vector<uint32_t>{1},
       "failed to encode args[0]: unable to encode []uint32{1} into binary format for text (OID "
       "25): cannot encode a list of numbers as text"},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(TextOf(Scan(c.sql, {c.arg}, value)), c.want) << c.sql;
  }
}

TEST_F(ClientTest, ArgumentsRoundTrip) {
  // The order of the terms keeps each partial sum in range: int2 plus int4 is computed as int4,
  // and -7 + 2147483647 = 2147483640 still fits. Adding the int8 widens the rest. The oid is cast
  // because PostgreSQL has no addition for oid.
  uint64_t sum = 0;
  ASSERT_EQ(
      TextOf(Scan(
          "select $1::int2 + $2::int4 + $3::int8 + $4::oid::int8",
          {int64_t{-7}, uint32_t{2147483647u}, uint64_t{9000000000u}, uint32_t{4294967295u}}, sum)),
      "ok");
  EXPECT_EQ(sum, 2147483640u + 9000000000u + 4294967295u);

  std::string text;
  // Quotes, a backslash and multi-byte characters would need escaping inside SQL text; as an
  // argument the string must come back byte for byte.
  const std::string awkward = "it's \\ \"quoted\" — ünïcödé";
  ASSERT_EQ(TextOf(Scan("select $1::text || $2::varchar", {awkward, std::string("!")}, text)),
            "ok");
  EXPECT_EQ(text, awkward + "!");

  uint64_t count = 0;
  ASSERT_EQ(TextOf(Scan("select count(*) from unnest($1::int4[])", {std::vector<uint32_t>{1, 2, 3}},
                        count)),
            "ok");
  EXPECT_EQ(count, 3u);
  // The element 4294967295 fits int8[] but not int4[], and the sum 4294967296 no longer fits a
  // uint32, so the whole path has to be 64 bits wide. The cast is there because PostgreSQL sums
  // int8 values as numeric.
  ASSERT_EQ(TextOf(Scan("select sum(x)::int8 from unnest($1::int8[]) x",
                        {std::vector<uint32_t>{4294967295u, 1}}, count)),
            "ok");
  EXPECT_EQ(count, 4294967296u);
  // An empty list must arrive as an empty array and not as NULL: cardinality gives 0 for the
  // former and NULL for the latter, which would fail to scan into count.
  ASSERT_EQ(TextOf(Scan("select cardinality($1::int4[])", {std::vector<uint32_t>{}}, count)), "ok");
  EXPECT_EQ(count, 0u);
  // A type without a binary encoder gets the value as text.
  ASSERT_EQ(TextOf(Scan("select ($1::numeric * 2)::int8", {uint64_t{21}}, count)), "ok");
  EXPECT_EQ(count, 42u);
}

TEST_F(ClientTest, ServerErrorsCarrySeverityMessageAndCode) {
  ASSERT_EQ(
      TextOf(Run("insert into items (id, name) values ($1, $2)", {uint32_t{1}, std::string("a")})),
      "ok");
  EXPECT_EQ(
      TextOf(Run("insert into items (id, name) values ($1, $2)", {uint32_t{1}, std::string("b")})),
      "ERROR: duplicate key value violates unique constraint \"items_pkey\" (SQLSTATE 23505)");

  // Preparing finds the missing table: Query itself fails.
  Result<Rows> missing = Query("select id from missing");
  EXPECT_EQ(TextOf(missing), "ERROR: relation \"missing\" does not exist (SQLSTATE 42P01)");

  // An error while running ends the rows with it.
  Result<Rows> running = Query("select 1 / $1::int4", {uint32_t{0}});
  // The statement prepares without trouble, as the zero arrives only as an argument. Query
  // therefore succeeds, and the failure shows after Next() has returned false: a caller that skips
  // Err() would take it for an empty result.
  ASSERT_EQ(TextOf(running), "ok");
  EXPECT_FALSE(running->Next());
  ASSERT_TRUE(running->Err());
  EXPECT_EQ(running->Err()->message, "ERROR: division by zero (SQLSTATE 22012)");

  // One placeholder and no argument: the count is compared before anything runs, so the text has
  // no severity or SQLSTATE as the server's errors do.
  EXPECT_EQ(TextOf(Run("select $1::int4", {})), "expected 1 arguments, got 0");
}

TEST_F(ClientTest, ExecReportsRowsAffected) {
  ASSERT_EQ(TextOf(Run("insert into items (id, name) select g, 'n' from generate_series(1, 3) g")),
            "ok");
  // Of the ids 1, 2 and 3 the condition matches two. The delete below that matches nothing is
  // still a success, with a count of 0, so callers must look at the count to learn whether a row
  // existed.
  Result<CommandTag> removed = Run("delete from items where id <= $1", {uint64_t{2}});
  ASSERT_EQ(TextOf(removed), "ok");
  EXPECT_EQ(removed->rows_affected, 2u);
  Result<CommandTag> none = Run("delete from items where id = $1", {uint64_t{99}});
  ASSERT_EQ(TextOf(none), "ok");
  EXPECT_EQ(none->rows_affected, 0u);
}

TEST_F(ClientTest, RowsIterateAndTheFirstOfSeveralRowsCounts) {
  ASSERT_EQ(TextOf(Run("insert into items (id, name) values (1, 'one'), (2, null), (3, 'three')")),
            "ok");
  Result<Rows> rows = Query("select id, name from items order by id");
  ASSERT_EQ(TextOf(rows), "ok");
  std::vector<std::string> seen;
  while (rows->Next()) {
    uint32_t id = 0;
    // Optional because the row with id 2 has a NULL name; a plain string would fail the scan, and
    // a failed scan also ends the iteration.
    std::optional<std::string> name;
    ASSERT_EQ(TextOf(rows->Scan(id, name)), "ok");
    seen.push_back(std::to_string(id) + ":" + name.value_or("NULL"));
  }
  // Next() is false both at the end and after a failure, so this check is what proves that the
  // loop saw all the rows.
  EXPECT_FALSE(rows->Err());
  EXPECT_EQ(seen, (std::vector<std::string>{"1:one", "2:NULL", "3:three"}));

  uint32_t first = 0;
  // The statement yields 3, 2 and 1. Row::Scan advances once and ignores the rest, so the order by
  // decides which id is seen.
  ASSERT_EQ(TextOf(Scan("select id from items order by id desc", {}, first)), "ok");
  EXPECT_EQ(first, 3u);
}

TEST_F(ClientTest, StatementIsPreparedOncePerConnection) {
  const std::string sql = "select $1::int4 + 1";
  uint32_t value = 0;
  ASSERT_EQ(TextOf(Scan(sql, {uint32_t{1}}, value)), "ok");
  // Read after the first run, so the counter already includes the preparation of this text. The
  // second run, with another argument, must leave it unchanged.
  const uint64_t prepares = db_->pool->Stats().prepares;
  ASSERT_EQ(TextOf(Scan(sql, {uint32_t{2}}, value)), "ok");
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(db_->pool->Stats().prepares, prepares);

  // Sequential operations share the one idle connection, which holds the statement once.
  uint64_t count = 0;
  // The view pg_prepared_statements lists the statements of the asking session alone, so the count
  // is meaningful only because this query runs on the connection that ran the two above.
  ASSERT_EQ(TextOf(Scan("select count(*) from pg_prepared_statements where statement = $1", {sql},
                        count)),
            "ok");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(db_->pool->Stats().open, 1u);
}

TEST_F(ClientTest, MoreOperationsThanConnectionsAllComplete) {
  // Plain statements share the connections; every third operation is a
  // transaction, which needs a connection with nothing else in flight.
  TestPool small(pg_.ConnString(database_), PoolOptions{.max_connections = 2});
  // Of the 24 operations the 8 whose number is divisible by 3 are transactions and 16 are plain
  // statements, all competing for two connections. The short sleep in the statement makes them
  // overlap instead of finishing one by one.
  constexpr uint32_t kOperations = 24;
  // Each operation sends its own number and returns what came back, so an answer delivered to the
  // wrong caller shows as a wrong number. The lambda captures nothing: captures live in the lambda
  // object and not in the coroutine's frame, whereas the parameters are copied into the frame.
  auto echo = [](std::shared_ptr<Pool> pool, Context ctx,
                 uint32_t i) -> asio::awaitable<Result<uint32_t>> {
    constexpr std::string_view kEcho = "select $1::int4 from pg_sleep(0.01)";
    uint32_t echoed = 0;
    Args args{i};
    if (i % 3 != 0) {
      Row row = co_await pool->QueryRow(ctx, kEcho, std::move(args));
      if (auto scanned = row.Scan(echoed); !scanned) co_return std::unexpected(scanned.error());
      co_return echoed;
    }
    Result<std::unique_ptr<Tx>> tx = co_await pool->Begin(ctx);
    if (!tx) co_return std::unexpected(tx.error());
    Row row = co_await (*tx)->QueryRow(kEcho, std::move(args));
    // Leaving early drops the transaction without a commit; by the contract of Tx it is then
    // rolled back and its connection returned, so a failure here does not starve the other
    // operations.
    if (auto scanned = row.Scan(echoed); !scanned) co_return std::unexpected(scanned.error());
    if (Result<void> committed = co_await (*tx)->Commit(); !committed) {
      co_return std::unexpected(committed.error());
    }
    co_return echoed;
  };
  std::vector<asio::awaitable<Result<uint32_t>>> operations;
  for (uint32_t i = 0; i < kOperations; ++i) operations.push_back(echo(small.pool, small.ctx, i));
  std::vector<Result<uint32_t>> echoed =
      RunAllToEnd(small.io, std::move(operations), /*threads=*/4);
  for (uint32_t i = 0; i < kOperations; ++i) {
    ASSERT_EQ(TextOf(echoed[i]), "ok");
    EXPECT_EQ(*echoed[i], i);
  }
  // The limit must hold with four threads asking at once. Afterwards idle equals open and nobody
  // waits, which means each connection came back and no request was left in the queue.
  EXPECT_LE(small.pool->Stats().open, 2u);
  EXPECT_EQ(small.pool->Stats().idle, small.pool->Stats().open);
  EXPECT_EQ(small.pool->Stats().waiting, 0u);
}

// Polls the pool until `reached` holds, for at most a minute: false if it never did.
template <class Condition>
asio::awaitable<bool> Eventually(Condition reached) {
  // Waiting on a timer suspends the coroutine and lets others on the same thread run, among them
  // the ones that make the condition true; a blocking sleep would hold them up. The deadline is
  // looked at only while the condition is false, so one that already holds returns true without a
  // pause.
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!reached()) {
    if (std::chrono::steady_clock::now() > give_up) co_return false;
    pause.expires_after(std::chrono::milliseconds(1));
    // With as_tuple an error of the wait becomes part of the result instead of an exception, and
    // the loop simply checks the condition again.
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return true;
}

// Runs `sql` on the pool and notes when it is done, whatever the outcome.
asio::awaitable<void> RunAndNote(std::shared_ptr<Pool> pool, Context ctx, std::string sql,
                                 std::shared_ptr<bool> done) {
  (void)co_await pool->Exec(ctx, sql, Args());
  *done = true;
}

// Small reads, one after the other, until one sees a statement waiting for a
// lock (then `seen`) or `stop` is set.
asio::awaitable<void> ReadUntilALockIsAwaited(std::shared_ptr<Pool> pool, Context ctx,
                                              std::shared_ptr<bool> seen,
                                              std::shared_ptr<bool> stop) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // The flag lets the caller end this detached loop when it has given up waiting for `seen`;
  // otherwise the loop would go on as long as no lock wait appears.
  while (!*stop) {
    Row row = co_await pool->QueryRow(
        ctx, "select count(*) from pg_stat_activity where wait_event_type = 'Lock'", Args());
    uint64_t waiting = 0;
    // Needs both a successful scan and a count above 0. A failed read is treated like a count of
    // 0: pause and ask again.
    if (row.Scan(waiting) && waiting > 0) {
      *seen = true;
      co_return;
    }
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

TEST_F(ClientTest, SmallReadIsAnsweredWhileASlowStatementHoldsItsThreadsConnection) {
  // One thread: every statement starts out on the same connection. A
  // transaction holds a lock that a plain statement then waits for; a small
  // read sent meanwhile must not queue behind it. It looks for the waiting
  // statement, so it ran while the lock was still held.
  TestPool three(pg_.ConnString(database_), PoolOptions{.max_connections = 3});
  auto flow = [](std::shared_ptr<Pool> pool,
                 Context ctx) -> asio::awaitable<Result<std::vector<std::string>>> {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::vector<std::string> seen;
    auto tx = co_await pool->Begin(ctx);
    if (!tx) co_return std::unexpected(tx.error());
    // An advisory lock of this kind belongs to the transaction and has no unlock call, so it is
    // held until the commit further down. The number 7 matters only in that the waiting statement
    // asks for the same one.
    seen.push_back(TextOf(co_await (*tx)->Exec("select pg_advisory_xact_lock(7)", Args())));

    // The flags are shared pointers because the coroutines that set them are detached: when an
    // Eventually gives up, they can still be running after this frame is gone.
    auto waited = std::make_shared<bool>(false);
    // The lock must be requested from another connection than the transaction's: a session that
    // already holds an advisory lock gets it again at once, and nothing would wait.
    asio::co_spawn(executor, RunAndNote(pool, ctx, "select pg_advisory_xact_lock(7)", waited),
                   asio::detached);
    // The pool notices that the connection is taken up.
    seen.push_back(co_await Eventually([&] { return pool->Stats().slow == 1; }) ? "slow" : "never");

    auto read = std::make_shared<bool>(false);
    auto stop = std::make_shared<bool>(false);
    asio::co_spawn(executor, ReadUntilALockIsAwaited(pool, ctx, read, stop), asio::detached);
    seen.push_back(co_await Eventually([&] { return *read; }) ? "read" : "never");
    *stop = true;

    // The commit releases the lock and so lets the plain statement finish. It has to come after
    // the read was seen, or the test would no longer show that the read ran during the wait.
    seen.push_back(TextOf(co_await (*tx)->Commit()));
    seen.push_back(co_await Eventually([&] { return *waited; }) ? "waited" : "never");
    co_return seen;
  };
  Result<std::vector<std::string>> seen = RunToEnd(three.io, flow(three.pool, three.ctx));
  ASSERT_EQ(TextOf(seen), "ok");
  // One entry for each stage: lock taken, connection noticed as slow, read answered, commit done,
  // waiting statement finished. A stage that times out leaves "never" in its place, so the
  // comparison tells which one got stuck.
  EXPECT_EQ(*seen, (std::vector<std::string>{"ok", "slow", "read", "ok", "waited"}));
  EXPECT_EQ(three.pool->Stats().slow, 0u);
}

TEST_F(ClientTest, ALongStatementWaitsOnItsThreadsSlowConnectionRatherThanHopToAnother) {
  // Two threads. This one's shared connection waits for a lock that a
  // transaction holds; the other thread's connection is clear, and the pool is
  // full. A statement known to be long then runs behind the wait, on the same
  // server process, rather than on the clear connection of the other thread.
  asio::io_context other_io;  // outlives the pool, whose connection it watches
  TestPool three(pg_.ConnString(database_), PoolOptions{.max_connections = 3});
  // Without the guard run() would return as soon as the context had nothing to do, which may be
  // before the first coroutine is spawned on it.
  auto other_work = asio::make_work_guard(other_io);
  std::jthread other_thread([&] { other_io.run(); });
  // The statement returns the id of its server process, which identifies the connection it ran on.
  // It is static so that the lambda run_long can use it without capturing it.
  static constexpr std::string_view kLong = "select pg_backend_pid() from pg_sleep(0.005)";
  auto flow = [&](std::shared_ptr<Pool> pool,
                  Context ctx) -> asio::awaitable<Result<std::vector<uint64_t>>> {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    uint64_t first = 0;  // run once to be known as long; its connection becomes the lease
    if (auto ran = (co_await pool->QueryRow(ctx, kLong, Args())).Scan(first); !ran) {
      co_return std::unexpected(ran.error());
    }
    auto tx = co_await pool->Begin(ctx);
    if (!tx) co_return std::unexpected(tx.error());
    if (auto locked = co_await (*tx)->Exec("select pg_advisory_xact_lock(7)", Args()); !locked) {
      co_return std::unexpected(locked.error());
    }
    auto on_other = [](std::shared_ptr<Pool> pool, Context ctx) -> asio::awaitable<Result<void>> {
      uint64_t one = 0;
      co_return (co_await pool->QueryRow(ctx, "select 1", Args())).Scan(one);
    };
    // Running a statement from a coroutine on other_io makes the pool open a connection for that
    // thread. Together with the transaction's and the one about to wait for the lock it makes
    // three, the maximum, so the pool cannot answer the long statement with a new connection.
    if (auto opened = co_await asio::co_spawn(other_io, on_other(pool, ctx), asio::use_awaitable);
        !opened) {
      co_return std::unexpected(opened.error());
    }
    auto waited = std::make_shared<bool>(false);
    asio::co_spawn(executor, RunAndNote(pool, ctx, "select pg_advisory_xact_lock(7)", waited),
                   asio::detached);
    if (!co_await Eventually([&] { return pool->Stats().slow == 1; })) co_return Fail("not slow");
    auto long_pid = std::make_shared<std::optional<uint64_t>>();
    auto run_long = [](std::shared_ptr<Pool> pool, Context ctx,
                       std::shared_ptr<std::optional<uint64_t>> pid) -> asio::awaitable<void> {
      uint64_t value = 0;
      if ((co_await pool->QueryRow(ctx, kLong, Args())).Scan(value)) *pid = value;
    };
    asio::co_spawn(executor, run_long(pool, ctx, long_pid), asio::detached);
    uint64_t waiting_pid = 0;
    // Asks through the transaction, whose connection is not the one waiting. While no statement
    // waits, max(pid) is NULL, which could not be scanned into a uint64; coalesce turns it into 0
    // and the loop asks again.
    while (waiting_pid == 0) {
      Row row = co_await (*tx)->QueryRow(
          "select coalesce(max(pid), 0) from pg_stat_activity where wait_event_type = 'Lock'",
          Args());
      if (auto scanned = row.Scan(waiting_pid); !scanned)
        co_return std::unexpected(scanned.error());
    }
    // Comes after the process id is read, because the waiting statement stops showing as blocked
    // once the lock is free. It also lets the long statement queued behind it run.
    if (auto committed = co_await (*tx)->Commit(); !committed) {
      co_return std::unexpected(committed.error());
    }
    if (!co_await Eventually([&] { return long_pid->has_value(); })) co_return Fail("no answer");
    // The first star reaches through the shared pointer, the second through the optional, which
    // the wait above has shown to hold a value.
    co_return std::vector<uint64_t>{waiting_pid, **long_pid};
  };
  Result<std::vector<uint64_t>> pids = RunToEnd(three.io, flow(three.pool, three.ctx));
  // The other thread is ended before the first assertion. A failed ASSERT returns from the test at
  // once, and the destructor of the jthread would then wait for a run() that nobody has stopped.
  other_work.reset();
  other_io.stop();
  other_thread.join();
  ASSERT_EQ(TextOf(pids), "ok");
  EXPECT_EQ((*pids)[1], (*pids)[0]);
}

TEST_F(ClientTest, TransactionsCommitAndRollBack) {
  // Runs four transactions in a row and writes the outcome of each step into one string, so a
  // single comparison checks both the results and their order.
  auto flow = [](std::shared_ptr<Pool> pool, Context ctx) -> asio::awaitable<Result<std::string>> {
    auto insert = [](Tx& tx, uint32_t id) -> asio::awaitable<Result<CommandTag>> {
      Args args{id};
      co_return co_await tx.Exec("insert into items (id) values ($1)", std::move(args));
    };
    std::string log;
    {
      auto tx = co_await pool->Begin(ctx);
      if (!tx) co_return std::unexpected(tx.error());
      log += TextOf(co_await insert(**tx, 1));
      log += " " + TextOf(co_await (*tx)->Rollback());
    }
    {
      auto tx = co_await pool->Begin(ctx);
      if (!tx) co_return std::unexpected(tx.error());
      log += " " + TextOf(co_await insert(**tx, 2));
      Row row = co_await (*tx)->QueryRow("select count(*) from items", Args());
      // Ends up as 1: the transaction sees its own uncommitted row 2, while row 1 of the one
      // before was rolled back.
      uint64_t inside = 0;
      const std::string scanned = TextOf(row.Scan(inside));
      log += " " + scanned + "=" + std::to_string(inside);
      log += " " + TextOf(co_await (*tx)->Commit());
      // The second commit finds the transaction already finished and fails with "tx is closed".
      log += " | " + TextOf(co_await (*tx)->Commit());
    }
    {
      auto tx = co_await pool->Begin(ctx);
      if (!tx) co_return std::unexpected(tx.error());
      // Row 2 is committed by now, so this insert fails and the server marks the transaction as
      // aborted. A commit then only rolls back, which the client must report as an error, or the
      // caller would believe that its work was saved.
      log += " | " + TextOf(co_await insert(**tx, 2));
      log += " | " + TextOf(co_await (*tx)->Commit());
    }
    {
      // Dropped unfinished: rolled back.
      auto tx = co_await pool->Begin(ctx);
      if (!tx) co_return std::unexpected(tx.error());
      log += " " + TextOf(co_await insert(**tx, 3));
    }
    co_return log;
  };
  Result<std::string> log = RunToEnd(db_->io, flow(db_->pool, db_->ctx));
  ASSERT_EQ(TextOf(log), "ok");
  EXPECT_EQ(*log,
            "ok ok ok ok=1 ok | tx is closed | ERROR: duplicate key value violates unique "
            "constraint \"items_pkey\" (SQLSTATE 23505) | commit unexpectedly resulted in "
            "rollback ok");
  // Of the inserted ids 1, 2, 2 and 3 one row remains: the first was rolled back, the second 2 was
  // a duplicate, and 3 went with the dropped transaction.
  EXPECT_EQ(testing::QuerySql(pg_, database_, "select id from items order by id"),
            (std::vector<std::vector<std::string>>{{"2"}}));
  // Every connection went back: the dropped transaction's too, after its rollback.
  EXPECT_EQ(db_->pool->Stats().idle, db_->pool->Stats().open);
}

TEST_F(ClientTest, StatementsSentTogetherAnswerInOrderAndStopAtTheFirstFailure) {
  auto flow = [](std::shared_ptr<Pool> pool,
                 Context ctx) -> asio::awaitable<Result<std::vector<std::string>>> {
    auto tx = co_await pool->Begin(ctx);
    if (!tx) co_return std::unexpected(tx.error());
    constexpr std::string_view kInsert = "insert into items (id) values ($1) returning id";
    // Six statements cover each kind of outcome. The second counts 1 and so sees the insert before
    // it; the third fails at the server and the fourth is then not run. The fifth holds 2^40 =
    // 1099511627776, too large for int4, so it fails on the client's side, and the sixth is not
    // sent.
    std::vector<Statement> statements;
    statements.push_back({kInsert, Args{uint32_t{1}}});
    statements.push_back({"select count(*) from items", Args()});
    statements.push_back({kInsert, Args{uint32_t{1}}});  // a duplicate: fails
    statements.push_back({kInsert, Args{uint32_t{2}}});
    statements.push_back({kInsert, Args{uint64_t{1} << 40}});  // cannot be encoded
    statements.push_back({kInsert, Args{uint32_t{3}}});
    std::vector<std::string> seen;
    for (Result<Rows>& rows : co_await (*tx)->QueryEach(std::move(statements))) {
      // Fresh for each statement, so a failed one is recorded with 0 and not with the value of the
      // statement before.
      uint64_t value = 0;
      const std::string scanned = TextOf(Row(std::move(rows)).Scan(value));
      seen.push_back(scanned + ":" + std::to_string(value));
    }
    (void)co_await (*tx)->Rollback();
    co_return seen;
  };
  Result<std::vector<std::string>> seen = RunToEnd(db_->io, flow(db_->pool, db_->ctx));
  ASSERT_EQ(TextOf(seen), "ok");
  EXPECT_EQ(*seen,
            (std::vector<std::string>{
                "ok:1", "ok:1",
                "ERROR: duplicate key value violates unique constraint \"items_pkey\" (SQLSTATE "
                "23505):0",
                "not run: an earlier statement failed:0",
                "failed to encode args[0]: unable to encode 1099511627776 into binary format for "
                "int4 (OID 23): 1099511627776 is greater than maximum value for int4:0",
                "not sent: an earlier statement could not be sent:0"}));
  // Starts at 1 so that the expected 0 can only come from the query. It also shows that the first
  // insert, although it answered "ok", was undone by the rollback.
  uint64_t count = 1;
  ASSERT_EQ(TextOf(Scan("select count(*) from items", {}, count)), "ok");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(db_->pool->Stats().idle, db_->pool->Stats().open);
}

// One pipeline with one sync: the server commits it whole at the sync, or
// rolls it back whole at the first failing statement or a refused commit.
TEST_F(ClientTest, StatementsTransactedTogetherCommitOrRollBackAsOne) {
  // The deferred constraint is checked at the commit and not at the insert. It lets two equal ids
  // pass as statements and fail at the end, which the unique key of items cannot do.
  testing::RunSql(pg_, database_,
                  "create table pairs (id int unique deferrable initially deferred)");
  constexpr std::string_view kInsert = "insert into items (id) values ($1) returning id";
  constexpr std::string_view kPair = "insert into pairs (id) values ($1)";
  struct Case {
    const char* name;
    std::vector<Statement> statements;
    std::string outcome;  // the commit's error, or the answers
    std::vector<std::vector<std::string>> items;
    std::vector<std::vector<std::string>> pairs;
  };
  // The cases build on each other and must keep their order: the first commits the ids 1 and 2,
  // the second needs id 1 for its duplicate, and the later ones expect those two rows and nothing
  // more.
  std::vector<Case> cases;
  cases.push_back({"all go well",
                   {{kInsert, Args{uint32_t{1}}}, {kInsert, Args{uint32_t{2}}}},
                   "ok:1 ok:2",
                   {{"1"}, {"2"}},
                   {}});
  // Id 3 is answered with "ok:3" and yet must be missing from the table: an answer tells that the
  // statement ran, not that its work was committed.
  cases.push_back(
      {"a failure in the middle",
       {{kInsert, Args{uint32_t{3}}}, {kInsert, Args{uint32_t{1}}}, {kInsert, Args{uint32_t{4}}}},
       "ok:3 ERROR: duplicate key value violates unique constraint \"items_pkey\" (SQLSTATE "
       "23505):0 not run: an earlier statement failed:0",
       {{"1"}, {"2"}},
       {}});
  cases.push_back({"a statement that cannot be sent",
                   {{kInsert, Args{uint32_t{3}}}, {kInsert, Args{uint64_t{1} << 40}}},
                   "ok:3 failed to encode args[0]: unable to encode 1099511627776 into binary "
                   "format for int4 (OID 23): 1099511627776 is greater than maximum value for "
                   "int4:0",
                   {{"1"}, {"2"}},
                   {}});
  // All three statements succeed on their own; the second pair with id 1 breaks the constraint at
  // the commit. The expected outcome is therefore a lone error in place of the answers, and id 5
  // is gone as well.
  cases.push_back(
      {"a commit the server refuses",
       {{kInsert, Args{uint32_t{5}}}, {kPair, Args{uint32_t{1}}}, {kPair, Args{uint32_t{1}}}},
       "ERROR: duplicate key value violates unique constraint \"pairs_id_key\" "
       "(SQLSTATE 23505)",
       {{"1"}, {"2"}},
       {}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto flow = [](std::shared_ptr<Pool> pool, Context ctx,
                   std::vector<Statement> statements) -> asio::awaitable<std::string> {
      Result<std::vector<Result<Rows>>> answers =
          co_await pool->Transact(ctx, std::move(statements));
      if (!answers) co_return answers.error().message;
      std::string seen;
      for (Result<Rows>& rows : *answers) {
        uint64_t value = 0;
        // A statement without rows and without an error counts as a success here, since Row::Scan
        // would turn it into "no rows in result set". Testing `rows` first keeps Count() and Err()
        // from being asked of a failed result.
        Result<void> scanned = rows && rows->Count() == 0 && !rows->Err()
                                   ? Result<void>()
                                   : Row(std::move(rows)).Scan(value);
        seen += (seen.empty() ? "" : " ") + TextOf(scanned) + ":" + std::to_string(value);
      }
      co_return seen;
    };
    EXPECT_EQ(RunToEnd(db_->io, flow(db_->pool, db_->ctx, std::move(c.statements))), c.outcome);
    EXPECT_EQ(testing::QuerySql(pg_, database_, "select id from items order by id"), c.items);
    EXPECT_EQ(testing::QuerySql(pg_, database_, "select id from pairs"), c.pairs);
  }
  // Every transaction gave its connection back.
  EXPECT_EQ(db_->pool->Stats().leased, 0u);
  EXPECT_EQ(db_->pool->Stats().idle, db_->pool->Stats().open);
}

TEST_F(ClientTest, TimestampsWithZoneInLocalTimeWithoutZoneAsUtc) {
  // The zone is set for the whole process, and tzset makes the C library read it. Berlin is two
  // hours ahead of UTC in July, hence the offset 7200 below.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  Timestamp zoned;
  Timestamp plain;
  ASSERT_EQ(TextOf(Scan("select '2024-07-01 12:00:00.123456+00'::timestamptz, "
                        "'2024-07-01 12:00:00.5'::timestamp",
                        {}, zoned, plain)),
            "ok");
  // Both columns name 12:00 UTC and give the same second. The zone changes the offset of the first
  // target alone: a timestamp without zone is read as UTC, with offset 0.
  EXPECT_EQ(zoned.unix_seconds, 1719835200);
  EXPECT_EQ(zoned.nanoseconds, 123456000u);
  EXPECT_EQ(zoned.utc_offset_seconds, 7200);
  EXPECT_EQ(plain.unix_seconds, 1719835200);
  EXPECT_EQ(plain.nanoseconds, 500000000u);
  EXPECT_EQ(plain.utc_offset_seconds, 0);

  // Before the server's epoch the fraction still counts forward.
  ASSERT_EQ(TextOf(Scan("select '1999-12-31 23:59:59.25'::timestamp", {}, plain)), "ok");
  // The server counts from 2000-01-01, which is 946684800 in Unix time, and this moment lies 0.75
  // seconds before it. Rounding down gives -1 second plus 0.25, so 946684799 and 250000000
  // nanoseconds; rounding towards zero would give the wrong second and a negative fraction.
  EXPECT_EQ(plain.unix_seconds, 946684799);
  EXPECT_EQ(plain.nanoseconds, 250000000u);
  EXPECT_EQ(TextOf(Scan("select 'infinity'::timestamptz", {}, zoned)),
            "can't scan into dest[0]: cannot scan infinity into *Timestamp");
  // Undoes the process-wide setting, so that a test running later in the same process does not see
  // Berlin time.
  unsetenv("TZ");
  tzset();
}

TEST_F(ClientTest, PingAnswers) {
  auto ping = [](std::shared_ptr<Pool> pool, Context ctx) -> asio::awaitable<Result<void>> {
    co_return co_await pool->Ping(ctx);
  };
  EXPECT_EQ(TextOf(RunToEnd(db_->io, ping(db_->pool, db_->ctx))), "ok");
}

TEST_F(ClientTest, MaintenanceClosesIdleConnectionsGrownOld) {
  uint32_t value = 0;
  ASSERT_EQ(TextOf(Scan("select 1", {}, value)), "ok");
  ASSERT_EQ(db_->pool->Stats().idle, 1u);
  // The moment is passed in, so the test can pretend that time has passed without waiting. An idle
  // connection survives 29 minutes and is closed at 31, which puts the age limit between the two.
  db_->pool->CloseExpired(std::chrono::steady_clock::now() + std::chrono::minutes(29));
  EXPECT_EQ(db_->pool->Stats().idle, 1u);
  db_->pool->CloseExpired(std::chrono::steady_clock::now() + std::chrono::minutes(31));
  EXPECT_EQ(db_->pool->Stats().idle, 0u);
  EXPECT_EQ(db_->pool->Stats().open, 0u);
  // An emptied pool must still work: this statement has to open a new connection.
  ASSERT_EQ(TextOf(Scan("select 2", {}, value)), "ok");
  EXPECT_EQ(value, 2u);
}

}  // namespace
}  // namespace tracker::database
