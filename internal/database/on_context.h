#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/context/context.h"

namespace tracker::database {

// Runs `work` and waits for it. The work is not tied to the caller's
// cancellation: database work always runs to its end. It runs on the caller's
// own executor, as do the waits on its connection's socket (see Pool::Acquire):
// a hop to another thread and back would cost each statement two wake-ups.
template <class T>
boost::asio::awaitable<T> OnContext(const Context&, boost::asio::awaitable<T> work) {
  const auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(
      executor, std::move(work),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                          boost::asio::use_awaitable));
}

}  // namespace tracker::database
