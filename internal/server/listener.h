#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "internal/context/context.h"
#include "internal/error/error.h"
#include "internal/server/connection.h"
#include "internal/server/connection_threads.h"
#include "internal/server/router.h"

namespace tracker::server {

struct ListenerSettings {
  std::string host = "0.0.0.0";  // an IPv4 or IPv6 literal, the latter without brackets
  uint16_t port = 3000;          // 0 picks a free port
  bool reuse_port = false;       // SO_REUSEPORT: other processes may bind the same address
  ConnectionLimits limits;
  unsigned connection_threads = std::thread::hardware_concurrency();
};

// The HTTP listener: its address, its limits and its handler, the route
// table. It accepts on the background context and serves each connection in a
// coroutine of its own on one of its connection threads.
class Listener {
 public:
  Listener(Context ctx, std::unique_ptr<const Router> routes, ListenerSettings settings);

  // Opens the listening socket (address reuse on, port reuse as set, a long
  // backlog). Fails with texts such as "listen tcp 0.0.0.0:3000: bind: address
  // already in use".
  Result<void> Open();

  // The port the open socket is bound to.
  uint16_t port() const;

  // Starts the connection threads and accepting on the background context.
  // Accepting goes on until the socket fails for good or is closed; then the
  // connection threads stop and `stopped` is called with the reason. Passing
  // failures (a connection aborted, no file descriptors left) only pause
  // accepting.
  void Start(std::function<void(Error)> stopped);

  // Closes the listening socket, which stops accepting. Safe from any thread.
  void Close();

 private:
  boost::asio::awaitable<Error> Accept();
  Error AcceptFailure(const boost::system::error_code& error) const;
  std::string Address() const;

  Context ctx_;
  const std::unique_ptr<const Router> routes_;
  const ListenerSettings settings_;
  ConnectionThreads connection_threads_;     // stop before the routes go
  boost::asio::ip::tcp::acceptor acceptor_;  // on a strand, so that Close can come from anywhere
  bool closed_ = false;                      // touched on the acceptor's strand only
};

}  // namespace tracker::server
