/*
 * Runs a Listener on loopback ports and checks what it puts on the wire: framing, keep-alive, size
 * limits, refusals, timeouts and errors from opening. The fixture fills a router, opens the
 * listener, starts it and then runs io_ on a second thread, while the test thread plays the
 * client. Most requests fall through to Echo, which turns the request into text that the tests
 * search, and other routes produce empty, large, streamed or endless answers. Events that a client
 * can't see, such as a failed write or the stop of the listener, come back through promises. The
 * tests of opening alone never run the io_context, and the idle test builds its own listener to
 * set short timeouts.
 */
#include "internal/server/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "internal/http/router.h"
#include "tests/support/support.h"

namespace tracker::server {
namespace {

using testing::HttpConnection;
using testing::HttpResponse;
using testing::RawHttp;

constexpr std::size_t kMiB = 1024 * 1024;

// Describes the request as the handler sees it.
boost::asio::awaitable<http::Response> Echo(const http::Request& request) {
  http::Response answer;
  answer.headers.set(boost::beast::http::field::content_type, "text/plain");
  // "(given)" keeps a bare "?" apart from no query at all. A body of 100 bytes or more is left out
  // and only its size shown, so that the tests that send 8 MiB get a short answer.
  answer.body = "method=" + std::string(request.method) + "\n" +
                "target=" + std::string(request.target) + "\n" +
                "path=" + std::string(request.path) + "\n" + "query=" + std::string(request.query) +
                (request.has_query ? " (given)" : "") + "\n" +
                "probe=" + std::string((*request.headers)["X-Probe"]) + "\n" +
                "body=" + (request.body.size() < 100 ? std::string(request.body) : "") + "\n" +
                "size=" + std::to_string(request.body.size()) + "\n";
  co_return answer;
}

// An answer with a body and a status that forbids one.
boost::asio::awaitable<http::Response> NoContent(const http::Request&) {
  http::Response answer;
  answer.status = 204;
  // Set on purpose: the test fails if these seven bytes reach the client.
  answer.body = "dropped";
  co_return answer;
}

// Two megabytes that live as long as the program, sent without a copy.
boost::asio::awaitable<http::Response> Large(const http::Request&) {
  // Static because the answer is sent after this coroutine has returned; a local string would be
  // gone by then.
  static const std::string kContent(2 * kMiB, 'x');
  http::Response answer;
  answer.static_body = kContent;
  answer.uses_static_body = true;
  co_return answer;
}

// A streamed answer: "head;" as the first chunk, then `chunks` chunks of 256 KiB
// of 's'; true (a whole body) when `whole`.
http::Response Streamed(int chunks, bool whole) {
  http::Response answer;
  answer.headers.set(boost::beast::http::field::content_type, "text/plain");
  answer.body = "head;";
  // The numbers are captured by value because Streamed returns before the producer runs. The
  // coroutine reads them from the closure, so the closure held in the answer must outlive the
  // coroutine.
  answer.producer = [chunks, whole](http::BodyWriter& writer) -> boost::asio::awaitable<bool> {
    const std::string chunk(256 * 1024, 's');
    for (int i = 0; i < chunks; ++i) {
      const bool sent = co_await writer.Write(chunk);
      // A failed write means that the client can't get the rest, so the producer gives up and
      // reports the body as incomplete.
      if (!sent) co_return false;
    }
    // With `whole` false all chunks have been sent and the producer still reports failure, which
    // gives the test a known number of bytes before the cut.
    co_return whole;
  };
  return answer;
}

// Serves a fresh listener for each test. The members are destroyed in reverse order, so the
// listener goes before the io_context it points to.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto routes = std::make_unique<http::Router>();
    // The fallback for paths and methods that no other route takes, which is why tests can use
    // targets such as /first or /upload without registering them.
    routes->Handle("/", Echo);
    routes->Handle("GET /empty", NoContent);
    routes->Handle("GET /large", Large);
    routes->Handle("GET /stream",
                   [](const http::Request&) -> boost::asio::awaitable<http::Response> {
                     co_return Streamed(6, true);
                   });
    routes->Handle("GET /stream-fails",
                   [](const http::Request&) -> boost::asio::awaitable<http::Response> {
                     co_return Streamed(6, false);
                   });
    // Writes until the writer reports the peer gone, then tells the test.
    routes->Handle(
        "GET /endless", [this](const http::Request&) -> boost::asio::awaitable<http::Response> {
          http::Response answer;
          // Bounds how long a client that reads nothing can hold a write up; without it the case
          // of the silent client would depend on the default.
          answer.stall_timeout = std::chrono::milliseconds(200);
          answer.producer = [this](http::BodyWriter& writer) -> boost::asio::awaitable<bool> {
            const std::string chunk(64 * 1024, 'e');
            for (;;) {
              const bool sent = co_await writer.Write(chunk);
              if (!sent) break;
            }
            // One more write after the failure, to learn whether the writer remembers that the
            // peer is gone. Its result, expected to be false, is what the test receives.
            const bool after = co_await writer.Write("late");
            // A promise takes one value, so each promise serves a single request to /endless.
            peer_gone_.set_value(after);
            co_return true;
          };
          co_return answer;
        });
    // The routes are moved into the service here, so they must all be registered before this
    // point.
    listener_.emplace(Context{&io_}, http::ServiceOf(std::move(routes)),
                      ListenerSettings{.host = "127.0.0.1", .port = 0, .connection_threads = 2});
    ASSERT_TRUE(listener_->Open());
    // Port 0 lets the system pick a free port, so the real number is known only after Open.
    port_ = listener_->port();
    // Start comes before the thread, since run() returns at once on a context that has no work.
    // The callback hands on only the message of the reason.
    listener_->Start([this](Error reason) { stopped_.set_value(reason.message); });
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // Stopping makes run() return even with connections still open. The join must follow before
    // the members go, because destroying a thread that is still joinable ends the program.
    io_.stop();
    thread_.join();
  }

