#include "internal/server/server.h"

#include <algorithm>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

#include "internal/http/router.h"
#include "internal/server/handlers/auth/auth.h"
#include "internal/server/handlers/events/events.h"
#include "internal/server/handlers/health/health.h"
#include "internal/server/handlers/issue/issue.h"
#include "internal/server/handlers/project/project.h"
#include "internal/server/handlers/status/status.h"
#include "internal/server/static_files.h"

namespace tracker::server {
namespace {

constexpr auto kDrainLimit = std::chrono::seconds(10);

// Runs the io_context on one thread per core, the calling thread included,
// until it is stopped.
void RunOnEveryCore(boost::asio::io_context& io) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> helpers;
  helpers.reserve(cores - 1);
  for (unsigned i = 1; i < cores; ++i) helpers.emplace_back([&io] { io.run(); });
  io.run();
}

}  // namespace

Server::Server(Context ctx, std::unique_ptr<Listener> http) : ctx_(ctx), http_(std::move(http)) {}

Result<void> Server::Start() {
  // Watched before the port opens, so that whoever sees the port can end the
  // process gracefully.
  boost::asio::signal_set terminate(*ctx_.io, SIGTERM);
  if (Result<void> opened = http_->Open(); !opened) return opened;
  Result<void> outcome;
  terminate.async_wait([this](const boost::system::error_code& error, int) {
    if (error) return;
    http_->Drain(kDrainLimit, [this] { ctx_.io->stop(); });
  });
  http_->Start([this, &outcome](Error stopped) {
    outcome = std::unexpected(std::move(stopped));
    ctx_.io->stop();
  });
  RunOnEveryCore(*ctx_.io);
  return outcome;
}

void Server::Stop() { http_->Close(); }

Server NewServer(Context ctx, std::shared_ptr<database::Client> pool,
                 std::shared_ptr<events::Hub> events, log::Logger& logger,
                 ListenerSettings settings, metrics::Registry& registry, const config::Auth& auth) {
  auto routes = std::make_unique<http::Router>(&registry);
  routes->Handle("/", StaticAssetHandler(logger));
  handlers::health::RegisterHealthRoutes(*routes, ctx, pool, registry);

  // The endpoint groups, each with its repository around the pool seen as a
  // database::Client: projects, statuses, issues, then users for the login.
  handlers::project::RegisterProjectRoutes(*routes, ctx, repository::project::NewRepository(pool));
  handlers::status::RegisterStatusRoutes(*routes, ctx, repository::status::NewRepository(pool));
  handlers::issue::RegisterIssueRoutes(*routes, ctx, repository::issue::NewRepository(pool));
  if (auth.Required) {
    handlers::auth::RegisterSignInRoutes(*routes, ctx, repository::user::NewRepository(pool),
                                         repository::session::NewRepository(pool),
                                         static_cast<uint32_t>(auth.SessionDays), logger);
  } else {
    handlers::auth::RegisterAuthRoutes(*routes, ctx, repository::user::NewRepository(pool));
  }
  registry.AddGauge("tracker_event_streams_open", "Event streams open.",
                    [events] { return static_cast<double>(events->open_streams()); });
  handlers::events::RegisterEventRoutes(*routes, std::move(events));

  return Server(ctx, std::make_unique<Listener>(ctx, std::move(routes), std::move(settings)));
}

}  // namespace tracker::server
