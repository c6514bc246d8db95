#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/repository/status/status.h"
#include "internal/server/http.h"
#include "internal/server/router.h"

namespace tracker::server::handlers::status {

using StatusRepository = std::shared_ptr<repository::status::Repository>;

// Each handler answers in the envelope and calls the repository under `ctx`.
// Unlike the project group, a failed read answers 404, an undecodable body 406
// and a creation 200.
Handler FindStatuses(Context ctx, StatusRepository repository);
Handler FindStatusById(Context ctx, StatusRepository repository);
Handler CreateStatus(Context ctx, StatusRepository repository);
Handler DeleteStatus(Context ctx, StatusRepository repository);

// GET /api/statuses/ (the whole subtree), GET|DELETE /api/statuses/{id},
// POST /api/statuses.
void RegisterStatusRoutes(Router& table, Context ctx, StatusRepository repository);

}  // namespace tracker::server::handlers::status
