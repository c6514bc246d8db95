#include "internal/server/handlers/health/health.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/http/drain.h"

namespace tracker::server::handlers::health {
namespace {

// Once the server drains, a load balancer is told to send no more: readiness
// fails without asking the database.
TEST(ReadyzTest, NotReadyWhileDraining) {
  boost::asio::io_context io;
  http::Drain drain;
  drain.Begin();
  http::Request request{.method = "GET", .path = "/readyz", .drain = &drain};
  const http::Handler readyz = Readyz(Context{&io}, nullptr, std::chrono::seconds(1));
  auto answer = boost::asio::co_spawn(io, readyz(request), boost::asio::use_future);
  io.run();
  const http::Response response = answer.get();
  EXPECT_EQ(response.status, 503u);
  EXPECT_EQ(response.body, "draining");
}

}  // namespace
}  // namespace tracker::server::handlers::health
