/*
 * Drives coroutines on a single-threaded io_context to check who wakes and when. Fire only cancels
 * timers, so the waiters run on once the context runs again.
 */
#include "internal/concurrency/one_shot.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace tracker::concurrency {
namespace {

namespace asio = boost::asio;
using std::chrono::hours;
using std::chrono::milliseconds;

TEST(OneShot, WaitersResumeWhenItFiresAndLaterWaitsCompleteAtOnce) {
  asio::io_context io;
  OneShot signal;
  std::string woken;
  // The coroutines reach their captures through this lambda object, so it must outlive them.
  const auto wait = [&](char name) -> asio::awaitable<void> {
    co_await signal.Wait();
    woken += name;
  };
  asio::co_spawn(io, wait('a'), asio::detached);
  asio::co_spawn(io, wait('b'), asio::detached);
  // Takes both coroutines to their waits and returns without blocking on the pending timers.
  io.poll();
  EXPECT_EQ(woken, "");

  signal.Fire();
  signal.Fire();  // a second fire changes nothing
  io.run();
  EXPECT_EQ(woken, "ab");

  // The context stopped when it ran out of work and would run nothing more without this.
  io.restart();
  asio::co_spawn(io, wait('c'), asio::detached);
  io.run();
  EXPECT_EQ(woken, "abc");
  EXPECT_TRUE(signal.fired());
}

// One waiter's limit passes while another, with no limit of its own to speak
// of, goes on waiting and learns that the signal fired.
TEST(OneShot, EachWaitHasItsOwnLimit) {
  asio::io_context io;
  OneShot signal;
  std::optional<bool> short_wait;
  std::optional<bool> long_wait;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { short_wait = co_await signal.WaitFor(milliseconds(1)); },
      asio::detached);
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { long_wait = co_await signal.WaitFor(hours(1)); },
      asio::detached);
  while (!short_wait) io.run_one();
  EXPECT_FALSE(*short_wait);
  EXPECT_FALSE(long_wait);

  // Cancels the one-hour timer from inside the context, so run() returns at once instead of after
  // an hour.
  asio::post(io, [&] { signal.Fire(); });
  io.run();
  ASSERT_TRUE(long_wait);
  EXPECT_TRUE(*long_wait);
}

}  // namespace
}  // namespace tracker::concurrency
