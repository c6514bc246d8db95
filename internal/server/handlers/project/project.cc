/*
 * Answers the project routes by handing each request to the repository and writing its result as
 * JSON. Each public function returns a handler that captures the context and the shared repository
 * and starts one of the private coroutines. A coroutine reads the path id, then the body, then
 * awaits the repository, and stops at the first failure. Nothing is kept between requests apart
 * from the captured values.
 */
#include "internal/server/handlers/project/project.h"

#include <optional>
#include <utility>

#include "internal/project/dto.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::project {
namespace {

using boost::asio::awaitable;
namespace api_request = server::request::api;
namespace api_response = server::response::api;

awaitable<http::Response> List(Context ctx, ProjectRepository projects) {
  auto found = co_await projects->Find(ctx);
  if (!found) co_return api_response::Error(found.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

// A project that the repository cannot find answers 400 like any other failure, not 404 as in the
// label group.
awaitable<http::Response> ReadOne(Context ctx, ProjectRepository projects,
                                  const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto found = co_await projects->FindOne(ctx, *id);
  if (!found) co_return api_response::Error(found.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

// What decodes goes to the repository as it is: unlike the label handlers, this one neither trims
// nor checks a field itself.
awaitable<http::Response> Create(Context ctx, ProjectRepository projects,
                                 const http::Request& request) {
  tracker::project::CreateProjectDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  // The DTO is moved into the call, so it must not be read after this line.
  auto created = co_await projects->Create(ctx, std::move(dto));
  if (!created) co_return api_response::Error(created.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 201, *created);
}

// The id is read before the body, so a request with both wrong is answered with the id's error.
awaitable<http::Response> Change(Context ctx, ProjectRepository projects,
                                 const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  tracker::project::UpdateProjectDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto changed = co_await projects->Update(ctx, *id, std::move(dto));
  if (!changed) co_return api_response::Error(changed.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *changed);
}

awaitable<http::Response> Delete(Context ctx, ProjectRepository projects,
                                 const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto removed = co_await projects->Remove(ctx, *id);
  if (!removed) co_return api_response::Error(removed.error(), 400);
  // The answer carries what Remove returned and has status 200, so clients get a body after a
  // deletion too.
  co_return api_response::WriteJSON(std::nullopt, 200, *removed);
}

}  // namespace

// The list needs nothing from the request, so the lambda ignores it and List takes no request. The
// other handlers pass it on by reference, and it must outlive their coroutines.
http::Handler FindProjects(Context ctx, ProjectRepository repository) {
  return [ctx, repository](const http::Request&) { return List(ctx, repository); };
}

http::Handler FindProjectByID(Context ctx, ProjectRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return ReadOne(ctx, repository, request); };
}

http::Handler CreateProject(Context ctx, ProjectRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Create(ctx, repository, request); };
}

http::Handler UpdateProject(Context ctx, ProjectRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Change(ctx, repository, request); };
}

http::Handler DeleteProject(Context ctx, ProjectRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Delete(ctx, repository, request); };
}

// Each handler holds its own copy of the shared pointer, so the repository lives at least as long
// as the handlers do. The {id} in the patterns must keep its name, as the coroutines ask Param for
// "id".
void RegisterProjectRoutes(http::Router& table, Context ctx, ProjectRepository repository) {
  table.Handle("GET /api/projects", FindProjects(ctx, repository));
  table.Handle("GET /api/projects/{id}", FindProjectByID(ctx, repository));
  table.Handle("POST /api/projects", CreateProject(ctx, repository));
  table.Handle("PUT /api/projects/{id}", UpdateProject(ctx, repository));
  table.Handle("DELETE /api/projects/{id}", DeleteProject(ctx, repository));
}

}  // namespace tracker::server::handlers::project
