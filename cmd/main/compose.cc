/*
 * Puts the service together in layers. Routes and their handlers go into one router, the write
 * limit is added to it, and the finished router becomes a service that is wrapped by JSON
 * compression and then by the step that settles the client address, before a listener takes it.
 * The handlers, repositories and gauges share one pool through copies of its shared pointer. The
 * order in NewServer matters, because the router and the event hub are moved on once the steps
 * that still need them have run.
 */
#include "cmd/main/compose.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "internal/config/networks.h"
#include "internal/http/forwarded.h"
#include "internal/http/json_gzip.h"
#include "internal/http/router.h"
#include "internal/repository/comment/comment.h"
#include "internal/repository/history/history.h"
#include "internal/repository/issue/issue.h"
#include "internal/repository/label/label.h"
#include "internal/repository/project/project.h"
#include "internal/repository/session/session.h"
#include "internal/repository/status/status.h"
#include "internal/repository/token/token.h"
#include "internal/repository/user/user.h"
#include "internal/server/handlers/auth/auth.h"
#include "internal/server/handlers/auth/write_limit.h"
#include "internal/server/handlers/collaboration/collaboration.h"
#include "internal/server/handlers/events/events.h"
#include "internal/server/handlers/health/health.h"
#include "internal/server/handlers/issue/issue.h"
#include "internal/server/handlers/label/label.h"
#include "internal/server/handlers/openapi/openapi.h"
#include "internal/server/handlers/project/project.h"
#include "internal/server/handlers/status/status.h"
#include "internal/server/handlers/user/user.h"
#include "internal/server/static_files.h"

namespace tracker::startup {
namespace {

// The pool's counters, each read when the metrics are written.
void AddPoolGauges(metrics::Registry& registry, const std::shared_ptr<database::Pool>& pool) {
  using Stats = database::PoolStats;
  // One row per counter. The pointer to member says which field of PoolStats a gauge reads, so a
  // further counter needs only another row.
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
    // Copies the pool pointer and the member pointer, not a reference to the row, since the table
    // is gone when this function returns but the gauge is read later. Each gauge calls Stats() for
    // itself, so values written together can come from slightly different moments.
    registry.AddGauge(gauge.name, gauge.help, [pool, field = gauge.field] {
      return static_cast<double>(pool->Stats().*field);
    });
  }
}

// The write limit stands behind the sign-in, so that only a known session
// has a bucket; signing in and out have limits of their own.
void LimitWrites(http::Router& routes, const config::Config& config) {
  const config::Limits& limits = config.Limits;
  // Zero means no limit: no guard is installed, and WriteBurst then has no effect.
  if (limits.WritesPerSecond == 0) return;
  namespace auth = server::handlers::auth;
  // Without sign-in there is no session to count by, so the client address is the key.
  // BehindProxies wraps the whole router, so with trusted proxies that is the forwarded address
  // and not the proxy's own, which would put all clients in one bucket.
  routes.Protect("/api/",
                 auth::WriteLimitGuard({.rate = static_cast<double>(limits.WritesPerSecond),
                                        .burst = static_cast<double>(limits.WriteBurst)},
                                       config.Auth.Required ? auth::WriteLimitKey::kSession
                                                            : auth::WriteLimitKey::kAddress),
                 {"POST /api/login", "POST /api/logout"});
}

// Behind trusted proxies the client address is the one they forward.
http::Service BehindProxies(http::Service service, const config::Server& server) {
  // Without trusted proxies the service stays unwrapped, and forwarded addresses are not
  // considered.
  if (server.TrustedProxies.empty()) return service;
  // Load has checked every entry.
  auto proxies =
      std::make_shared<const config::Networks>(*config::Networks::Parse(server.TrustedProxies));
  // Copies of this predicate share one parsed, constant list, which lives as long as the last of
  // them.
  return http::ClientAddressBehindProxies(
      std::move(service),
      [proxies](const boost::asio::ip::address& address) { return proxies->Contains(address); });
}

}  // namespace

