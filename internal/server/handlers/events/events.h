#pragma once

#include <memory>

#include "internal/events/hub.h"
#include "internal/http/http.h"
#include "internal/http/router.h"

namespace tracker::server::handlers::events {

// GET /api/events: a stream of Server-Sent Events, one per committed change,
// with a comment every 15 s while nothing happens. 503 when the process holds
// as many streams as it may.
http::Handler StreamEvents(std::shared_ptr<tracker::events::Hub> hub);

void RegisterEventRoutes(http::Router& table, std::shared_ptr<tracker::events::Hub> hub);

}  // namespace tracker::server::handlers::events
