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
struct Probe {
  explicit Probe(const asio::any_io_executor& executor)
      : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;  // cancelled when the outcome arrives
  std::optional<Result<void>> outcome;
};

}  // namespace

http::Handler Healthz() {
  return [](const http::Request&) -> asio::awaitable<http::Response> {
    co_return PlainText(200, "ok");
  };
}

http::Handler Readyz(Context ctx, std::shared_ptr<database::Client> client,
                     std::chrono::milliseconds limit) {
  return [ctx, client = std::move(client),
          limit](const http::Request& request) -> asio::awaitable<http::Response> {
    if (request.drain != nullptr && request.drain->draining()) {
      co_return PlainText(503, "draining");
    }
    // The check runs to its end on this thread; the answer does not wait
    // longer than the limit for it.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto probe = std::make_shared<Probe>(executor);
    asio::co_spawn(
        executor,
        [ctx, client, probe]() -> asio::awaitable<void> {
          Result<void> outcome = co_await client->Ping(ctx);
          probe->outcome = std::move(outcome);
          probe->timer.cancel();
        },
        asio::detached);
    probe->timer.expires_after(limit);
    if (!probe->outcome) co_await probe->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!probe->outcome) {
      co_return PlainText(503, fmt::format("database: no answer within {}s",
                                           std::chrono::duration<double>(limit).count()));
    }
    if (!*probe->outcome) co_return PlainText(503, "database: " + probe->outcome->error().message);
    co_return PlainText(200, "ready");
  };
}

http::Handler Metrics(const metrics::Registry& registry) {
  return [&registry](const http::Request&) -> asio::awaitable<http::Response> {
    co_return PlainText(200, registry.Write(), "text/plain; version=0.0.4; charset=utf-8");
  };
}

void RegisterHealthRoutes(http::Router& router, Context ctx,
                          std::shared_ptr<database::Client> client,
                          const metrics::Registry& registry) {
  router.Handle("GET /healthz", Healthz());
  router.Handle("GET /readyz", Readyz(ctx, std::move(client), std::chrono::seconds(1)));
  router.Handle("GET /metrics", Metrics(registry));
}

}  // namespace tracker::server::handlers::health