void RegisterRoutes(http::Router& routes, Context ctx, std::shared_ptr<database::Pool> pool,
                    std::shared_ptr<events::Hub> events, log::Logger& logger,
                    metrics::Registry& registry, const config::Auth& auth) {
  routes.Handle("/", server::StaticAssetHandler(logger));
  // The handler holds its own copies of the context and the pool pointer, since it is called long
  // after this function has returned.
  server::handlers::health::RegisterHealthRoutes(
      routes, [ctx, pool] { return pool->Ping(ctx); }, registry);

  // The endpoint groups, each with its repository around the pool seen as a
  // database::Client: users for the login first, since it tells who sent a
  // request; then projects, statuses, issues, the users' list, and the
  // comments and history of issues.
  namespace handlers = server::handlers;
  // Shared by the sign-in and the users' list, as `labels` below is shared by the issue and label
  // routes.
  auto users = repository::user::NewRepository(pool);
  // Both branches give a function of the same type, so the issue and comment routes below need not
  // know whether sign-in is on. The session and token repositories are made only when it is.
  handlers::auth::Identify identify =
      auth.Required ? handlers::auth::RegisterSignInRoutes(
                          routes, ctx, users, repository::session::NewRepository(pool),
                          repository::token::NewRepository(pool),
                          static_cast<uint32_t>(auth.SessionDays), logger)
                    : handlers::auth::RegisterAuthRoutes(routes, ctx, users);
  handlers::project::RegisterProjectRoutes(routes, ctx, repository::project::NewRepository(pool));
  handlers::status::RegisterStatusRoutes(routes, ctx, repository::status::NewRepository(pool));
  auto labels = repository::label::NewRepository(pool);
  handlers::issue::RegisterIssueRoutes(routes, ctx, repository::issue::NewRepository(pool), labels,
                                       identify);
  handlers::label::RegisterLabelRoutes(routes, ctx, labels);
  handlers::user::RegisterUserRoutes(routes, ctx, users);
  handlers::collaboration::RegisterCommentRoutes(
      routes, ctx, repository::comment::NewRepository(pool), identify);
  handlers::collaboration::RegisterHistoryRoutes(routes, ctx,
                                                 repository::history::NewRepository(pool));
  // The last use of the hub here, so the pointer is handed over and not copied.
  handlers::events::RegisterEventRoutes(routes, std::move(events));
  handlers::openapi::RegisterOpenApiRoute(routes);
}

server::Server NewServer(Context ctx, std::shared_ptr<database::Pool> pool,
                         std::shared_ptr<events::Hub> events, log::Logger& logger,
                         server::ListenerSettings settings, metrics::Registry& registry,
                         const config::Config& config) {
  AddPoolGauges(registry, pool);
  // Has to stand before the hub is moved into RegisterRoutes: the lambda copies `events`, and
  // after the move it would copy an empty pointer and dereference it at the first reading.
  registry.AddGauge("tracker_event_streams_open", "Event streams open.",
                    [events] { return static_cast<double>(events->open_streams()); });

  // The router keeps a plain pointer to the registry, so the registry must outlive the server. It
  // lives on the heap because its ownership passes to the service below, while the two calls in
  // between fill it by reference.
  auto routes = std::make_unique<http::Router>(&registry);
  RegisterRoutes(*routes, ctx, pool, std::move(events), logger, registry, config.Auth);
  // After RegisterRoutes, which sets up the sign-in that the limit has to stand behind.
  LimitWrites(*routes, config);
  // Read from the inside out: router, compression, client address. The address is outermost so
  // that everything within already sees the settled one. The router is moved here, so no route or
  // guard can be added through `routes` afterwards.
  http::Service service =
      BehindProxies(http::GzipLargeJson(http::ServiceOf(std::move(routes))), config.Server);
  return server::Server(
      ctx, std::make_unique<server::Listener>(ctx, std::move(service), std::move(settings)));
}

}  // namespace tracker::startup
