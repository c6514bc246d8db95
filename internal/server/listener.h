#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "internal/context/context.h"
#include "internal/error/error.h"
#include "internal/http/http.h"
#include "internal/server/connection.h"
#include "internal/server/connection_threads.h"

namespace tracker::server {

struct ListenerSettings {
  std::string host = "0.0.0.0";  // an IPv4 or IPv6 literal, the latter without brackets
  uint16_t port = 3000;          // 0 picks a free port
  bool reuse_port = false;       // SO_REUSEPORT: other processes may bind the same address
  ConnectionLimits limits;
  unsigned connection_threads = std::thread::hardware_concurrency();
};

// The HTTP listener: its address, its limits and the service that answers its
// requests (the route table, with its decorators). It accepts on the background context and serves
// each connection in a coroutine of its own on one of its connection threads.
class Listener {
 public:
  Listener(Context ctx, http::Service service, ListenerSettings settings);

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

  // Takes the connections already waiting, closes the listening socket, and
  // begins the drain on every connection thread (see drain.h). Once every
  // connection has ended, or `limit` has passed, the connection threads stop
  // and `drained` is called; `stopped` is not. Safe from any thread; a second
  // call, or one after Close, does nothing.
  void Drain(std::chrono::steady_clock::duration limit, std::function<void()> drained);

 private:
  // How a round of accepting ended: `stop` is would_block when nobody waits.
  struct Accepted {
    bool any = false;
    boost::system::error_code stop;
  };

  boost::asio::awaitable<Error> Accept();
  Accepted AcceptWaiting();
  void ConnectionEnded();
  void FinishDrain();
  Error AcceptFailure(const boost::system::error_code& error) const;
  std::string Address() const;

  Context ctx_;
  const http::Service service_;  // used by reference: the connections end first
  const ListenerSettings settings_;
  std::atomic<bool> draining_ = false;             // read by the connection threads
  std::atomic<std::size_t> open_connections_ = 0;  // as above
  ConnectionThreads connection_threads_;           // stop before the above go
  boost::asio::ip::tcp::acceptor acceptor_;  // on a strand, so that Close can come from anywhere
  boost::asio::steady_timer drain_limit_;    // on the acceptor's strand
  bool closed_ = false;                      // these three on the acceptor's strand only
  bool drain_finished_ = false;
  std::function<void()> drained_;
};

}  // namespace tracker::server
