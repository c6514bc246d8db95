#include "internal/http/json_gzip.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/field.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/gunzip.h"

namespace tracker::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

using tracker::testing::Gunzipped;

// Keeps what a streamed answer's producer writes.
class Collector final : public BodyWriter {
 public:
  asio::awaitable<bool> Write(std::string_view bytes) override {
    written += bytes;
    co_return true;
  }
  std::string written;
};

struct Answer {
  Response response;
  std::string streamed;  // what the producer wrote, when there is one
};

// Serves one request through the decorator around a service that answers
// `body` with `type`, in one piece or with half of it from a producer.
Answer Serve(std::string body, std::string type, std::string_view accept, bool streamed) {
  // Captures by reference, which holds because Serve's parameters live until both runs of the loop
  // are over.
  const Service inner = [&](Request&) -> asio::awaitable<Response> {
    Response answer;
    answer.headers.set(beast::http::field::content_type, type);
    if (!streamed) {
      answer.body = body;
      co_return answer;
    }
    answer.body = body.substr(0, body.size() / 2);
    // The closure owns the second half and Write gets a view of it, so the producer must outlive
    // the write.
    answer.producer = [rest = body.substr(body.size() / 2)](BodyWriter& out) {
      return out.Write(rest);
    };
    co_return answer;
  };
  beast::http::fields headers;
  // An empty accept leaves the header out altogether, rather than sending an empty one.
  if (!accept.empty()) headers.set(beast::http::field::accept_encoding, accept);
  Request request{.method = "GET", .path = "/", .headers = &headers};
  const Service gzipped = GzipLargeJson(inner);
  asio::io_context io;
  auto served = asio::co_spawn(io, gzipped(request), asio::use_future);
  io.run();
  Answer answer{served.get(), ""};
  if (answer.response.producer) {
    Collector collector;
    auto produced = asio::co_spawn(io, answer.response.producer(collector), asio::use_future);
    // The first run ended for lack of work and left the loop stopped; without the restart the
    // second run would return at once and produced.get() would wait forever.
    io.restart();
    io.run();
    EXPECT_TRUE(produced.get());
    answer.streamed = std::move(collector.written);
  }
  return answer;
}

TEST(GzipLargeJson, CompressesJsonOver64KiBForClientsThatTakeGzip) {
  // 65537 bytes is the smallest body over the limit; 65536 stays plain because the comparison is
  // strict. The text is no JSON, but the decorator looks only at Content-Type.
  const std::string over(64 * 1024 + 1, 'x');
  const std::string at(64 * 1024, 'x');
  struct Case {
    std::string name;
    const std::string& body;
    std::string type;
    std::string accept;
    bool streamed;
    bool compressed;
  };
  const Case cases[] = {
      {"over the limit", over, "application/json", "gzip, br", false, true},
      {"at the limit", at, "application/json", "gzip", false, false},
      {"streamed, however short", at, "application/json", "gzip", true, true},
      {"not taken", over, "application/json", "br, gzip;q=0", false, false},
      {"no Accept-Encoding", over, "application/json", "", false, false},
      {"not JSON", over, "text/plain; charset=utf-8", "gzip", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = Serve(c.body, c.type, c.accept, c.streamed);
    const Response& response = answer.response;
    EXPECT_EQ(response.headers.count(beast::http::field::content_encoding) > 0, c.compressed);
    if (!c.compressed) {
      EXPECT_EQ(std::string(response.Body()) + answer.streamed, c.body);
      continue;
    }
    EXPECT_EQ(response.headers[beast::http::field::content_encoding], "gzip");
    EXPECT_EQ(response.headers[beast::http::field::vary], "Accept-Encoding");
    EXPECT_EQ(Gunzipped(std::string(response.Body()) + answer.streamed), c.body);
  }
}

}  // namespace
}  // namespace tracker::http
