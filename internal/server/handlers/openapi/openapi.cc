/*
 * Answers one GET route with a fixed JSON text.
 */
#include "internal/server/handlers/openapi/openapi.h"

#include <boost/beast/http/field.hpp>

namespace tracker::server::handlers::openapi {
namespace {

boost::asio::awaitable<http::Response> ServeDescription(const http::Request&) {
  http::Response answer;
  answer.headers.set(boost::beast::http::field::content_type, "application/json");
  answer.static_body = kDescription;
  // Selects the view over the owned body, which stays empty; the description's bytes are not
  // copied for each answer.
  answer.uses_static_body = true;
  co_return answer;
}

}  // namespace

void RegisterOpenApiRoute(http::Router& router) {
  router.Handle("GET /api/openapi.json", ServeDescription);
}

}  // namespace tracker::server::handlers::openapi
