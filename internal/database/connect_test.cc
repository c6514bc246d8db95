// Connection failures and how their texts read, against real sockets and the
// test run's PostgreSQL.

#include <gtest/gtest.h>

#include <string>

#include "internal/database/pool.h"
#include "internal/database/test_helpers.h"
#include "tests/support/support.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
using testing::TestPg;

// Returns the whole text so that tests can compare it exactly. The lambda captures nothing and
// takes the pool and context as parameters, which live in the coroutine's frame; captures would
// not.
std::string QueryError(const std::string& connection_string) {
  TestPool db(connection_string);
  auto run = [](std::shared_ptr<Pool> pool, Context ctx) -> asio::awaitable<Result<Rows>> {
    co_return co_await pool->Query(ctx, "select 1", Args());
  };
  Result<Rows> rows = RunToEnd(db.io, run(db.pool, db.ctx));
  return rows ? "ok" : rows.error().message;
}

// Nothing listens on the port, so the connect is refused. The host in parentheses equals the
// address because a numeric one was configured.
TEST(ConnectTest, RefusedAddressReadsAsDialError) {
  const LoopbackSocket closed(/*listening=*/false);
  const std::string port = std::to_string(closed.port());
  EXPECT_EQ(QueryError("host=127.0.0.1 port=" + port +
                       " user=tracker password=secret dbname=x sslmode=disable"),
            "failed to connect to `user=tracker database=x`: 127.0.0.1:" + port +
                " (127.0.0.1): dial error: dial tcp 127.0.0.1:" + port +
                ": connect: connection refused");
}

// The host and port lists pair up by position, so the same host with ports a and b makes two
// targets. Both are refused, in the configured order.
TEST(ConnectTest, SeveralAddressesGiveOneLineEach) {
  const LoopbackSocket first(false);
  const LoopbackSocket second(false);
  const std::string a = std::to_string(first.port());
  const std::string b = std::to_string(second.port());
  EXPECT_EQ(QueryError("host=127.0.0.1,127.0.0.1 port=" + a + "," + b +
                       " user=u dbname=d sslmode=disable"),
            "failed to connect to `user=u database=d`:\n\t127.0.0.1:" + a +
                " (127.0.0.1): dial error: dial tcp 127.0.0.1:" + a +
                ": connect: connection refused\n\t127.0.0.1:" + b +
                " (127.0.0.1): dial error: dial tcp 127.0.0.1:" + b +
                ": connect: connection refused");
}

// The address is reached and the server answers, so the text is a server error rather than a dial
// error. It carries the SQLSTATE because Attempt asks libpq for verbose errors.
TEST(ConnectTest, WrongPasswordReadsAsServerErrorWithoutThePassword) {
  const TestPg pg = TestPg::FromEnv();
  const std::string port = std::to_string(pg.port);
  const std::string error = QueryError("host=127.0.0.1 port=" + port +
                                       " user=tracker password=not-the-password-42 "
                                       "dbname=tracker sslmode=disable");
  EXPECT_EQ(error, "failed to connect to `user=tracker database=tracker`: 127.0.0.1:" + port +
                       " (127.0.0.1): server error: FATAL: password authentication failed for "
                       "user \"tracker\" (SQLSTATE 28P01)");
  EXPECT_EQ(error.find("not-the-password-42"), std::string::npos);
}

// localhost is not numeric and so goes through the resolver.
TEST(ConnectTest, HostNameIsResolved) {
  const TestPg pg = TestPg::FromEnv();
  EXPECT_EQ(
      QueryError("host=localhost port=" + std::to_string(pg.port) + " user=tracker password='" +
                 pg.password + "' dbname=tracker sslmode=disable"),
      "ok");
  // The top-level name invalid is reserved and does not resolve. How the lookup fails depends on
  // the machine, so just the start is compared: rfind from position 0 gives 0 for a prefix and
  // npos otherwise.
  EXPECT_EQ(QueryError("host=no-such-host.invalid user=u dbname=d")
                .rfind("failed to connect to `user=u database=d`: hostname resolving error: "
                       "lookup no-such-host.invalid: ",
                       0),
            0u);
}

TEST(ConnectTest, SocketDirectoryIsDialedDirectly) {
  const TestPg pg = TestPg::FromEnv();
  const std::string port = std::to_string(pg.port);
  // The cluster trusts local connections.
  EXPECT_EQ(
      QueryError("host=" + pg.cluster_dir + "/run port=" + port + " user=tracker dbname=tracker"),
      "ok");
  // The connect fails at once, before any wait, so the cause comes from libpq's message: "No such
  // file or directory" with its first letter lowered.
  EXPECT_EQ(QueryError("host=/nonexistent port=" + port + " user=u dbname=d"),
            "failed to connect to `user=u database=d`: /nonexistent/.s.PGSQL." + port +
                " (/nonexistent): dial error: dial unix /nonexistent/.s.PGSQL." + port +
                ": connect: no such file or directory");
}

// Writability ends the first wait; the attempt then waits for an answer until the timer fires. The
// 1s shown is the configured limit.
TEST(ConnectTest, SilentServerRunsIntoTheTimeout) {
  // The kernel accepts the connection, but nothing ever answers.
  const LoopbackSocket silent(/*listening=*/true);
  const std::string port = std::to_string(silent.port());
  EXPECT_EQ(QueryError("host=127.0.0.1 port=" + port +
                       " user=u dbname=d sslmode=disable connect_timeout=1"),
            "failed to connect to `user=u database=d`: 127.0.0.1:" + port +
                " (127.0.0.1): timeout: no connection within 1s");
}

TEST(ConnectDeathTest, NewClientReportsAParseErrorAndExits) {
  // The child process runs the test binary afresh instead of continuing from a fork, which matters
  // once threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  asio::io_context io;
  log::Logger logger(2);  // the log line goes to standard error too, for the matcher
  // The anchors let nothing else onto standard error: first the plain line, then the JSON log line
  // with any time. JSON escapes the quotes around abc, hence the extra backslashes there.
  EXPECT_EXIT(NewClient(Context{&io},
                        "host='db' port='abc' user='u' password='secret' dbname='n' "
                        "sslmode='disable'",
                        logger),
              ::testing::ExitedWithCode(1),
              "^Unable to create connection pool: cannot parse `host='db' port='abc' user='u' "
              "password=xxxxx dbname='n' sslmode='disable'`: invalid port \\(parsing \"abc\": "
              "invalid syntax\\)\n"
              "\\{\"time\":\"[^\"]+\",\"level\":\"ERROR\",\"msg\":\"Unable to create connection "
              "pool: \",\"error\":\"cannot parse `host='db' port='abc' user='u' "
              "password=xxxxx dbname='n' sslmode='disable'`: invalid port \\(parsing "
              "\\\\\"abc\\\\\": invalid syntax\\)\"\\}\n$");
}

}  // namespace
}  // namespace tracker::database
