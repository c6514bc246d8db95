#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/log/log.h"
#include "internal/server/listener.h"

namespace tracker::server {

// Everything that answers HTTP: the listener with its route table.
class Server {
 public:
  Server(Context ctx, std::unique_ptr<Listener> http);

  // Opens the listener, starts its connection threads, and runs the background
  // context on one thread per core, the calling thread included, until the
  // listener fails for good; returns that failure. It never returns without one.
  Error Start();

  // Closes the listening socket; Start then returns.
  void Stop();

 private:
  Context ctx_;
  std::unique_ptr<Listener> http_;
};

// The server on the settings' address with the complete route table: the
// static asset handler as the catch-all, then each endpoint group around its
// repository over the pool.
Server NewServer(Context ctx, std::shared_ptr<database::Client> pool, log::Logger& logger,
                 ListenerSettings settings);

}  // namespace tracker::server
