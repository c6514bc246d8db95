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
// 409 when the status still holds issues.
http::Handler DeleteStatus(Context ctx, StatusRepository repository);
// Renames a column; every failure answers 400.
http::Handler UpdateStatus(Context ctx, StatusRepository repository);
// Orders every column at once; every failure answers 400.
http::Handler UpdateStatusPositions(Context ctx, StatusRepository repository);

// GET /api/statuses/ (the whole subtree), GET|PATCH|DELETE /api/statuses/{id},
// POST /api/statuses, POST /api/statuses/positions.
void RegisterStatusRoutes(http::Router& table, Context ctx, StatusRepository repository);

}  // namespace tracker::server::handlers::status
