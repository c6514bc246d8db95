#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/http/http.h"
#include "internal/http/router.h"
#include "internal/repository/status/status.h"

namespace tracker::server::handlers::status {

using StatusRepository = std::shared_ptr<repository::status::Repository>;

// Each handler answers in the envelope and calls the repository under `ctx`.
// Unlike the project group, a failed read answers 404, an undecodable body 406
// and a creation 200.
http::Handler FindStatuses(Context ctx, StatusRepository repository);
http::Handler FindStatusById(Context ctx, StatusRepository repository);
http::Handler CreateStatus(Context ctx, StatusRepository repository);
http::Handler DeleteStatus(Context ctx, StatusRepository repository);

// GET /api/statuses/ (the whole subtree), GET|DELETE /api/statuses/{id},
// POST /api/statuses.
void RegisterStatusRoutes(http::Router& table, Context ctx, StatusRepository repository);

}  // namespace tracker::server::handlers::status
