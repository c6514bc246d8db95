#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "cmd/main/startup.h"
#include "internal/config/config.h"
#include "internal/config/listen.h"
#include "internal/context/context.h"
#include "internal/database/pool.h"
#include "internal/events/listen.h"
#include "internal/log/log.h"
#include "internal/metrics/metrics.h"
#include "internal/server/server.h"

namespace {

// The pool's counters, each read when the metrics are written.
void AddPoolGauges(tracker::metrics::Registry& registry,
                   const std::shared_ptr<tracker::database::Pool>& pool) {
  using Stats = tracker::database::PoolStats;
  const struct {
    const char* name;
    const char* help;
    std::size_t Stats::*field;
  } gauges[] = {
      {"tracker_db_connections_open", "Database connections open or being opened.", &Stats::open},
      {"tracker_db_connections_idle", "Database connections open with nothing in flight.",
       &Stats::idle},
      {"tracker_db_connections_leased", "Database connections held by a transaction.",
       &Stats::leased},
      {"tracker_db_connections_slow", "Shared database connections busy with a long statement.",
       &Stats::slow},
      {"tracker_db_waiting", "Database operations waiting for a connection.", &Stats::waiting},
      {"tracker_db_statements_in_flight",
       "Plain statements sent to the database or on their way, without an answer yet.",
       &Stats::in_flight},
  };
  for (const auto& gauge : gauges) {
    registry.AddGauge(gauge.name, gauge.help, [pool, field = gauge.field] {
      return static_cast<double>(pool->Stats().*field);
    });
  }
}

}  // namespace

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

  const std::string connection_string = startup::ConnectionString(config.Database);
  std::shared_ptr<database::Pool> pool = database::NewClient(background, connection_string, logger);
  AddPoolGauges(registry, pool);
  server::Server server = server::NewServer(
      background, pool, events::ListenForEvents(background, connection_string, logger), logger,
      {.host = listening.host, .port = listening.port, .reuse_port = listening.reuse_port},
      registry, config.Auth);
  Result<void> served = server.Start();
  // Nothing is torn down: the pool and its connections end with the process.
  if (served) std::_Exit(0);  // drained after SIGTERM
  logger.Error("Error starting http server", served.error().message);
  std::_Exit(1);
}
