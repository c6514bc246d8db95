#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/http/router.h"
#include "internal/repository/label/label.h"

namespace tracker::server::handlers::label {

using LabelRepository = std::shared_ptr<repository::label::Repository>;

// GET|POST /api/projects/{id}/labels, PATCH|DELETE /api/labels/{id} and
// GET /api/search?q=TEXT&limit=N. Answers in the envelope: 404 for a project
// or label that does not exist, 409 for a name taken in the project, 400 for
// any other refusal or failure.
void RegisterLabelRoutes(http::Router& table, Context ctx, LabelRepository repository);

}  // namespace tracker::server::handlers::label
