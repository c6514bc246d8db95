#pragma once

#include <memory>

#include "internal/config/config.h"
#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/events/hub.h"
#include "internal/log/log.h"
#include "internal/metrics/metrics.h"
#include "internal/server/listener.h"

namespace tracker::server {

// Everything that answers HTTP: the listener with its route table.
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

// The server on the settings' address with the complete route table: the
// static asset handler as the catch-all, the health and metrics routes, then
// each endpoint group around its repository over the pool, and the event
// stream fed by `events`. Every answer counts in the registry, which /metrics
// writes out. With `auth.Required` the API is behind sign-in.
Server NewServer(Context ctx, std::shared_ptr<database::Client> pool,
                 std::shared_ptr<events::Hub> events, log::Logger& logger,
                 ListenerSettings settings, metrics::Registry& registry,
                 const config::Auth& auth = {});

}  // namespace tracker::server
