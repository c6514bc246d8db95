/*
 * Hands a fixed number of places to coroutines, queueing a one-shot channel for each caller that
 * finds none free.
 */
#include "internal/server/handlers/issue/gate.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tracker::server::handlers::issue {

namespace asio = boost::asio;

asio::awaitable<Gate::Place> Gate::Enter() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    const std::lock_guard lock(mutex_);
    if (free_ > 0) {
      --free_;
      co_return Place(shared_from_this());
    }
    // Room for one message lets Leave signal a waiter that is queued but not yet receiving, so the
    // wake-up is not lost.
    waiter = std::make_shared<Waiter>(executor, 1);
    waiters_.push_back(waiter);
  }
  // The place of a holder that leaves passes straight to the first waiter.
  co_await waiter->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return Place(shared_from_this());
}

void Gate::Leave() {
  std::shared_ptr<Waiter> next;
  {
    const std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // free_ stays unchanged on this path: the place changes hands, so a newcomer cannot take it
  // first.
  next->try_send(boost::system::error_code());
}

}  // namespace tracker::server::handlers::issue
