#include "internal/server/handlers/events/events.h"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "internal/http/drain.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::events {
namespace {

using boost::asio::awaitable;
using tracker::events::Hub;
using tracker::events::Subscription;
namespace api_response = server::response::api;
namespace beast = boost::beast;

// Proxies keep a connection that carries something this often.
constexpr auto kHeartbeat = std::chrono::seconds(15);
// A client that takes nothing of a chunk for this long is gone.
constexpr auto kStall = std::chrono::seconds(30);
constexpr std::string_view kOpened = ": connected\n\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
constexpr std::string_view kClosing = ": closing\n\n";

// Wakes the stream when the server begins to drain, so that it ends at once.
class DrainWatch final : public http::Drain::Member {
 public:
  DrainWatch(http::Drain* drain, Subscription& subscription)
      : drain_(drain), subscription_(subscription) {
    if (drain_) drain_->Join(*this);
  }
  ~DrainWatch() {
    if (drain_) drain_->Leave(*this);
  }
  DrainWatch(const DrainWatch&) = delete;
  DrainWatch& operator=(const DrainWatch&) = delete;

  void OnDrain() override { subscription_.Wake(); }
  bool draining() const { return drain_ && drain_->draining(); }

 private:
  http::Drain* drain_;
  Subscription& subscription_;
};

// Subscribes before the first bytes go out, so that a client that has read
// them misses no later event. Ends when the client is gone or too slow, and,
// whole, with a last comment when the server drains.
awaitable<bool> Stream(std::shared_ptr<Hub> hub, std::shared_ptr<Hub::Place> /*held*/,
                       http::Drain* drain, http::BodyWriter& writer) {
  Subscription subscription(hub, co_await boost::asio::this_coro::executor);
  DrainWatch watch(drain, subscription);
  bool sent = co_await writer.Write(kOpened);
  while (sent && !watch.draining()) {
    std::string events = co_await subscription.Next(kHeartbeat);
    if (subscription.overflowed()) co_return false;
    if (watch.draining()) events += kClosing;
    if (events.empty()) events = kKeepAlive;
    sent = co_await writer.Write(events);
  }
  co_return sent;
}

awaitable<http::Response> Open(std::shared_ptr<Hub> hub, http::Drain* drain) {
  std::shared_ptr<Hub::Place> place = hub->Reserve();
  if (!place) co_return api_response::Error(Error{"too many event streams"}, 503);
  http::Response answer;
  answer.headers.set(beast::http::field::content_type, "text/event-stream");
  answer.headers.set(beast::http::field::cache_control, "no-store");
  answer.stall_timeout = kStall;
  answer.producer = [hub, place, drain](http::BodyWriter& writer) {
    return Stream(hub, place, drain, writer);
  };
  co_return answer;
}

}  // namespace

http::Handler StreamEvents(std::shared_ptr<Hub> hub) {
  return [hub](const http::Request& request) { return Open(hub, request.drain); };
}

void RegisterEventRoutes(http::Router& table, std::shared_ptr<Hub> hub) {
  table.Handle("GET /api/events", StreamEvents(std::move(hub)));
}

}  // namespace tracker::server::handlers::events
