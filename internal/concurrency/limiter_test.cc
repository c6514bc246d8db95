#include "internal/concurrency/limiter.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tracker::concurrency {
namespace {

namespace asio = boost::asio;

// Holders enter on two threads' contexts; the third waits until a place is
// given back, and waiters go through in arrival order.
TEST(Limiter, LetsThroughAsManyAsItHasPlacesInArrivalOrder) {
  auto limiter = std::make_shared<Limiter>(2);
  asio::io_context first;
  asio::io_context second;
  std::vector<std::optional<Limiter::Permit>> permits(4);
  std::string order;
  const auto enter = [&](int index) -> asio::awaitable<void> {
    permits[index] = co_await limiter->Acquire();
    order += std::to_string(index);
  };
  asio::co_spawn(first, enter(0), asio::detached);
  asio::co_spawn(second, enter(1), asio::detached);
  first.run();
  second.run();
  EXPECT_EQ(order, "01");

  first.restart();
  second.restart();
  asio::co_spawn(first, enter(2), asio::detached);
  asio::co_spawn(second, enter(3), asio::detached);
  first.poll();
  second.poll();
  EXPECT_EQ(order, "01");
  EXPECT_EQ(limiter->in_use(), 2u);

  permits[1].reset();  // a holder leaves: the first waiter enters
  first.restart();
  first.run();
  second.poll();
  EXPECT_EQ(order, "012");

  permits[0].reset();
  second.restart();
  second.run();
  EXPECT_EQ(order, "0123");
  EXPECT_EQ(limiter->in_use(), 2u);

  permits.clear();
  EXPECT_EQ(limiter->in_use(), 0u);
}

// A try takes a free place, is refused while none is free or while somebody
// waits, and a permit moved away gives its place back once.
TEST(Limiter, TryAcquireTakesOnlyAFreePlaceAndNeverOvertakesAWaiter) {
  auto limiter = std::make_shared<Limiter>(1);
  std::optional<Limiter::Permit> held = limiter->TryAcquire();
  ASSERT_TRUE(held);
  EXPECT_FALSE(limiter->TryAcquire());

  asio::io_context io;
  std::optional<Limiter::Permit> waited;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { waited = co_await limiter->Acquire(); }, asio::detached);
  io.poll();
  ASSERT_FALSE(waited);

  Limiter::Permit moved = std::move(*held);
  held.reset();  // the moved-from permit holds nothing
  EXPECT_FALSE(limiter->TryAcquire());
  { const Limiter::Permit given_back = std::move(moved); }
  EXPECT_FALSE(limiter->TryAcquire());  // the place went to the waiter
  io.restart();
  io.run();
  ASSERT_TRUE(waited);
  waited.reset();
  EXPECT_EQ(limiter->in_use(), 0u);
  EXPECT_TRUE(limiter->TryAcquire());
}

// A permit assigned over another gives the place it held back.
TEST(Limiter, APermitAssignedOverAnotherGivesItsPlaceBack) {
  auto limiter = std::make_shared<Limiter>(2);
  std::optional<Limiter::Permit> first = limiter->TryAcquire();
  std::optional<Limiter::Permit> second = limiter->TryAcquire();
  ASSERT_TRUE(first && second);
  *first = std::move(*second);
  EXPECT_EQ(limiter->in_use(), 1u);
  first.reset();
  second.reset();
  EXPECT_EQ(limiter->in_use(), 0u);
}

}  // namespace
}  // namespace tracker::concurrency
