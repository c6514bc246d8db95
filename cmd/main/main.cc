#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "cmd/main/compose.h"
#include "cmd/main/startup.h"
#include "internal/config/config.h"
#include "internal/config/connection_string.h"
#include "internal/config/listen.h"
#include "internal/context/context.h"
#include "internal/database/pool.h"
#include "internal/events/listen.h"
#include "internal/log/log.h"
#include "internal/metrics/metrics.h"
#include "internal/server/server.h"

// The service: no arguments, configuration from ./config/config.yaml and the
// environment. It runs until the listener fails or a signal ends it; SIGTERM
// lets the requests in flight finish first and ends it with status 0.
int main() {
  using namespace tracker;
  metrics::Registry registry;  // first, for the process's start time

  config::Config config = config::MustLoad("./config/config.yaml");
  // MustLoad has checked the listener's settings.
  const config::Listening listening = *config::ListeningOf(config.Server);
  log::PlainLine(startup::Echo(config));

  log::Logger logger;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  boost::asio::io_context io(threads);
  Context background{&io};

  const std::string connection_string = config::ConnectionString(config.Database);
  std::shared_ptr<database::Pool> pool = database::NewClient(background, connection_string, logger);
  server::Server server = startup::NewServer(
      background, pool, events::ListenForEvents(background, connection_string, logger), logger,
      {.host = listening.host, .port = listening.port, .reuse_port = listening.reuse_port},
      registry, config);
  Result<void> served = server.Start();
  // Nothing is torn down: the pool and its connections end with the process.
  if (served) std::_Exit(0);  // drained after SIGTERM
  logger.Error("Error starting http server", served.error().message);
  std::_Exit(1);
}
