#pragma once

#include <string_view>

#include "internal/http/router.h"

namespace tracker::server::handlers::openapi {

// The OpenAPI 3.1 description of every /api/ route, as docs/openapi.json holds it.
extern const std::string_view kDescription;

// GET /api/openapi.json: the description, as application/json.
void RegisterOpenApiRoute(http::Router& router);

}  // namespace tracker::server::handlers::openapi