  HttpResponse Send(std::string_view bytes) { return RawHttp(bytes, port_); }

  boost::asio::io_context io_;
  std::optional<Listener> listener_;
  int port_ = 0;
  std::promise<std::string> stopped_;
  std::promise<bool> peer_gone_;  // set with what a write after the loss gave
  std::thread thread_;
};

// Covers each part of the request that Echo prints, with the query kept undecoded. No Connection
// header is expected, since HTTP/1.1 keeps the connection by default.
TEST_F(ListenerTest, HandlerSeesTheRequestAsSent) {
  HttpResponse answer = Send(
      "POST /a/b?x=1&y HTTP/1.1\r\nHost: h\r\nX-Probe: seen\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.reason, "OK");
  EXPECT_EQ(answer.body,
            "method=POST\ntarget=/a/b?x=1&y\npath=/a/b\nquery=x=1&y (given)\nprobe=seen\n"
            "body=hello\nsize=5\n");
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
  EXPECT_TRUE(answer.Header("Date"));
  EXPECT_FALSE(answer.Header("Connection"));
}

TEST_F(ListenerTest, TargetsAreSplitIntoPathAndQuery) {
  struct Case {
    std::string target;
    std::string expected;  // the path and query lines of the echo
  };
  const Case cases[] = {
      {"/", "path=/\nquery=\n"},
      {"/p?", "path=/p\nquery= (given)\n"},
      {"http://example.com/a/b?q=1", "path=/a/b\nquery=q=1 (given)\n"},
      {"HTTPS://example.com", "path=/\nquery=\n"},
      {"http://example.com?q", "path=/\nquery=q (given)\n"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Send("GET " + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(answer.status, 200) << c.target;
    // The expected text ends in a newline after the query, so "query=\n" does not match a line
    // that goes on with " (given)".
    EXPECT_NE(answer.body.find(c.expected), std::string::npos) << c.target << "\n" << answer.body;
  }
}

// Two requests on one connection show that it stays open, and the third asks for the close, which
// must be both announced in the header and carried out.
TEST_F(ListenerTest, KeepsTheConnectionForTheNextRequest) {
  HttpConnection connection(port_);
  for (std::string path : {"/first", "/second"}) {
    connection.Send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    HttpResponse answer = connection.Read();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("path=" + path + "\n"), std::string::npos);
    EXPECT_FALSE(answer.closed);
  }
  connection.Send("GET /last HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  HttpResponse last = connection.Read();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.Header("Connection"), "close");
  EXPECT_TRUE(connection.PeerClosed());
}

TEST_F(ListenerTest, AnswersPipelinedRequestsInOrder) {
  HttpConnection connection(port_);
  // Both requests go out in one send, so bytes of the second may be read along with the first
  // body. The server must stop that body after its three bytes and keep the rest for the next
  // request.
  connection.Send(
      "POST /one HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
      "GET /two HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse one = connection.Read();
  HttpResponse two = connection.Read();
  EXPECT_NE(one.body.find("path=/one\n"), std::string::npos);
  EXPECT_NE(one.body.find("body=abc\n"), std::string::npos);
  EXPECT_NE(two.body.find("path=/two\n"), std::string::npos);
}

TEST_F(ListenerTest, HttpOneZeroKeepsAliveOnlyWhenAsked) {
  HttpConnection kept(port_);
  // The second round is the proof: it works only if the connection outlived the first answer.
  // HTTP/1.0 closes by default, so keeping it has to be stated in the answer as well.
  for (int i = 0; i < 2; ++i) {
    kept.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    HttpResponse answer = kept.Read();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Connection"), "keep-alive");
  }
  HttpConnection once(port_);
  once.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(once.Read().status, 200);
  EXPECT_TRUE(once.PeerClosed());
}

// The GET route also serves HEAD; if the request fell through to Echo, the length would not be 2
// MiB.
TEST_F(ListenerTest, HeadSendsTheLengthOfTheBodyItLeavesOut) {
  HttpConnection connection(port_);
  connection.Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse get = connection.Read();
  ASSERT_EQ(get.body.size(), 2 * kMiB);
  connection.Send("HEAD /large HTTP/1.1\r\nHost: h\r\n\r\n");
  // The reader has to be told that this answers a HEAD, as the length alone would make it wait for
  // 2 MiB that never come.
  HttpResponse head = connection.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(2 * kMiB));
  // Nothing of the body follows: the next answer comes next on the wire.
  connection.Send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse after = connection.Read();
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("path=/after\n"), std::string::npos);
}

TEST_F(ListenerTest, NoContentAnswersCarryNoBody) {
  HttpConnection connection(port_);
  // The second request is there to expose stray bytes: a body sent after the 204 would stand where
  // the next status line is expected.
  connection.Send("GET /empty HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse empty = connection.Read();
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.reason, "No Content");
  EXPECT_FALSE(empty.Header("Content-Length"));
  HttpResponse next = connection.Read();
  EXPECT_EQ(next.status, 200);
  EXPECT_NE(next.body.find("path=/next\n"), std::string::npos);
}

TEST_F(ListenerTest, StreamsAnAnswerInChunks) {
  HttpConnection connection(port_);
  connection.Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse answer = connection.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(answer.Header("Content-Length"));
  EXPECT_TRUE(answer.Header("Date"));
  EXPECT_FALSE(answer.cut);
  // The body set on the answer comes first and the producer's chunks follow: 5 + 6 * 262144 =
  // 1572869 bytes.
  EXPECT_EQ(answer.body, "head;" + std::string(6 * 256 * 1024, 's'));
  // HEAD gets the same header and no body; the connection goes on.
  connection.Send("HEAD /stream HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse head = connection.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Transfer-Encoding"), "chunked");
  HttpResponse after = connection.Read();
  EXPECT_NE(after.body.find("path=/after\n"), std::string::npos);
  EXPECT_FALSE(after.closed);
}

// The status line has left before the producer fails, so the client still sees 200. Only the
// missing final chunk and the close tell it that the body is incomplete.
TEST_F(ListenerTest, AFailedStreamEndsWithoutTheFinalChunk) {
  HttpConnection connection(port_);
  connection.Send("GET /stream-fails HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse answer = connection.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.cut);
  EXPECT_EQ(answer.body.size(), 5 + 6 * 256 * 1024);
  EXPECT_TRUE(connection.PeerClosed());
}

// HTTP/1.0 has no chunked encoding, so the close is what marks the end of a body of unknown
// length. That overrides the keep-alive the client asked for.
TEST_F(ListenerTest, StreamsToHttpOneZeroUntilTheClose) {
  HttpConnection connection(port_);
  connection.Send("GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  HttpResponse answer = connection.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.Header("Transfer-Encoding"));
  EXPECT_EQ(answer.Header("Connection"), "close");
  EXPECT_EQ(answer.body, "head;" + std::string(6 * 256 * 1024, 's'));
  EXPECT_TRUE(answer.closed);
}

// A client that closes, and one that stops reading, are both reported to the
// producer by a failed write, and every write after that fails too.
TEST_F(ListenerTest, TheWriterReportsAPeerThatIsGone) {
  for (const bool closes : {true, false}) {
    // A new promise for each round, since a promise can be set once and give out one future. It
    // must be in place before the request that makes the handler use it.
    peer_gone_ = std::promise<bool>();
    std::future<bool> gone = peer_gone_.get_future();
    {
      HttpConnection connection(port_);
      connection.Send("GET /endless HTTP/1.1\r\nHost: h\r\n\r\n");
      // Otherwise the client stays connected and reads nothing.
      if (!closes) {
        // Waits inside the block, while the connection is still alive, so that the failure comes
        // from the stall timeout and not from a close. In the other case the block ends at once
        // and its end closes the connection.
        ASSERT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      }
    }
    // Ends the wait for the closing client; for the silent one the future is already ready, and
    // waiting does not use it up.
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(gone.get()) << (closes ? "closed" : "not reading");
  }
}

TEST_F(ListenerTest, SendsContinueBeforeReadingTheBody) {
  HttpConnection connection(port_);
  // Only the header goes out. The client holds the body back until it has read the 100, so a
  // server that waited for the body first would leave both sides waiting.
  connection.Send(
      "POST /upload HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  HttpResponse go_ahead = connection.Read();
  EXPECT_EQ(go_ahead.status, 100);
  connection.Send("data");
  HttpResponse answer = connection.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("body=data\n"), std::string::npos);
}

std::string WithHeader(std::size_t value_size) {
  return "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(value_size, 'a') + "\r\n\r\n";
}

// Builds a header that is large through many small fields. A line takes 22 bytes plus the digits
// of its number when the value has 16, so field 0 takes 23 and field 10000 takes 27.
std::string WithFields(std::size_t count, std::size_t value_size) {
  std::string request = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    request += "X-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
  }
  return request + "\r\n";
}

std::string WithBody(std::size_t size) {
  return "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
         std::string(size, 'b');
}

// Sends the body as one chunk with its size in hex, so 8 MiB is announced as "800000". Nothing
// states the total ahead, so the server has to count while it reads.
std::string WithChunk(std::size_t size) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%zx", size);
  return "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(hex) +
         "\r\n" + std::string(size, 'c') + "\r\n0\r\n\r\n";
}

TEST_F(ListenerTest, LimitsHeaderAndBody) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // checked for refusals only
  };
  // The header limit is tried from both sides: 32768 fields make 873644 bytes and pass, 65536
  // fields make 1758380 and are refused. The field value has a limit of its own, as 65534 bytes
  // are refused in a header far smaller than the one that passes. The body limit is exactly 8 MiB,
  // and chunk framing does not count towards it.
  const Case cases[] = {
      {"header within the limit", WithFields(kMiB / 32, 16), 200, ""},
      {"header over the limit", WithFields(kMiB / 16, 16), 431,
       "431 Request Header Fields Too Large\n"},
      {"long target", "GET /" + std::string(kMiB - 1024, 't') + " HTTP/1.1\r\n\r\n", 200, ""},
      {"longest field value", WithHeader(65533), 200, ""},
      {"field value too long to keep", WithHeader(65534), 431,
       "431 Request Header Fields Too Large\n"},
      {"body at the limit", WithBody(8 * kMiB), 200, ""},
      {"body over the limit", WithBody(8 * kMiB + 1), 413, "413 Payload Too Large\n"},
      {"chunked body at the limit", WithChunk(8 * kMiB), 200, ""},
      {"chunked body over the limit", WithChunk(8 * kMiB + 1), 413, "413 Payload Too Large\n"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Send(c.request);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Accepted requests get the echo, which differs from case to case, so only the fixed text of
    // refusals is compared.
    if (c.status == 200) continue;
    EXPECT_EQ(answer.body, c.body) << c.name;
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(answer.Header("Connection"), "close") << c.name;
  }
}

