#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <forward_list>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracker::http {

class Drain;

// What a handler sees of a request. Views point into the connection's buffers
// and stay valid until the handler's answer is written.
struct Request {
  std::string_view method;  // as sent, e.g. "GET"
  std::string_view target;  // path and query as sent
  std::string_view path;    // the target up to "?"
  std::string_view query;   // after "?", without it; empty when there is none
  bool has_query = false;   // a target ending in "?" has an empty query
  const boost::beast::http::fields* headers = nullptr;
  std::string_view body;
  std::string_view client_address;  // the peer's IP address as text, e.g. "127.0.0.1"

  // The matched route's pattern as registered, e.g. "GET /api/issues/{id}";
  // filled by the router.
  std::string_view pattern;
  // Path values of the matched route, e.g. {"id", "42"}; filled by the router.
  std::vector<std::pair<std::string_view, std::string_view>> path_values;
  // The texts of path values whose segment carried "%XX" escapes, decoded.
  std::forward_list<std::string> decoded_path_values;
  // The drain of the connection's thread (see drain.h); null outside a listener.
  Drain* drain = nullptr;

  std::string_view PathValue(std::string_view name) const {
    for (const auto& [key, value] : path_values) {
      if (key == name) return value;
    }
    return {};
  }
};

// The sending side of a streamed answer, handed to its producer.
class BodyWriter {
 public:
  // Sends the bytes as one chunk (nothing when empty) and completes once the
  // socket took them. False once the peer is gone: it closed or reset the
  // connection, or took nothing for the answer's stall time. After a false
  // every later write is false too, and the producer should stop.
  virtual boost::asio::awaitable<bool> Write(std::string_view bytes) = 0;

 protected:
  ~BodyWriter() = default;
};

// Writes the rest of a streamed answer's body through the writer, awaiting
// each write. True when the body is whole: the connection sends the final
// chunk and serves the next request. False when producing failed: the
// connection ends without the final chunk, so that the client sees a broken
// answer and never a short one that looks whole. The producer runs on the
// connection's coroutine after the handler returned; it owns what it needs.
using BodyProducer = std::function<boost::asio::awaitable<bool>(BodyWriter&)>;

// An answer. The body is either owned or a view of bytes that outlive the
// answer (the embedded files). For HEAD the connection sends the headers,
// Content-Length included, and no body.
//
// With a producer the answer is streamed: the headers go out with
// Transfer-Encoding: chunked and no Content-Length, then the body (when not
// empty) as the first chunk, then the producer's chunks. Each chunk must be
// taken by the client within the stall time (the connection's write timeout
// when zero); between chunks no timeout runs, so a stream may stay open for as
// long as its producer likes. HEAD gets the headers and the producer never
// runs. An HTTP/1.0 client gets the bytes unframed and the connection closes
// after them.
struct Response {
  unsigned status = 200;
  boost::beast::http::fields headers;
  std::string body;
  std::string_view static_body;
  bool uses_static_body = false;
  BodyProducer producer;
  std::chrono::steady_clock::duration stall_timeout{};

  std::string_view Body() const { return uses_static_body ? static_body : std::string_view(body); }
};

// A route's answer to a request. Handlers are coroutines of their own rather
// than coroutine lambdas: a plain lambda passes what it captured (a context, a
// repository) to a coroutine function, whose frame then owns it whatever
// happens to the handler object; a coroutine lambda's frame would only refer to
// the captures.
using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;

// What answers every request of a listener: the router (see ServiceOf), or a
// decorator around it (see GzipLargeJson). Unlike a handler it may change the
// request: the router fills in the path values.
using Service = std::function<boost::asio::awaitable<Response>(Request&)>;

// Stands before a handler. `passes` lets a request through at once, without a
// coroutine; any other request waits for `check`, whose answer refuses it
// (nothing lets it through).
struct Guard {
  std::function<bool(const Request&)> passes;
  std::function<boost::asio::awaitable<std::optional<Response>>(const Request&)> check;
};

}  // namespace tracker::http
