/*
 * Answers the status routes, from single reads to renaming and reordering. Each public function
 * wraps one private coroutine in a handler that holds the context and the shared repository. The
 * coroutine takes the path id and the body, as far as its route has them, before it awaits the
 * repository, and returns at the first failure. The HTTP status of a failure is chosen at the
 * place where it occurs, so the same kind of failure can answer differently from one route to
 * another.
 */
#include "internal/server/handlers/status/status.h"

#include <optional>
#include <utility>

#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"
#include "internal/status/dto.h"

namespace tracker::server::handlers::status {
namespace {

using boost::asio::awaitable;
namespace api_request = server::request::api;
namespace api_response = server::response::api;

awaitable<http::Response> List(Context ctx, StatusRepository statuses) {
  auto found = co_await statuses->Find(ctx);
  if (!found) co_return api_response::Error(found.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

awaitable<http::Response> ReadOne(Context ctx, StatusRepository statuses,
                                  const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto found = co_await statuses->FindOne(ctx, *id);
  // Any failure of FindOne becomes 404, whatever its cause; the message in the answer is what
  // tells causes apart. A failure to read the path id above stays 400.
  if (!found) co_return api_response::Error(found.error(), 404);
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

awaitable<http::Response> Create(Context ctx, StatusRepository statuses,
                                 const http::Request& request) {
  tracker::status::CreateStatusDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    // Only creation answers 406 to a body that does not decode; Rename and Reorder answer 400. A
    // refusal by the repository below is a 400 here too.
    co_return api_response::Error(decoded.error(), 406);
  }
  auto created = co_await statuses->Create(ctx, std::move(dto));
  if (!created) co_return api_response::Error(created.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *created);
}

awaitable<http::Response> Delete(Context ctx, StatusRepository statuses,
                                 const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto removed = co_await statuses->Remove(ctx, *id);
  if (!removed) {
    // The refusal is recognised by its exact text, so the repository must return kHasIssues
    // unchanged for the 409; any other message gives 400.
    const bool holds_issues = removed.error().message == repository::status::kHasIssues;
    co_return api_response::Error(removed.error(), holds_issues ? 409 : 400);
  }
  co_return api_response::WriteJSON(std::nullopt, 200, *removed);
}

awaitable<http::Response> Rename(Context ctx, StatusRepository statuses,
                                 const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  tracker::status::UpdateStatusDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  // Runs after decoding and before the repository call, so a refused name changes nothing. The
  // name is passed by reference, and the same string is then moved into Rename.
  if (auto named = api_request::TrimName(dto.Name); !named) {
    co_return api_response::Error(named.error(), 400);
  }
  auto renamed = co_await statuses->Rename(ctx, *id, std::move(dto.Name));
  if (!renamed) co_return api_response::Error(renamed.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *renamed);
}

// This route has no path id: the body alone says what to order, and its positions are handed to
// the repository in one call, without a check of their contents here.
awaitable<http::Response> Reorder(Context ctx, StatusRepository statuses,
                                  const http::Request& request) {
  tracker::status::StatusPositionDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto ordered = co_await statuses->Reorder(ctx, std::move(dto.Positions));
  if (!ordered) co_return api_response::Error(ordered.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *ordered);
}

}  // namespace

// The request is ignored, so this handler gives the same list for any path or query that the
// router sends to it.
http::Handler FindStatuses(Context ctx, StatusRepository repository) {
  return [ctx, repository](const http::Request&) { return List(ctx, repository); };
}

http::Handler FindStatusById(Context ctx, StatusRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return ReadOne(ctx, repository, request); };
}

http::Handler CreateStatus(Context ctx, StatusRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Create(ctx, repository, request); };
}

http::Handler DeleteStatus(Context ctx, StatusRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Delete(ctx, repository, request); };
}

http::Handler UpdateStatus(Context ctx, StatusRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Rename(ctx, repository, request); };
}

// As in the other handlers, the coroutine gets copies of the context and the shared pointer but
// only a reference to the request, which must live until the answer is done.
http::Handler UpdateStatusPositions(Context ctx, StatusRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Reorder(ctx, repository, request); };
}

// The list is registered with a trailing slash and creation without one. The positions path has
// the shape of the {id} pattern, but it is a POST and the {id} routes are GET, DELETE and PATCH,
// so they do not compete for a request.
void RegisterStatusRoutes(http::Router& table, Context ctx, StatusRepository repository) {
  table.Handle("GET /api/statuses/", FindStatuses(ctx, repository));
  table.Handle("GET /api/statuses/{id}", FindStatusById(ctx, repository));
  table.Handle("POST /api/statuses", CreateStatus(ctx, repository));
  table.Handle("DELETE /api/statuses/{id}", DeleteStatus(ctx, repository));
  table.Handle("PATCH /api/statuses/{id}", UpdateStatus(ctx, repository));
  table.Handle("POST /api/statuses/positions", UpdateStatusPositions(ctx, repository));
}

}  // namespace tracker::server::handlers::status
