/*
 * Answers liveness, readiness and metrics requests in plain text. Liveness and metrics answer
 * straight away, while readiness starts the probe as a coroutine of its own and sleeps on a timer
 * that either the probe or the limit ends. The two coroutines share one heap record with the timer
 * and the outcome, so whichever ends later still finds it alive.
 */
#include "internal/server/handlers/health/health.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <optional>
#include <string>
#include <utility>

#include "internal/http/drain.h"

namespace tracker::server::handlers::health {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

http::Response PlainText(unsigned status, std::string body,
                         std::string_view type = "text/plain; charset=utf-8") {
  http::Response answer;
  answer.status = status;
  answer.headers.set(beast::http::field::content_type, type);
  answer.headers.set(beast::http::field::cache_control, "no-store");
  answer.body = std::move(body);
  return answer;
}

// The round trip's outcome, kept by whoever finishes last: the check, or the
// handler that stops waiting for it at the limit.
struct RoundTrip {
  // The expiry at the far end of time keeps the timer from firing before Ready sets the real
  // limit.
  explicit RoundTrip(const asio::any_io_executor& executor)
      : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;  // cancelled when the outcome arrives
  std::optional<Result<void>> outcome;
};

asio::awaitable<http::Response> Ready(ReadinessProbe probe, std::chrono::milliseconds limit,
                                      const http::Request& request) {
  if (request.drain != nullptr && request.drain->draining()) {
    co_return PlainText(503, "draining");
  }
  // The check runs to its end on this thread; the answer does not wait
  // longer than the limit for it.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto round_trip = std::make_shared<RoundTrip>(executor);
  // An exception from the probe is dropped by detached and leaves the outcome empty, so it is
  // reported as no answer once the limit has passed.
  asio::co_spawn(
      executor,
      [probe = std::move(probe), round_trip]() -> asio::awaitable<void> {
        Result<void> outcome = co_await probe();
        round_trip->outcome = std::move(outcome);
        round_trip->timer.cancel();
      },
      asio::detached);
  round_trip->timer.expires_after(limit);
  // A probe that never had to suspend may have finished by now; its cancel found no wait to end,
  // so waiting here would cost the full limit.
  if (!round_trip->outcome) {
    // as_tuple hands back the cancel's error as a value instead of throwing it. The outcome, not
    // that error, decides below, so a probe that finishes just as the limit expires still counts.
    co_await round_trip->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (!round_trip->outcome) {
    co_return PlainText(503, fmt::format("database: no answer within {}s",
                                         std::chrono::duration<double>(limit).count()));
  }
  if (!*round_trip->outcome) {
    co_return PlainText(503, "database: " + round_trip->outcome->error().message);
  }
  co_return PlainText(200, "ready");
}

asio::awaitable<http::Response> WriteMetrics(const metrics::Registry& registry) {
  co_return PlainText(200, registry.Write(), "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace

http::Handler Healthz() {
  return [](const http::Request&) -> asio::awaitable<http::Response> {
    co_return PlainText(200, "ok");
  };
}

http::Handler Readyz(ReadinessProbe probe, std::chrono::milliseconds limit) {
  return [probe = std::move(probe), limit](const http::Request& request) {
    return Ready(probe, limit, request);
  };
}

// The handler keeps only a reference, so the registry must outlive it and its copies.
http::Handler Metrics(const metrics::Registry& registry) {
  return [&registry](const http::Request&) { return WriteMetrics(registry); };
}

void RegisterHealthRoutes(http::Router& router, ReadinessProbe probe,
                          const metrics::Registry& registry) {
  router.Handle("GET /healthz", Healthz());
  router.Handle("GET /readyz", Readyz(std::move(probe), std::chrono::seconds(1)));
  router.Handle("GET /metrics", Metrics(registry));
}

}  // namespace tracker::server::handlers::health
