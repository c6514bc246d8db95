#include "internal/server/handlers/issue/gate.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tracker::server::handlers::issue {
namespace {

namespace asio = boost::asio;

// Holders enter on two threads' contexts; the third waits until a place is
// given back, and waiters go through in arrival order.
TEST(Gate, LetsThroughAsManyAsItHasPlacesInArrivalOrder) {
  auto gate = std::make_shared<Gate>(2);
  asio::io_context first;
  asio::io_context second;
  std::vector<std::optional<Gate::Place>> places(4);
  std::string order;
  const auto enter = [&](int index) -> asio::awaitable<void> {
    places[index] = co_await gate->Enter();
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

  places[1].reset();  // a holder leaves: the first waiter enters
  first.restart();
  first.run();
  second.poll();
  EXPECT_EQ(order, "012");

  places[0].reset();
  second.restart();
  second.run();
  EXPECT_EQ(order, "0123");
}

}  // namespace
}  // namespace tracker::server::handlers::issue
