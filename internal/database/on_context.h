#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/context/context.h"

namespace tracker::database {

// Runs `work` on the context's executor and waits for it. The work is not tied
// to the caller's cancellation: database work always runs to its end.
template <class T>
boost::asio::awaitable<T> OnContext(const Context& ctx, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(ctx.executor(), std::move(work),
                               boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                                                   boost::asio::use_awaitable));
}

}  // namespace tracker::database
