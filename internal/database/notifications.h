#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "internal/database/conn_config.h"

namespace tracker::database {

// What a channel listener reports.
struct ChannelHandlers {
  std::function<void(std::string_view payload)> notified;
  // Listening again after the connection was lost: what was sent meanwhile is gone.
  std::function<void()> restored;
};

// Listens to `channel` on a connection of its own, forever, on `executor` (one
// thread at a time: a strand). A lost connection is opened again, after a pause
// that doubles with each failure up to `longest_pause`.
void ListenToChannel(boost::asio::any_io_executor executor, ConnConfig config, std::string channel,
                     ChannelHandlers handlers,
                     std::chrono::milliseconds longest_pause = std::chrono::seconds(2));

}  // namespace tracker::database
