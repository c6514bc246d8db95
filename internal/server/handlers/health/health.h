#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "internal/error/error.h"
#include "internal/http/http.h"
#include "internal/http/router.h"
#include "internal/metrics/metrics.h"

namespace tracker::server::handlers::health {

// For load balancers and monitoring. The answers are plain text, never
// cached, show nothing of any user, and make no log entry; the routes stay
// outside /api/ so that they need no sign-in.

// One round trip to the database; it runs to its end even when nobody waits
// for it any more.
using ReadinessProbe = std::function<boost::asio::awaitable<Result<void>>()>;

// GET /healthz: 200 "ok" while the process serves.
http::Handler Healthz();

// GET /readyz: 200 "ready" when the probe succeeds within `limit`; otherwise
// 503 with the reason: "draining" once the server drains, "database: " and the
// probe's error, or "database: no answer within 1s".
http::Handler Readyz(ReadinessProbe probe, std::chrono::milliseconds limit);

// GET /metrics: the registry in the Prometheus text format.
http::Handler Metrics(const metrics::Registry& registry);

// The three routes, with a limit of one second for the readiness check.
void RegisterHealthRoutes(http::Router& router, ReadinessProbe probe,
                          const metrics::Registry& registry);

}  // namespace tracker::server::handlers::health
