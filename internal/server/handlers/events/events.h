#pragma once

#include <memory>

#include "internal/events/hub.h"
#include "internal/server/http.h"
#include "internal/server/router.h"

namespace tracker::server::handlers::events {

// GET /api/events: a stream of Server-Sent Events, one per committed change,
// with a comment every 15 s while nothing happens. 503 when the process holds
// as many streams as it may.
Handler StreamEvents(std::shared_ptr<tracker::events::Hub> hub);

void RegisterEventRoutes(Router& table, std::shared_ptr<tracker::events::Hub> hub);

}  // namespace tracker::server::handlers::events
