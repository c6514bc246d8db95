#include "internal/server/handlers/issue/issue.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/concurrency/limiter.h"
#include "internal/issue/dto.h"
#include "internal/json/writer.h"
#include "internal/label/model.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::issue {
namespace {

using boost::asio::awaitable;
namespace api_request = server::request::api;
namespace api_response = server::response::api;

// A list answer up to this size is sent whole, with its length, so that a
// failure anywhere in it still answers with its error; a longer one goes out
// as it is encoded.
constexpr size_t kWholeAnswerLimit = 1024 * 1024;
// The size of the chunks in which a longer one goes out.
constexpr size_t kChunkSize = 64 * 1024;
// The room kept free for the next issue before it is encoded.
constexpr size_t kIssueRoom = 16 * 1024;
// At most this many list answers are in the making before their first byte
// goes out, so that together they hold no more than this many times the
// whole-answer limit, however many clients ask at once.
constexpr size_t kListsBuiltAtOnce = 16;

// Moves an issue's marks from those read for its page into it; an issue
// without any carries none.
void TakeMarks(std::unordered_map<uint32_t, repository::label::Marks>& page,
               tracker::issue::Issue& issue) {
  issue.Labels.clear();
  issue.Due.reset();
  auto found = page.find(issue.ID);
  if (found == page.end()) return;
  issue.Labels = std::move(found->second.Labels);
  issue.Due = std::move(found->second.Due);
}

// The answer of one issue with its marks read.
awaitable<http::Response> WithMarks(Context ctx, repository::label::Repository& marks,
                                    tracker::issue::Issue issue) {
  std::vector<uint32_t> ids{issue.ID};
  auto read = co_await marks.MarksOf(ctx, std::move(ids));
  if (!read) co_return api_response::Error(read.error(), 400);
  TakeMarks(*read, issue);
  co_return api_response::WriteJSON(std::nullopt, 200, issue);
}

// A list answer in the making: the issues still to read and the bytes encoded
// but not yet sent. Each issue is encoded straight from its row, through one
// record that keeps its room from one issue to the next; each status and
// project is encoded once, with its first issue, since the list keeps the
// status or project of each id as it first read it.
class ListAnswer {
 public:
  ListAnswer(repository::issue::IssueList issues, MarksRepository marks, Context ctx,
             std::string envelope)
      : issues_(std::move(issues)),
        marks_(std::move(marks)),
        ctx_(ctx),
        bytes_(std::move(envelope)) {
    writer_.BeginArray();
  }

  // Encodes issues until the list is done (true) or the bytes have passed
  // `limit` (false). The buffer grows as a string does, but to no more than the
  // limit and the room of one issue: a buffer of twice the size for the few
  // issues past the limit would only hold memory.
  awaitable<Result<bool>> Fill(size_t limit) {
    for (;;) {
      if (!page_open_) {
        Result<bool> page = co_await issues_.NextPage();
        if (!page) co_return std::unexpected(page.error());
        if (!*page) break;
        auto marks = co_await marks_->MarksOf(ctx_, issues_.PageIds());
        if (!marks) co_return std::unexpected(marks.error());
        page_marks_ = std::move(*marks);
        page_open_ = true;
      }
      for (;;) {
        if (bytes_.capacity() - bytes_.size() < kIssueRoom) {
          bytes_.reserve(std::min(2 * bytes_.capacity(), limit + kIssueRoom));
        }
        Result<bool> next = issues_.Next(issue_);
        if (!next) co_return std::unexpected(next.error());
        if (!*next) break;
        TakeMarks(page_marks_, issue_);
        using repository::issue::IssueList;
        ToJson(writer_, issue_, Encoded(statuses_, issue_.StatusID, &IssueList::StatusOf),
               Encoded(projects_, issue_.ProjectID, &IssueList::ProjectOf));
        if (bytes_.size() > limit) co_return false;
      }
      page_open_ = false;
    }
    writer_.EndArray();
    bytes_ += "}\n";
    co_return true;
  }

  // False once an issue could not be encoded.
  bool encoded() const { return writer_.ok(); }

  std::string& bytes() { return bytes_; }

