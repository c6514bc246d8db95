/*
 * Counts held places under a mutex and gives a freed place straight to the longest waiter. Such a
 * handover leaves held_ unchanged, so TryAcquire still sees a full limiter and cannot slip in
 * ahead.
 */
#include "internal/concurrency/limiter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tracker::concurrency {

namespace asio = boost::asio;

std::optional<Limiter::Permit> Limiter::TryAcquire() {
  const std::lock_guard lock(mutex_);
  if (held_ == capacity_) return std::nullopt;
  ++held_;
  return Permit(shared_from_this());
}

asio::awaitable<Limiter::Permit> Limiter::Acquire() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    const std::lock_guard lock(mutex_);
    if (held_ < capacity_) {
      ++held_;
      co_return Permit(shared_from_this());
    }
    waiter = std::make_shared<Waiter>(executor, 1);
    waiters_.push_back(waiter);
  }
  co_await waiter->async_receive(asio::as_tuple(asio::use_awaitable));
  // Nothing is counted here: Release passes its place on without lowering held_.
  co_return Permit(shared_from_this());
}

std::size_t Limiter::in_use() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

void Limiter::Release() {
  std::shared_ptr<Waiter> next;
  {
    const std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      --held_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Sent after the lock is dropped; the channel's buffer of one keeps the signal if the waiter has
  // not begun to receive.
  next->try_send(boost::system::error_code());
}

}  // namespace tracker::concurrency
