/*
 * Serves the comments of an issue over HTTP: listing, creating, editing and deleting. Each handler
 * checks the path's id, then the body where there is one, then asks `identify` who is acting, and
 * only then calls the repository. Listing needs no identity. The repository judges whether the
 * actor is the author, and its error is turned into a status here. Nothing is shared between
 * requests but the repository and `identify`, held by the registered handlers.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/comment/dto.h"
#include "internal/server/handlers/collaboration/collaboration.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::collaboration {
namespace {

using boost::asio::awaitable;
using CommentRepository = std::shared_ptr<repository::comment::Repository>;
namespace api_request = server::request::api;
namespace api_response = server::response::api;

// A comment is read beside the others of its card: a longer text belongs
// in the description or an attachment.
constexpr size_t kLongestBody = 64 * 1024;

// The body of a creation or an edit, checked; a failure is the answer.
std::expected<std::string, http::Response> BodyOf(const http::Request& request) {
  // Checks run from decoding to blankness to length, and the first failure is the one reported.
  // The text is returned as sent, with its surrounding blanks.
  tracker::comment::CommentDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    return std::unexpected(api_response::Error(decoded.error(), 400));
  }
  // An empty body has no such character either, so it is refused here too.
  if (dto.Body.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
    return std::unexpected(api_response::Error({"body must not be empty"}, 400));
  }
  // The limit is in bytes and inclusive: 65536 pass, 65537 do not.
  if (dto.Body.size() > kLongestBody) {
    return std::unexpected(api_response::Error(
        {"body must be at most " + std::to_string(kLongestBody) + " bytes"}, 400));
  }
  // The move is needed to avoid a copy, since a member of a local is not moved implicitly on
  // return.
  return std::move(dto.Body);
}

// 403 for a change by someone else than the author, 400 for any other failure.
http::Response Refused(const Error& error) {
  // Compares the whole message, so an error with added context would become a 400 instead of a
  // 403.
  return api_response::Error(error,
                             error.message == repository::comment::kNotTheAuthor ? 403 : 400);
}

awaitable<http::Response> List(Context ctx, CommentRepository comments,
                               const http::Request& request) {
  auto issue_id = api_request::Param(request, "id");
  if (!issue_id) co_return api_response::Error(issue_id.error(), 400);
  auto found = co_await comments->Find(ctx, *issue_id);
  if (!found) co_return api_response::Error(found.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

// The context and the shared pointers come by value, so the coroutine's frame owns them across
// each wait. The request is a reference and must stay alive until the answer is made.
awaitable<http::Response> Create(Context ctx, CommentRepository comments,
                                 identity::Identify identify, const http::Request& request) {
  auto issue_id = api_request::Param(request, "id");
  if (!issue_id) co_return api_response::Error(issue_id.error(), 400);
  auto body = BodyOf(request);
  // The failure already is the full answer, so it is passed on as it stands.
  if (!body) co_return std::move(body.error());
  auto author = co_await identify->Of(request);
  // Failing to tell who is acting is a 500, unlike the 400 for the request's own errors.
  if (!author) co_return api_response::Error(author.error(), 500);
  auto created = co_await comments->Create(ctx, *issue_id, *author, std::move(*body));
  if (!created) co_return api_response::Error(created.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 201, *created);
}

awaitable<http::Response> Edit(Context ctx, CommentRepository comments, identity::Identify identify,
                               const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto body = BodyOf(request);
  if (!body) co_return std::move(body.error());
  auto actor = co_await identify->Of(request);
  if (!actor) co_return api_response::Error(actor.error(), 500);
  // The actor is passed along, not compared here: a change by someone else comes back as
  // kNotTheAuthor, which Refused makes a 403.
  auto edited = co_await comments->Update(ctx, *id, *actor, std::move(*body));
  if (!edited) co_return Refused(edited.error());
  co_return api_response::WriteJSON(std::nullopt, 200, *edited);
}

awaitable<http::Response> Delete(Context ctx, CommentRepository comments,
                                 identity::Identify identify, const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto actor = co_await identify->Of(request);
  if (!actor) co_return api_response::Error(actor.error(), 500);
  // Takes the same route as an edit, with no body to check, so a DELETE's body is ignored.
  auto removed = co_await comments->Remove(ctx, *id, *actor);
  if (!removed) co_return Refused(removed.error());
  co_return api_response::WriteJSON(std::nullopt, 200, *removed);
}

}  // namespace

// The lambdas are plain functions, not coroutines: they copy their captures into the handler's
// parameters. Written as coroutines, they would read the captures through the lambda object after
// each wait and depend on its lifetime.
void RegisterCommentRoutes(http::Router& table, Context ctx, CommentRepository comments,
                           identity::Identify identify) {
  table.Handle("GET /api/issues/{id}/comments", [ctx, comments](const http::Request& request) {
    return List(ctx, comments, request);
  });
  table.Handle("POST /api/issues/{id}/comments",
               [ctx, comments, identify](const http::Request& request) {
                 return Create(ctx, comments, identify, request);
               });
  table.Handle("PATCH /api/comments/{id}", [ctx, comments, identify](const http::Request& request) {
    return Edit(ctx, comments, identify, request);
  });
  table.Handle("DELETE /api/comments/{id}",
               [ctx, comments, identify](const http::Request& request) {
                 return Delete(ctx, comments, identify, request);
               });
}

}  // namespace tracker::server::handlers::collaboration
