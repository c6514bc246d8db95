/*
 * Checks the readiness handler by running it to completion on a private io_context, once with a
 * draining server and then with probes that succeed, fail or outlast the limit. The probes are
 * small coroutines, so no database is needed.
 */
#include "internal/server/handlers/health/health.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "internal/http/drain.h"

namespace tracker::server::handlers::health {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs one request to its end. run() returns only when the context has no work left, so a slow
// probe also finishes before the context goes away; get() then returns the answer or rethrows what
// the handler threw.
http::Response Ask(const http::Handler& readyz, http::Drain* drain = nullptr) {
  asio::io_context io;
  http::Request request{.method = "GET", .path = "/readyz", .drain = drain};
  auto answer = asio::co_spawn(io, readyz(request), asio::use_future);
  io.run();
  return answer.get();
}

// Once the server drains, a load balancer is told to send no more: readiness
// fails without asking the database.
TEST(ReadyzTest, NotReadyWhileDraining) {
  http::Drain drain;
  drain.Begin();
  bool asked = false;
  const http::Handler readyz = Readyz(
      [&asked]() -> asio::awaitable<Result<void>> {
        asked = true;
        co_return Result<void>{};
      },
      1s);
  const http::Response response = Ask(readyz, &drain);
  EXPECT_EQ(response.status, 503u);
  EXPECT_EQ(response.body, "draining");
  // The status and body alone would not show that the probe was skipped.
  EXPECT_FALSE(asked);
}

TEST(ReadyzTest, AnswersWithTheProbesOutcome) {
  const http::Handler ready =
      Readyz([]() -> asio::awaitable<Result<void>> { co_return Result<void>{}; }, 1s);
  const http::Handler failing =
      Readyz([]() -> asio::awaitable<Result<void>> { co_return Fail("connection refused"); }, 1s);
  // Answers at the limit, and the probe still runs to its end.
  const http::Handler slow = Readyz(
      []() -> asio::awaitable<Result<void>> {
        // 200 ms is far past the 5 ms limit, so the answer is made about 195 ms before this
        // coroutine ends; the limit is printed in seconds, as 0.005s.
        asio::steady_timer pause(co_await asio::this_coro::executor, 200ms);
        co_await pause.async_wait(asio::use_awaitable);
        co_return Result<void>{};
      },
      5ms);
  struct Case {
    const http::Handler* readyz;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {&ready, 200, "ready"},
      {&failing, 503, "database: connection refused"},
      {&slow, 503, "database: no answer within 0.005s"},
  };
  for (const Case& c : cases) {
    const http::Response response = Ask(*c.readyz);
    // The expected body names the case in a failure, since all three share these lines.
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers["Cache-Control"], "no-store") << c.body;
  }
}

}  // namespace
}  // namespace tracker::server::handlers::health
