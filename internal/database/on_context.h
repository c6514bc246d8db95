#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/context/context.h"

namespace tracker::database {

// Database work always runs to its end: the caller's cancellation does not
// reach it.
inline auto Uncancelled() {
  return boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                             boost::asio::use_awaitable);
}

// Runs `work` on `executor` and waits for it, uncancelled.
template <class T>
boost::asio::awaitable<T> OnExecutor(const boost::asio::any_io_executor& executor,
                                     boost::asio::awaitable<T> work) {
  co_return co_await boost::asio::co_spawn(executor, std::move(work), Uncancelled());
}

// Runs `work` on the caller's own executor and waits for it, uncancelled: a
// hop to another thread and back would cost two wake-ups.
template <class T>
boost::asio::awaitable<T> OnContext(const Context&, boost::asio::awaitable<T> work) {
  const auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(executor, std::move(work), Uncancelled());
}

}  // namespace tracker::database
