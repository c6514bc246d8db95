#pragma once

#include <memory>

#include "internal/config/config.h"
#include "internal/context/context.h"
#include "internal/database/pool.h"
#include "internal/events/hub.h"
#include "internal/http/router.h"
#include "internal/log/log.h"
#include "internal/metrics/metrics.h"
#include "internal/server/listener.h"
#include "internal/server/server.h"

namespace tracker::startup {

// Every route of the service into `routes`: the static asset handler as the
// catch-all, the health and metrics routes, each endpoint group around its
// repository over the pool, the event stream fed by `events`, the API's
// description. With `auth.Required` the API is behind sign-in.
void RegisterRoutes(http::Router& routes, Context ctx, std::shared_ptr<database::Pool> pool,
                    std::shared_ptr<events::Hub> events, log::Logger& logger,
                    metrics::Registry& registry, const config::Auth& auth);

// The service put together: the complete route table (the static asset handler
// as the catch-all, the health and metrics routes, each endpoint group around
// its repository over the pool, the event stream fed by `events`), wrapped by
// the JSON compression, on a listener with the settings. Every answer counts
// in the registry, which also gets every gauge: the pool's and the event
// streams'. With `config.Auth.Required` the API is behind sign-in; with a
// write limit its writes are limited after that; with trusted proxies the
// client address comes from their X-Forwarded-For.
server::Server NewServer(Context ctx, std::shared_ptr<database::Pool> pool,
                         std::shared_ptr<events::Hub> events, log::Logger& logger,
                         server::ListenerSettings settings, metrics::Registry& registry,
                         const config::Config& config);

}  // namespace tracker::startup
