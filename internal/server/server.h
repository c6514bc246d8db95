#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/error/error.h"
#include "internal/server/listener.h"

namespace tracker::server {

// Everything that answers HTTP: the listener, with the background context run
// on every core.
class Server {
 public:
  Server(Context ctx, std::unique_ptr<Listener> http);

  // Opens the listener, starts its connection threads, and runs the background
  // context on one thread per core, the calling thread included. SIGTERM
  // drains the server: no more connections are accepted, answers in flight
  // are finished (for up to 10 seconds, see Listener::Drain), and Start
  // returns success. Otherwise it returns once the listener fails for good,
  // with that failure. SIGINT keeps its default action.
  Result<void> Start();

  // Closes the listening socket; Start then returns.
  void Stop();

 private:
  Context ctx_;
  std::unique_ptr<Listener> http_;
};

}  // namespace tracker::server