 private:
  // The JSON of a status or project, encoded when its id first comes.
  template <class Record>
  std::string_view Encoded(std::unordered_map<uint32_t, std::string>& known, uint32_t id,
                           const Record& (repository::issue::IssueList::*record_of)(uint32_t)
                               const) {
    auto [place, added] = known.try_emplace(id);
    if (added) {
      json::Writer writer(place->second);
      ToJson(writer, (issues_.*record_of)(id));
    }
    return place->second;
  }

  repository::issue::IssueList issues_;
  MarksRepository marks_;
  Context ctx_;
  // The marks of the page's issues that have any.
  std::unordered_map<uint32_t, repository::label::Marks> page_marks_;
  tracker::issue::Issue issue_;
  bool page_open_ = false;
  std::unordered_map<uint32_t, std::string> statuses_;
  std::unordered_map<uint32_t, std::string> projects_;
  std::string bytes_;
  json::Writer writer_{bytes_};
};

// The rest of a list answer that outgrew the whole-answer limit, in chunks.
// A failure ends the answer unfinished; the list has written its line.
awaitable<bool> StreamRest(std::shared_ptr<ListAnswer> list, http::BodyWriter& out) {
  for (;;) {
    Result<bool> done = co_await list->Fill(kChunkSize);
    if (!done || !list->encoded()) co_return false;
    const bool sent = co_await out.Write(list->bytes());
    if (!sent) co_return false;
    list->bytes().clear();
    if (*done) co_return true;
  }
}

awaitable<http::Response> List(Context ctx, IssueRepository issues, MarksRepository marks,
                               std::shared_ptr<concurrency::Limiter> builders,
                               const http::Request& request) {
  repository::issue::ListFilter filter{api_request::QueryValue(request, "project")};
  const concurrency::Limiter::Permit building = co_await builders->Acquire();
  http::Response answer = api_response::BeginEnvelope(std::nullopt, 200);
  auto list = std::make_shared<ListAnswer>(issues->List(ctx, std::move(filter)), std::move(marks),
                                           ctx, std::move(answer.body));
  Result<bool> whole = co_await list->Fill(kWholeAnswerLimit);
  if (!whole) co_return api_response::Error(whole.error(), 400);
  if (!list->encoded()) co_return http::PlainError(500, "unknown error");
  answer.body = std::exchange(list->bytes(), std::string());
  if (!*whole) {
    list->bytes().reserve(kChunkSize + kIssueRoom);
    answer.producer = [list](http::BodyWriter& out) { return StreamRest(list, out); };
  }
  co_return answer;
}

awaitable<http::Response> ReadOne(Context ctx, IssueRepository issues, MarksRepository marks,
                                  const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto found = co_await issues->FindOne(ctx, *id);
  if (!found) co_return api_response::Error(found.error(), 400);
  co_return co_await WithMarks(ctx, *marks, std::move(*found));
}

// Answers with the issue as stored: the read-back fills in the creation time and
// the nested status and project. A failed read-back leaves the issue created. A
// new issue has no marks, so none are read.
awaitable<http::Response> Create(Context ctx, IssueRepository issues, identity::Identify identify,
                                 const http::Request& request) {
  tracker::issue::CreateIssueDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto actor = co_await identify->Of(request);
  if (!actor) co_return api_response::Error(actor.error(), 500);
  auto id = co_await issues->Create(ctx, std::move(dto), *actor);
  if (!id) co_return api_response::Error(id.error(), 400);
  auto stored = co_await issues->FindOne(ctx, *id);
  if (!stored) co_return api_response::Error(stored.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *stored);
}

awaitable<http::Response> Reorder(Context ctx, IssueRepository issues, identity::Identify identify,
                                  const http::Request& request) {
  tracker::issue::PositionDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  auto actor = co_await identify->Of(request);
  if (!actor) co_return http::PlainError(500, actor.error().message);
  auto updated =
      co_await issues->UpdatePositions(ctx, dto.StatusId, std::move(dto.Positions), *actor);
  if (!updated) co_return http::PlainError(500, updated.error().message);
  co_return api_response::WriteJSON(std::nullopt, 200, *updated);
}

// A decoded change made as the sender of the request: the marks, then the
// issue's own columns, in one transaction, so that either refusal changes
// nothing.
awaitable<http::Response> ChangeAs(Context ctx, IssueRepository issues, MarksRepository marks,
                                   identity::Identify identify, uint64_t id,
                                   tracker::issue::UpdateIssueDTO dto,
                                   const http::Request& request) {
  auto actor = co_await identify->Of(request);
  if (!actor) co_return api_response::Error(actor.error(), 500);
  tracker::label::MarksDTO marked{std::move(dto.LabelIDs), std::move(dto.Due)};
  repository::Prelude mark;
  if (!marked.Empty()) {
    mark = [marks, id, marked = std::move(marked), actor = *actor](database::Tx& tx) mutable {
      return marks->MarkOn(tx, static_cast<uint32_t>(id), std::move(marked), actor);
    };
  }
  auto changed = co_await issues->Update(ctx, id, std::move(dto), *actor, std::move(mark));
  if (!changed) co_return api_response::Error(changed.error(), 400);
  co_return co_await WithMarks(ctx, *marks, std::move(*changed));
}

awaitable<http::Response> Change(Context ctx, IssueRepository issues, MarksRepository marks,
                                 identity::Identify identify, const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  tracker::issue::UpdateIssueDTO dto;
  if (auto decoded = api_request::DecodeBody(request, dto.kRecord, dto.Fields()); !decoded) {
    co_return api_response::Error(decoded.error(), 400);
  }
  if (dto.Name) {
    if (auto named = api_request::TrimName(*dto.Name); !named) {
      co_return api_response::Error(named.error(), 400);
    }
  }
  if (dto.Due && *dto.Due && !tracker::label::IsDate(**dto.Due)) {
    co_return api_response::Error({"due must be a date as YYYY-MM-DD"}, 400);
  }
  co_return co_await ChangeAs(ctx, std::move(issues), std::move(marks), std::move(identify), *id,
                              std::move(dto), request);
}

awaitable<http::Response> Delete(Context ctx, IssueRepository issues,
                                 const http::Request& request) {
  auto id = api_request::Param(request, "id");
  if (!id) co_return api_response::Error(id.error(), 400);
  auto removed = co_await issues->Remove(ctx, *id);
  if (!removed) co_return api_response::Error(removed.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *removed);
}

}  // namespace

