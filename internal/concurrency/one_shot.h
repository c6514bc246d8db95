#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <vector>

namespace tracker::concurrency {

// Something that happens once (a connection opened, a page arrived, an answer
// came), for the coroutines of one thread or strand: waiters resume when it
// fires, and a wait that starts after it fired completes at once. Fire and the
// waits run on the same thread or strand; the signal outlives its waits.
class OneShot {
 public:
  OneShot() = default;
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  // Wakes every waiter; later calls change nothing.
  void Fire();
  bool fired() const { return fired_; }

  // Completes once the signal has fired.
  boost::asio::awaitable<void> Wait();

  // Completes once the signal has fired or `limit` has passed: whether it fired.
  boost::asio::awaitable<bool> WaitFor(std::chrono::steady_clock::duration limit);

 private:
  boost::asio::awaitable<bool> WaitUntil(std::chrono::steady_clock::time_point deadline);

  bool fired_ = false;
  std::vector<boost::asio::steady_timer*> waiters_;
};

}  // namespace tracker::concurrency