TEST_F(ListenerTest, RefusesMalformedRequestsAndCloses) {
  // Bad syntax, an unsupported version or target, and bodies whose end is unclear: two different
  // lengths, a length together with a transfer coding in either order, a coding other than
  // chunked, and a chunk size that is not hex.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/2.0\r\nHost: h\r\n\r\n",
      "GET * HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET ftp://example.com/ HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
      "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
  };
  for (const std::string& request : cases) {
    // Each case needs its own connection because a refusal closes the one it came on.
    HttpConnection connection(port_);
    connection.Send(request);
    HttpResponse answer = connection.Read();
    EXPECT_EQ(answer.status, 400) << request;
    EXPECT_EQ(answer.reason, "Bad Request") << request;
    EXPECT_EQ(answer.body, "400 Bad Request\n") << request;
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << request;
    EXPECT_EQ(answer.Header("Connection"), "close") << request;
    EXPECT_TRUE(connection.PeerClosed()) << request;
  }
}

// Open binds the address itself, so the conflict shows up in its result without the io_context
// ever running. The first listener has to stay alive, as it is what holds the port.
TEST(ListenerOpen, ReportsAnAddressInUse) {
  boost::asio::io_context io;
  Listener first(Context{&io}, http::ServiceOf(std::make_unique<http::Router>()),
                 {.host = "127.0.0.1", .port = 0});
  ASSERT_TRUE(first.Open());
  const uint16_t port = first.port();
  Listener second(Context{&io}, http::ServiceOf(std::make_unique<http::Router>()),
                  {.host = "127.0.0.1", .port = port});
  Result<void> opened = second.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message,
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
}