http::Handler FindIssues(Context ctx, IssueRepository repository, MarksRepository marks) {
  return
      [ctx, repository, marks,
       builders = std::make_shared<concurrency::Limiter>(kListsBuiltAtOnce)](
          const http::Request& request) { return List(ctx, repository, marks, builders, request); };
}

http::Handler FindIssuesByID(Context ctx, IssueRepository repository, MarksRepository marks) {
  return [ctx, repository, marks](const http::Request& request) {
    return ReadOne(ctx, repository, marks, request);
  };
}

http::Handler CreateIssues(Context ctx, IssueRepository repository, identity::Identify identify) {
  return [ctx, repository, identify](const http::Request& request) {
    return Create(ctx, repository, identify, request);
  };
}

http::Handler UpdatePositions(Context ctx, IssueRepository repository,
                              identity::Identify identify) {
  return [ctx, repository, identify](const http::Request& request) {
    return Reorder(ctx, repository, identify, request);
  };
}

http::Handler UpdateIssue(Context ctx, IssueRepository repository, MarksRepository marks,
                          identity::Identify identify) {
  return [ctx, repository, marks, identify](const http::Request& request) {
    return Change(ctx, repository, marks, identify, request);
  };
}

http::Handler DeleteIssues(Context ctx, IssueRepository repository) {
  return
      [ctx, repository](const http::Request& request) { return Delete(ctx, repository, request); };
}

void RegisterIssueRoutes(http::Router& table, Context ctx, IssueRepository repository,
                         MarksRepository marks, identity::Identify identify) {
  table.Handle("GET /api/issues/", FindIssues(ctx, repository, marks));
  table.Handle("GET /api/issues/{id}", FindIssuesByID(ctx, repository, marks));
  table.Handle("POST /api/issues", CreateIssues(ctx, repository, identify));
  table.Handle("POST /api/issues/positions", UpdatePositions(ctx, repository, identify));
  table.Handle("PATCH /api/issues/{id}", UpdateIssue(ctx, repository, marks, identify));
  table.Handle("DELETE /api/issues/{id}", DeleteIssues(ctx, repository));
}

}  // namespace tracker::server::handlers::issue
