#include "internal/server/handlers/issue/issue.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/issue/dto.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::issue {
namespace {

using boost::asio::awaitable;
namespace api_request = server::request::api;
namespace api_response = server::response::api;

// The handlers are coroutines of their own rather than coroutine lambdas: each
// frame owns its context and repository, whatever happens to the handler object.

// The bytes per issue of the last list answer. The next answer makes room up
// front for as many per issue and a sixteenth more, so that its buffer is
// allocated once: doubling its way up copied the answer over and over (a fifth
// of the list's CPU at 1000 issues) and left a buffer of up to twice its size.
class ListSize {
 public:
  size_t Expected(size_t issues) const {
    size_t bytes = bytes_per_issue_.load(std::memory_order_relaxed) * issues;
    return bytes + bytes / 16;
  }

  void Note(size_t answer_bytes, size_t issues) {
    if (issues > 0) bytes_per_issue_.store(answer_bytes / issues, std::memory_order_relaxed);
  }

 private:
  std::atomic<size_t> bytes_per_issue_{0};
};

awaitable<Response> List(Context ctx, IssueRepository issues, std::shared_ptr<ListSize> size) {
  auto found = co_await issues->Find(ctx);
  if (!found) co_return api_response::Error(found.error(), 400);
  Response answer =
      api_response::WriteJSON(std::nullopt, 200, *found, size->Expected(found->size()));
  size->Note(answer.body.size(), found->size());
  co_return answer;
}

awaitable<Response> ReadOne(Context ctx, IssueRepository issues, const Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto found = co_await issues->FindOne(ctx, *id);
  if (!found) co_return api_response::Error(found.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *found);
}

// Answers with the issue as stored: the read-back fills in the creation time and
// the nested status and project. A failed read-back leaves the issue created.
awaitable<Response> Create(Context ctx, IssueRepository issues, const Request& request) {
  tracker::issue::CreateIssueDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto id = co_await issues->Create(ctx, std::move(dto));
  if (!id) co_return api_response::Error(id.error(), 400);
  auto stored = co_await issues->FindOne(ctx, *id);
  if (!stored) co_return api_response::Error(stored.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *stored);
}

awaitable<Response> Reorder(Context ctx, IssueRepository issues, const Request& request) {
  tracker::issue::PositionDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto updated = co_await issues->UpdatePositions(ctx, dto.StatusId, std::move(dto.Positions));
  if (!updated) co_return api_response::PlainError(500, updated.error().message);
  co_return api_response::WriteJSON(std::nullopt, 200, *updated);
}

// A name of blanks alone is refused; a name is stored without surrounding blanks.
Result<void> TrimName(std::optional<std::string>& name) {
  if (!name) return {};
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const size_t first = name->find_first_not_of(kBlanks);
  if (first == std::string::npos) return Fail("name must not be empty");
  *name = name->substr(first, name->find_last_not_of(kBlanks) - first + 1);
  return {};
}

awaitable<Response> Change(Context ctx, IssueRepository issues, const Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  tracker::issue::UpdateIssueDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  if (auto named = TrimName(dto.Name); !named) co_return api_response::Error(named.error(), 400);
  auto changed = co_await issues->Update(ctx, *id, std::move(dto));
  if (!changed) co_return api_response::Error(changed.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *changed);
}

awaitable<Response> Delete(Context ctx, IssueRepository issues, const Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto removed = co_await issues->Remove(ctx, *id);
  if (!removed) co_return api_response::Error(removed.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *removed);
}

}  // namespace

Handler FindIssues(Context ctx, IssueRepository repository) {
  return [ctx, repository, size = std::make_shared<ListSize>()](const Request&) {
    return List(ctx, repository, size);
  };
}

Handler FindIssuesByID(Context ctx, IssueRepository repository) {
  return [ctx, repository](const Request& request) { return ReadOne(ctx, repository, request); };
}

Handler CreateIssues(Context ctx, IssueRepository repository) {
  return [ctx, repository](const Request& request) { return Create(ctx, repository, request); };
}

Handler UpdatePositions(Context ctx, IssueRepository repository) {
  return [ctx, repository](const Request& request) { return Reorder(ctx, repository, request); };
}

Handler UpdateIssue(Context ctx, IssueRepository repository) {
  return [ctx, repository](const Request& request) { return Change(ctx, repository, request); };
}

Handler DeleteIssues(Context ctx, IssueRepository repository) {
  return [ctx, repository](const Request& request) { return Delete(ctx, repository, request); };
}

void RegisterIssueRoutes(Router& table, Context ctx, IssueRepository repository) {
  table.Handle("GET /api/issues/", FindIssues(ctx, repository));
  table.Handle("GET /api/issues/{id}", FindIssuesByID(ctx, repository));
  table.Handle("POST /api/issues", CreateIssues(ctx, repository));
  table.Handle("POST /api/issues/positions", UpdatePositions(ctx, repository));
  table.Handle("PATCH /api/issues/{id}", UpdateIssue(ctx, repository));
  table.Handle("DELETE /api/issues/{id}", DeleteIssues(ctx, repository));
}

}  // namespace tracker::server::handlers::issue