// Port reuse lets listeners that all ask for it share an address; one that
// does not ask is refused, and an IPv6 address is named in brackets.
TEST(ListenerOpen, PortReuseSharesTheAddressWithItsLike) {
  boost::asio::io_context io;
  for (std::string host : {"127.0.0.1", "::1"}) {
    // Returns the listener by pointer so that all three can exist side by side until the end of
    // the round; the sharing is only tested while the earlier ones hold the port.
    auto listener = [&](uint16_t port, bool reuse_port) {
      return std::make_unique<Listener>(
          Context{&io}, http::ServiceOf(std::make_unique<http::Router>()),
          ListenerSettings{.host = host, .port = port, .reuse_port = reuse_port});
    };
    // The first one has to ask for reuse too, although the port is still free: sharing depends on
    // every holder of the address having asked.
    auto first = listener(0, true);
    if (Result<void> opened = first->Open(); !opened) {
      ASSERT_EQ(host, "::1") << opened.error().message;
      continue;  // no IPv6 on this machine
    }
    auto second = listener(first->port(), true);
    EXPECT_TRUE(second->Open()) << host;
    auto third = listener(first->port(), false);
    Result<void> opened = third->Open();
    ASSERT_FALSE(opened) << host;
    const std::string shown = host == "::1" ? "[::1]" : host;
    EXPECT_EQ(opened.error().message, "listen tcp " + shown + ":" + std::to_string(first->port()) +
                                          ": bind: address already in use");
  }
}

