#include "internal/database/notifications.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "internal/database/connect.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
constexpr std::chrono::milliseconds kFirstPause{50};

// Listens until the connection is lost; false when it could not even start.
asio::awaitable<bool> ListenOnce(const ConnConfig& config, const std::string& channel,
                                 const ChannelHandlers& handlers, bool lost_before) {
  Result<std::shared_ptr<Connection>> connection = co_await Connect(config);
  if (!connection) co_return false;
  // A channel name is an identifier: quoted, with its quotes doubled.
  std::string quoted;
  for (char c : channel) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  Result<Executed> listening = co_await (*connection)->ExecuteSimple("listen \"" + quoted + "\"");
  if (!listening || listening->server_error) co_return false;
  if (lost_before) handlers.restored();
  for (;;) {
    Result<std::vector<Notification>> received = co_await (*connection)->AwaitNotifications();
    if (!received) co_return true;
    for (const Notification& notification : *received) handlers.notified(notification.payload);
  }
}

asio::awaitable<void> Listen(ConnConfig config, std::string channel, ChannelHandlers handlers,
                             std::chrono::milliseconds longest_pause) {
  asio::steady_timer pause_timer(co_await asio::this_coro::executor);
  bool lost = false;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    const bool listened = co_await ListenOnce(config, channel, handlers, lost);
    // Every failure after the first start counts as a loss, so that the next
    // start tells the streams.
    lost = true;
    pause = listened ? kFirstPause : std::min(pause * 2, longest_pause);
    pause_timer.expires_after(pause);
    co_await pause_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

void ListenToChannel(asio::any_io_executor executor, ConnConfig config, std::string channel,
                     ChannelHandlers handlers, std::chrono::milliseconds longest_pause) {
  asio::co_spawn(executor,
                 Listen(std::move(config), std::move(channel), std::move(handlers), longest_pause),
                 asio::detached);
}

}  // namespace tracker::database
