#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>

#include "internal/http/drain.h"
#include "internal/http/http.h"

namespace tracker::server {

// Limits and timeouts of one HTTP/1.1 connection.
struct ConnectionLimits {
  // The whole request, header and body, must arrive within this time.
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(10);
  // The answer must be written within this time after the end of the header.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(10);
  // A kept-alive connection waits this long for the next request, from when
  // the client last took a part of the answer before.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(10);
  uint64_t header_limit = 1024 * 1024;    // larger headers are answered 431
  uint64_t body_limit = 8 * 1024 * 1024;  // larger bodies are answered 413
};

// Serves requests on the socket with `service`, one after another, until the client or a
// limit ends the connection. Once `drain` begins, each answer says
// "Connection: close" and ends the connection, and an idle kept-alive
// connection closes at once. The socket's executor must be the drain's
// thread, which runs one thing at a time.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket,
                                             const http::Service& service, ConnectionLimits limits,
                                             http::Drain& drain);

}  // namespace tracker::server