TEST_F(ListenerTest, CloseStopsAccepting) {
  listener_->Close();
  // Taking the future after Close is fine, because the promise keeps a value that was set before.
  std::future<std::string> reason = stopped_.get_future();
  ASSERT_EQ(reason.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reason.get(), "http: Server closed");
  EXPECT_TRUE(testing::PortIsFree(port_));
}

// A client connected to 127.0.0.1:port with a small receive buffer, so that a
// large answer waits in the server's send queue until the client reads it.
class SlowReader {
 public:
  explicit SlowReader(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int buffer = 4096;
    // Set before connect, since the receive window is negotiated during the handshake.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const timeval bound{.tv_sec = 30, .tv_usec = 0};  // a hung server fails the test
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SlowReader() { close(fd_); }

  bool connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    // One call has to take all the bytes, which suits the short requests sent here; a partial send
    // counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an error where
    // SIGPIPE would end the test program.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Up to `count` more bytes; fewer at the end of the stream.
  std::string Read(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = recv(fd_, bytes.data() + got, count - got, 0);
      // 0 is the end of the stream and -1 an error or the 30 second bound. Both stop the loop, and
      // the caller sees a string shorter than asked for.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(ListenerIdle, ClientStillTakingAnAnswerKeepsItsConnection) {
  // The answer leaves the server at once into its send queue; the client takes
  // it in pieces, one each time a fresh connection that sends nothing has been
  // cut by the read timeout, and so for longer than the idle timeout. Its next
  // request is still answered, and the connection closes once idle.
  constexpr std::size_t kAnswer = 256 * 1024;
  // 256 KiB in pieces of 16 KiB makes 16 pauses of at least 200 ms, about 3.2 s in all against an
  // idle timeout of 2 s.
  constexpr std::size_t kPiece = 16 * 1024;
  static const std::string kContent(kAnswer, 'p');
  auto routes = std::make_unique<http::Router>();
  routes->Handle("GET /part", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
    http::Response answer;
    answer.static_body = kContent;
    answer.uses_static_body = true;
    co_return answer;
  });
  boost::asio::io_context io;
  ConnectionLimits limits{.read_timeout = std::chrono::milliseconds(200),
                          .idle_timeout = std::chrono::seconds(2)};
  Listener listener(
      Context{&io}, http::ServiceOf(std::move(routes)),
      ListenerSettings{.host = "127.0.0.1", .port = 0, .limits = limits, .connection_threads = 2});
  ASSERT_TRUE(listener.Open());
  listener.Start([](Error) {});
  std::thread thread([&io] { io.run(); });

  SlowReader client(listener.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET /part HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The header is read byte by byte up to its blank line, so that no byte of the body is taken
  // before the paced reading starts.
  std::string first;
  while (first.find("\r\n\r\n") == std::string::npos) first += client.Read(1);
  const std::size_t header = first.size();
  int pauses = 0;
  while (first.size() - header < kAnswer) {
    // Serves as the clock: the server closes this silent connection after its read timeout, so
    // waiting for the close takes about 200 ms. It also shows that the listener still accepts
    // while the slow answer is pending.
    testing::HttpConnection pacer(listener.port());
    EXPECT_TRUE(pacer.PeerClosed());
    ++pauses;
    // Never asks for more than the answer still holds; a read past its end would block until the
    // connection closes or the receive bound runs out.
    const std::string piece = client.Read(std::min(kPiece, kAnswer - (first.size() - header)));
    // An empty piece means that the connection ended early. Leaving the loop lets the size check
    // below report it.
    if (piece.empty()) break;
    first += piece;
  }
  EXPECT_EQ(first.size() - header, kAnswer);
  EXPECT_GE(pauses, 10);  // at least ten read timeouts: longer than the idle timeout

  ASSERT_TRUE(client.Send("GET /part HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Both answers have the same length, as the content is the same and the Date header has a fixed
  // width, so the size of the first header serves for the second.
  const std::string second = client.Read(header + kAnswer);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(second.size(), header + kAnswer);
  // Now that the client has taken everything, the idle timeout applies. This read waits for it,
  // well within the 30 second bound of the socket.
  EXPECT_EQ(client.Read(1), "");  // closed once idle

  io.stop();
  thread.join();
}

}  // namespace
}  // namespace tracker::server
