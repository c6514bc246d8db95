// The listener's drain: what SIGTERM sets off in the service.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "internal/http/drain.h"
#include "internal/http/router.h"
#include "internal/server/listener.h"
#include "tests/support/support.h"

namespace tracker::server {
namespace {

using testing::Eventually;
using testing::HttpConnection;
using testing::HttpResponse;
using namespace std::chrono_literals;

http::Response Text(std::string body) {
  http::Response answer;
  answer.body = std::move(body);
  return answer;
}

// A handler that answers only once the test opens the gate.
struct Gate {
  std::atomic<int> entered = 0;
  std::atomic<bool> open = false;
};

class DrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto routes = std::make_unique<http::Router>();
    routes->Handle("GET /", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
      co_return Text("quick");
    });
    routes->Handle("GET /held",
                   [this](const http::Request&) -> boost::asio::awaitable<http::Response> {
                     ++gate_.entered;
                     boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
                     while (!gate_.open) {
                       pause.expires_after(1ms);
                       co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                     }
                     co_return Text("held");
                   });
    // Holds its whole thread until the gate opens.
    routes->Handle("GET /block",
                   [this](const http::Request&) -> boost::asio::awaitable<http::Response> {
                     ++blocking_;
                     while (!gate_.open) std::this_thread::sleep_for(1ms);
                     co_return Text("blocked");
                   });
    // A long-lived answer: it ends when the drain begins.
    routes->Handle("GET /stream",
                   [this](const http::Request& request) -> boost::asio::awaitable<http::Response> {
                     ++streams_;
                     co_await request.drain->Wait();
                     co_return Text(request.drain->draining() ? "final words" : "woken early");
                   });
    listener_.emplace(Context{&io_}, http::ServiceOf(std::move(routes)),
                      ListenerSettings{.host = "127.0.0.1", .port = 0, .connection_threads = 2});
    ASSERT_TRUE(listener_->Open());
    port_ = listener_->port();
    listener_->Start([](Error) {});
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    gate_.open = true;
    io_.stop();
    thread_.join();
  }

  // Begins the drain; the future is ready once it has finished.
  std::future<void> BeginDrain(std::chrono::steady_clock::duration limit = 10s) {
    listener_->Drain(limit, [this] { drained_.set_value(); });
    return drained_.get_future();
  }

  boost::asio::io_context io_;
  std::optional<Listener> listener_;
  int port_ = 0;
  Gate gate_;
  std::atomic<int> streams_ = 0;
  std::atomic<int> blocking_ = 0;
  std::promise<void> drained_;
  std::thread thread_;
};

// Idle kept-alive connections close at once, an answer in flight is finished
// with "Connection: close", and the drain ends with the last connection.
TEST_F(DrainTest, FinishesWhatIsInFlightAndClosesWhatIsIdle) {
  HttpConnection idle(port_);
  idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(idle.Read().body, "quick");
  HttpConnection busy(port_);
  busy.Send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return gate_.entered == 1; }));

  std::future<void> drained = BeginDrain();
  EXPECT_TRUE(idle.PeerClosed());
  EXPECT_TRUE(testing::PortIsFree(port_)) << "still accepting";
  EXPECT_EQ(drained.wait_for(0s), std::future_status::timeout);

  gate_.open = true;
  HttpResponse answer = busy.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "held");
  EXPECT_EQ(answer.Header("Connection"), "close");
  EXPECT_TRUE(busy.PeerClosed());
  EXPECT_EQ(drained.wait_for(10s), std::future_status::ready);
}

// A request that has reached an idle connection when the drain begins is
// answered, even when its thread has not read it yet.
TEST_F(DrainTest, RequestsThatHaveArrivedAreAnswered) {
  // Connections take the two threads in turn: the first and the third share one.
  HttpConnection idle(port_);
  idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(idle.Read().body, "quick");
  std::optional<HttpConnection> other_thread(port_);
  HttpConnection blocker(port_);
  blocker.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return blocking_ == 1; }));
  other_thread.reset();  // a connection without a request would hold the drain up

  idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::future<void> drained = BeginDrain();
  ASSERT_TRUE(Eventually([&] { return testing::PortIsFree(port_); }));
  gate_.open = true;  // the thread runs again, with the drain begun
  HttpResponse answer = idle.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "quick");
  EXPECT_TRUE(idle.PeerClosed());
  // Its handler ended before its thread learnt of the drain: the answer keeps
  // the connection, which closes right after.
  EXPECT_EQ(blocker.Read().body, "blocked");
  EXPECT_TRUE(blocker.PeerClosed());
  EXPECT_EQ(drained.wait_for(10s), std::future_status::ready);
}

TEST_F(DrainTest, LongLivedAnswersLearnOfIt) {
  HttpConnection stream(port_);
  stream.Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return streams_ == 1; }));
  std::future<void> drained = BeginDrain();
  HttpResponse answer = stream.Read();
  EXPECT_EQ(answer.body, "final words");
  EXPECT_EQ(answer.Header("Connection"), "close");
  EXPECT_EQ(drained.wait_for(10s), std::future_status::ready);
}

TEST_F(DrainTest, EndsAtOnceWithoutConnections) {
  EXPECT_EQ(BeginDrain().wait_for(10s), std::future_status::ready);
}

// An answer that does not come in time does not hold the drain up.
TEST_F(DrainTest, EndsWhenTimeIsUp) {
  HttpConnection busy(port_);
  busy.Send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return gate_.entered == 1; }));
  EXPECT_EQ(BeginDrain(50ms).wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tracker::server
