/*
 * Parks each waiting coroutine on a timer in its own frame and lists the timer's address in
 * waiters_. Fire sets the flag before it cancels the timers, so a resumed wait reads the flag to
 * tell the signal from a passed deadline.
 */
#include "internal/concurrency/one_shot.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tracker::concurrency {

namespace asio = boost::asio;

void OneShot::Fire() {
  if (fired_) return;
  fired_ = true;
  for (asio::steady_timer* waiter : waiters_) waiter->cancel();
}

asio::awaitable<void> OneShot::Wait() { co_await WaitUntil(asio::steady_timer::time_point::max()); }

asio::awaitable<bool> OneShot::WaitFor(std::chrono::steady_clock::duration limit) {
  co_return co_await WaitUntil(std::chrono::steady_clock::now() + limit);
}

// Each wait has a timer of its own, so that one waiter's limit is not another's.
asio::awaitable<bool> OneShot::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  if (fired_) co_return true;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  waiters_.push_back(&timer);
  // as_tuple hands back a cancellation as a value, not an exception, so the erase below still
  // runs.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::erase(waiters_, &timer);
  co_return fired_;
}

}  // namespace tracker::concurrency
