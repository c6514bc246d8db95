/*
 * Answers the label routes and the search in JSON. Each handler takes the path value or query
 * first, then decodes and checks the body where there is one, and only then calls the repository,
 * so a refused request never reaches it. The first failure ends the coroutine with an error
 * answer. The handlers share no mutable state here: RegisterLabelRoutes ties each one to the
 * context and the repository through Bound, and for the label routes StatusOf turns a repository
 * refusal into an HTTP status.
 */
#include "internal/server/handlers/label/label.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/label/dto.h"
#include "internal/label/model.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::label {
namespace {

using boost::asio::awaitable;
namespace api_request = server::request::api;
namespace api_response = server::response::api;
namespace labels = repository::label;

constexpr uint32_t kDefaultSearchLimit = 20;
constexpr uint32_t kLargestSearchLimit = 50;

// The status of a refusal the repository names; 400 for everything else.
unsigned StatusOf(const Error& error) {
  // Refusals are told apart by their whole text, so the repository must return these constants
  // unchanged: a message with a prefix added would fall through to 400.
  const std::string_view message = error.message;
  if (message == labels::kProjectNotFound || message == labels::kLabelNotFound) return 404;
  if (message == labels::kLabelExists) return 409;
  return 400;
}

// A sent name and colour as stored: the name without surrounding blanks, the
// colour one of the known ones.
Result<void> CheckLabel(std::optional<std::string>& name, const std::optional<std::string>& color) {
  if (name) {
    // Works on the caller's string through the reference, so the caller holds the trimmed name
    // afterwards. An absent name or colour is skipped, which lets a change send only one of them.
    if (auto named = api_request::TrimName(*name); !named) return named;
  }
  if (color && !tracker::label::KnownColor(*color)) return Fail("unknown color");
  return {};
}

awaitable<http::Response> List(Context ctx, LabelRepository repository,
                               const http::Request& request) {
  auto project = api_request::Param(request, "id");
  if (!project) co_return api_response::Error(project.error(), 400);
  auto found = co_await repository->Find(ctx, *project);
  if (!found) co_return api_response::Error(found.error(), StatusOf(found.error()));
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

awaitable<http::Response> Create(Context ctx, LabelRepository repository,
                                 const http::Request& request) {
  auto project = api_request::Param(request, "id");
  if (!project) co_return api_response::Error(project.error(), 400);
  tracker::label::CreateLabelDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  // CheckLabel takes an optional, as a change may leave the name out. The name is lent to it here
  // and must be moved back before Create, or the repository would get a moved-from string.
  std::optional<std::string> name = std::move(dto.Name);
  if (auto checked = CheckLabel(name, dto.Color); !checked) {
    co_return api_response::Error(checked.error(), 400);
  }
  dto.Name = std::move(*name);
  auto created = co_await repository->Create(ctx, *project, std::move(dto));
  if (!created) co_return api_response::Error(created.error(), StatusOf(created.error()));
  co_return api_response::WriteJSON(std::nullopt, 200, *created);
}

awaitable<http::Response> Change(Context ctx, LabelRepository repository,
                                 const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  tracker::label::UpdateLabelDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  // The DTO's own optional goes in by reference, so the trimmed name is already in place for
  // Update.
  if (auto checked = CheckLabel(dto.Name, dto.Color); !checked) {
    co_return api_response::Error(checked.error(), 400);
  }
  auto changed = co_await repository->Update(ctx, *id, std::move(dto));
  if (!changed) co_return api_response::Error(changed.error(), StatusOf(changed.error()));
  co_return api_response::WriteJSON(std::nullopt, 200, *changed);
}

awaitable<http::Response> Delete(Context ctx, LabelRepository repository,
                                 const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto removed = co_await repository->Remove(ctx, *id);
  if (!removed) co_return api_response::Error(removed.error(), StatusOf(removed.error()));
  co_return api_response::WriteJSON(std::nullopt, 200, *removed);
}

// The query without surrounding blanks; none of blanks alone.
Result<std::string> SearchQuery(const http::Request& request) {
  std::optional<std::string> query = api_request::QueryValue(request, "q");
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  // A missing q and one of blanks alone both give npos here, so one test below refuses both.
  const size_t first = query ? query->find_first_not_of(kBlanks) : std::string::npos;
  if (first == std::string::npos) return Fail("q must not be empty");
  // A last non-blank exists once a first one does. For "  bug " the first is at 2 and the last at
  // 4, so 3 characters are kept.
  return query->substr(first, query->find_last_not_of(kBlanks) - first + 1);
}

// The limit of hits: 20 when not given, else a number from 1 to 50.
Result<uint32_t> SearchLimit(const http::Request& request) {
  std::optional<std::string> text = api_request::QueryValue(request, "limit");
  if (!text) return kDefaultSearchLimit;
  uint32_t limit = 0;
  // The whole text must be digits: "20x" stops before its end, "-1" fails because the type is
  // unsigned, and a number too large for it sets the error code. "0" and "51" parse, but the range
  // tests refuse them.
  auto [end, failed] = std::from_chars(text->data(), text->data() + text->size(), limit);
  if (failed != std::errc() || end != text->data() + text->size() || limit == 0 ||
      limit > kLargestSearchLimit) {
    return Fail("limit must be a number from 1 to 50");
  }
  return limit;
}

awaitable<http::Response> Search(Context ctx, LabelRepository repository,
                                 const http::Request& request) {
  // The query is checked before the limit, so a request with both wrong is told about q.
  Result<std::string> query = SearchQuery(request);
  if (!query) co_return api_response::Error(query.error(), 400);
  Result<uint32_t> limit = SearchLimit(request);
  if (!limit) co_return api_response::Error(limit.error(), 400);
  auto hits = co_await repository->Search(ctx, std::move(*query), *limit);
  // Unlike the label routes, a failed search is a 400 whatever its message says.
  if (!hits) co_return api_response::Error(hits.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *hits);
}

// A handler of the repository and the request.
template <auto Answer>
http::Handler Bound(Context ctx, LabelRepository repository) {
  // The context and the shared pointer are copied into the coroutine's own parameters, but the
  // request is passed by reference and must stay alive until the answer is complete.
  return
      [ctx, repository](const http::Request& request) { return Answer(ctx, repository, request); };
}

}  // namespace

// The {id} of the patterns is the name the handlers pass to Param: a project on the first two
// routes, a label on the next two.
void RegisterLabelRoutes(http::Router& table, Context ctx, LabelRepository repository) {
  table.Handle("GET /api/projects/{id}/labels", Bound<List>(ctx, repository));
  table.Handle("POST /api/projects/{id}/labels", Bound<Create>(ctx, repository));
  table.Handle("PATCH /api/labels/{id}", Bound<Change>(ctx, repository));
  table.Handle("DELETE /api/labels/{id}", Bound<Delete>(ctx, repository));
  table.Handle("GET /api/search", Bound<Search>(ctx, repository));
}

}  // namespace tracker::server::handlers::label
