#include "internal/repository/issue/issue.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "internal/concurrency/one_shot.h"
#include "internal/events/events.h"
#include "internal/repository/common.h"
#include "internal/repository/issue/statements.h"

namespace tracker::repository::issue {
namespace {

using boost::asio::awaitable;
using tracker::issue::CreateIssueDTO;
using tracker::issue::Issue;
using tracker::issue::UpdateIssueDTO;

constexpr std::string_view kNotFound = "issue not found";
// Ids are int4 in the table: a larger one names no issue.
constexpr uint64_t kLargestId = std::numeric_limits<int32_t>::max();

// The fifteen columns of a joined read, by position, then the targets of the
// columns that a read adds after them.
template <class Source, class... After>
Result<void> ScanIssue(Source& source, Issue& issue, After&... after) {
  return source.Scan(issue.ID, issue.Name, issue.Description, issue.Position, issue.Created,
                     issue.ProjectID, issue.StatusID, issue.Project.ID, issue.Project.Name,
                     issue.Project.Description, issue.Project.Key, issue.Status.ID,
                     issue.Status.Name, issue.Status.Description, issue.Status.Position, after...);
}

// The assignee and comment count of kFindIssueExtras.
template <class Source>
Result<void> ScanExtras(Source& source, Issue& issue) {
  return source.Scan(issue.AssigneeID, issue.CommentCount);
}

Result<void> ScanRecord(database::Rows& rows, tracker::status::Status& status) {
  return rows.Scan(status.ID, status.Name, status.Description, status.Position);
}

Result<void> ScanRecord(database::Rows& rows, tracker::project::Project& project) {
  return rows.Scan(project.ID, project.Name, project.Description, project.Key);
}

// The batch's statements on its transaction: the lock, then one update per
// distinct id, at its first place in the list with the index of its last place.
// The rows end as one update per place would leave them, and the first failing
// row is the same; but a list that repeats an id does not update its row over
// and over (each update walks the row's versions of the transaction, so the cost
// grew with the square of the repeats: minutes for 100k).
// The whole goes out as one transaction in one round trip. An update that
// finds no row is no failure to the server, so the check that every id names an
// issue follows the updates and rolls the transaction back where one did not.
awaitable<Result<std::vector<uint32_t>>> UpdateInOrder(database::Client& client, Context ctx,
                                                       uint32_t status_id,
                                                       const std::vector<uint32_t>& ids,
                                                       Actor actor) {
  // The answers are read in order, so the first failure is the one reported,
  // as if each statement had waited for the last.
  std::vector<database::Statement> statements;
  statements.push_back({kLockIssues, database::Args{ids}});
  // The moves into the column, before the updates change the statuses.
  statements.push_back({kRecordBatchMoved, database::Args{ids, status_id, ActorArg(actor)}});
  std::unordered_map<uint32_t, size_t> last_index;
  for (size_t index = 0; index < ids.size(); ++index) last_index[ids[index]] = index;
  const uint64_t distinct_ids = last_index.size();
  std::vector<size_t> answer_of(ids.size(), 0);    // 0: updated at its first place
  std::vector<std::pair<size_t, uint32_t>> order;  // final place, id
  for (size_t index = 0; index < ids.size(); ++index) {
    const auto last = last_index.find(ids[index]);
    if (last == last_index.end()) continue;
    statements.push_back({kUpdatePosition, database::Args{static_cast<int64_t>(last->second),
                                                          status_id, ids[index]}});
    answer_of[index] = statements.size() - 1;
    order.emplace_back(last->second, ids[index]);
    last_index.erase(last);
  }
  // The column's new order: each id at the place of its last mention.
  std::sort(order.begin(), order.end());
  std::vector<uint32_t> placed;
  for (const auto& [place, id] : order) placed.push_back(id);
  statements.push_back({kCheckIssuesFound, database::Args{ids, distinct_ids}});
  statements.push_back(events::Publish(events::kPositions, {status_id, placed}));
  Result<std::vector<Result<database::Rows>>> transacted =
      co_await client.Transact(ctx, std::move(statements));
  if (!transacted) co_return std::unexpected(transacted.error());
  std::vector<Result<database::Rows>>& answers = *transacted;

  for (size_t first = 0; first < 2; ++first) {
    Result<database::Rows>& locked_and_recorded = answers[first];
    if (!locked_and_recorded) co_return std::unexpected(locked_and_recorded.error());
    if (locked_and_recorded->Err()) co_return std::unexpected(*locked_and_recorded->Err());
  }
  std::vector<uint32_t> updated;
  updated.reserve(ids.size());
  for (size_t index = 0; index < ids.size(); ++index) {
    if (answer_of[index] == 0) {
      updated.push_back(ids[index]);
      continue;
    }
    database::Row row(std::move(answers[answer_of[index]]));
    if (auto scanned = row.Scan(updated.emplace_back()); !scanned) {
      co_return std::unexpected(scanned.error());
    }
  }
  // The check and the notification go last: they fail only when every row went well.
  if (std::optional<Error> failed = FirstFailure(answers)) co_return std::unexpected(*failed);
  co_return updated;
}

// The statements of an issue change, to be sent together on one transaction:
// the locks, each change the body asks for after the history entry that
// records it, the notification, and the joined read of the result with its
// extras. An assignment first looks its user up, so that an unknown one is
// told apart from other failures.
struct Change {
  std::vector<database::Statement> statements;
  bool looks_up_assignee = false;
};

Change ChangeStatements(uint32_t id, UpdateIssueDTO& dto, Actor actor) {
  Change change;
  std::vector<database::Statement>& statements = change.statements;
  const uint32_t actor_arg = ActorArg(actor);
  const std::optional<uint32_t> assignee = dto.AssigneeID.value_or(std::nullopt);
  if (assignee) {
    statements.push_back({kFindAssignee, database::Args{*assignee}});
    change.looks_up_assignee = true;
  }
  if (dto.StatusID) {
    statements.push_back({kLockStatus, database::Args{*dto.StatusID}});
    statements.push_back({kLockIssueAndColumn, database::Args{id, *dto.StatusID}});
  } else {
    statements.push_back({kLockIssue, database::Args{id}});
  }
  if (dto.Name) {
    statements.push_back({kRecordRenamed, database::Args{id, actor_arg, *dto.Name}});
    statements.push_back({kRenameIssue, database::Args{id, std::move(*dto.Name)}});
  }
  if (dto.Description) {
    statements.push_back({kRecordDescribed, database::Args{id, actor_arg, *dto.Description}});
    statements.push_back({kDescribeIssue, database::Args{id, std::move(*dto.Description)}});
  }
  if (dto.StatusID) {
    statements.push_back({kRecordMoved, database::Args{id, actor_arg, *dto.StatusID}});
    statements.push_back({kMoveIssue, database::Args{id, *dto.StatusID}});
  }
  if (assignee) {
    statements.push_back({kRecordAssigned, database::Args{id, actor_arg, *assignee}});
    statements.push_back({kAssignIssue, database::Args{id, *assignee}});
  } else if (dto.AssigneeID) {
    statements.push_back({kRecordUnassigned, database::Args{id, actor_arg}});
    statements.push_back({kUnassignIssue, database::Args{id}});
  }
  if (dto.Name || dto.Description || dto.StatusID || dto.AssigneeID) {
    statements.push_back({kPublishUpdated, database::Args{id}});
  }
  statements.push_back({kFindIssue, database::Args{id}});
  statements.push_back({kFindIssueExtras, database::Args{id}});
  return change;
}

// The comment counts of the issues after `after` up to `last` that have any.
awaitable<Result<std::unordered_map<uint32_t, uint32_t>>> CountComments(database::Client& client,
                                                                        Context ctx, uint32_t after,
                                                                        uint32_t last) {
  database::Args args{after, last};
  Result<database::Rows> rows = co_await client.Query(ctx, kCountCommentsBetween, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  std::unordered_map<uint32_t, uint32_t> counts;
  while (rows->Next()) {
    uint32_t issue_id = 0;
    uint32_t count = 0;
    if (Result<void> scanned = rows->Scan(issue_id, count); !scanned) {
      co_return std::unexpected(scanned.error());
    }
    counts.emplace(issue_id, count);
  }
  if (rows->Err()) co_return std::unexpected(*rows->Err());
  co_return counts;
}

}  // namespace

namespace {

using tracker::project::Project;
using tracker::status::Status;

// The statuses or projects that a list has read, by id; those not found are
// kept as absent, so that they are asked for once.
template <class Record>
using Known = std::unordered_map<uint32_t, std::optional<Record>>;

// The ids that are neither known nor repeated.
template <class Record>
std::vector<uint32_t> Unknown(const Known<Record>& known, std::vector<uint32_t> ids) {
  std::erase_if(ids, [&](uint32_t id) { return known.contains(id); });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Reads the records with the ids into `known`, the ids of none as absent.
template <class Record>
awaitable<Result<void>> ReadByIds(database::Client& client, Context ctx, std::string_view sql,
                                  std::vector<uint32_t> ids, Known<Record>& known) {
  if (ids.empty()) co_return Result<void>();
  for (const uint32_t id : ids) known.emplace(id, std::nullopt);
  // Built apart: GCC 12 cannot keep an initializer list in a template coroutine's frame.
  database::Args args;
  args.emplace_back(std::move(ids));
  Result<database::Rows> rows = co_await client.Query(ctx, sql, std::move(args));
  if (!rows) co_return LoggedDated("rows", rows.error());
  while (rows->Next()) {
    Record record;
    if (Result<void> scanned = ScanRecord(*rows, record); !scanned) {
      co_return LoggedDated("scan", scanned.error());
    }
    known[record.ID] = std::move(record);
  }
  if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
  co_return Result<void>();
}

// The columns of a page, by position: the id leads both kinds.
constexpr int kIdColumn = 0;
constexpr int kProjectIdColumn = 5;
constexpr int kStatusIdColumn = 6;

}  // namespace

// A statement sent before its caller awaits its rows, kept by whoever finishes
// last: the read, or the caller that waits for it or has gone.
struct RowsAhead {
  concurrency::OneShot arrived;
  std::optional<Result<database::Rows>> rows;
};

namespace {

std::shared_ptr<RowsAhead> SendAhead(const boost::asio::any_io_executor& executor,
                                     std::shared_ptr<database::Client> client, Context ctx,
                                     database::Statement statement) {
  auto ahead = std::make_shared<RowsAhead>();
  boost::asio::co_spawn(
      executor,
      [client = std::move(client), ctx, statement = std::move(statement),
       ahead]() mutable -> boost::asio::awaitable<void> {
        Result<database::Rows> rows =
            co_await client->Query(ctx, statement.sql, std::move(statement.args));
        ahead->rows = std::move(rows);
        ahead->arrived.Fire();
      },
      boost::asio::detached);
  return ahead;
}

}  // namespace

// A page's rows and the comment counts of its issues.
struct PageRead {
  Result<database::Rows> rows;
  Result<std::unordered_map<uint32_t, uint32_t>> counts;
};

namespace {

// Reads the page of issues after `after`, then its comment counts.
awaitable<PageRead> ReadPage(std::shared_ptr<database::Client> client, Context ctx,
                             database::Statement page, uint32_t after) {
  PageRead read;
  read.rows = co_await client->Query(ctx, page.sql, std::move(page.args));
  if (!read.rows) co_return read;
  const std::optional<uint32_t> last = read.rows->LastInColumn(kIdColumn);
  if (last) read.counts = co_await CountComments(*client, ctx, after, *last);
  co_return read;
}

}  // namespace

// A page asked for before the list needs it, kept by whoever finishes last:
// the read, or the list that waits for it or has gone.
struct PageAhead {
  concurrency::OneShot arrived;
  std::optional<PageRead> read;
};
database::Statement IssueList::PageStatement(bool joined, uint32_t after) const {
  const std::string& sql =
      joined ? (filter_.ProjectKey ? kFindJoinedProjectIssuesAfter : kFindJoinedIssuesAfter)
             : (filter_.ProjectKey ? kFindProjectIssueRowsAfter : kFindIssueRowsAfter);
  database::Args args{after};
  if (filter_.ProjectKey) args.emplace_back(*filter_.ProjectKey);
  return {sql, std::move(args)};
}

void IssueList::AskAhead(const boost::asio::any_io_executor& executor, uint32_t after) {
  ahead_ = std::make_shared<PageAhead>();
  boost::asio::co_spawn(
      executor,
      [client = client_, ctx = ctx_, page = PageStatement(false, after), after,
       ahead = ahead_]() mutable -> boost::asio::awaitable<void> {
        PageRead read = co_await ReadPage(client, ctx, std::move(page), after);
        ahead->read = std::move(read);
        ahead->arrived.Fire();
      },
      boost::asio::detached);
}

boost::asio::awaitable<Result<bool>> IssueList::NextPage() {
  if (last_page_) co_return false;
  joined_page_ = std::exchange(first_page_, false);
  PageRead read;
  if (joined_page_) {
    read = co_await ReadPage(client_, ctx_, PageStatement(true, 0), 0);
  } else {
    const std::shared_ptr<PageAhead> ahead = std::exchange(ahead_, nullptr);
    co_await ahead->arrived.Wait();
    read = std::move(*ahead->read);
  }
  if (!read.rows) co_return LoggedDated("rows", read.rows.error());
  if (!read.counts) co_return LoggedDated("rows", read.counts.error());
  page_ = std::move(*read.rows);
  comment_counts_ = std::move(*read.counts);
  // A page whose last id cannot be read is the last: its scan fails there.
  const std::optional<uint32_t> last = page_.LastInColumn(kIdColumn);
  last_page_ = page_.Count() < kPageSize || !last;
  if (!last_page_) AskAhead(co_await boost::asio::this_coro::executor, *last);
  if (!joined_page_) {
    if (Result<void> named = co_await ReadNamed(); !named) {
      co_return std::unexpected(named.error());
    }
  }
  co_return true;
}

std::vector<uint32_t> IssueList::PageIds() const { return page_.ColumnAhead(kIdColumn); }

boost::asio::awaitable<Result<void>> IssueList::ReadNamed() {
  Result<void> read =
      co_await ReadByIds(*client_, ctx_, kFindStatusesByIds,
                         Unknown(statuses_, page_.ColumnAhead(kStatusIdColumn)), statuses_);
  if (!read) co_return read;
  co_return co_await ReadByIds(*client_, ctx_, kFindProjectsByIds,
                               Unknown(projects_, page_.ColumnAhead(kProjectIdColumn)), projects_);
}

Result<bool> IssueList::Next(Issue& issue) {
  for (;;) {
    if (!page_.Next()) {
      if (page_.Err()) return LoggedDated("rows err", *page_.Err());
      return false;
    }
    Result<bool> scanned = joined_page_ ? ScanJoined(issue) : ScanOwnColumns(issue);
    if (!scanned) return LoggedDated("scan", scanned.error());
    if (*scanned) {
      const auto count = comment_counts_.find(issue.ID);
      issue.CommentCount = count == comment_counts_.end() ? 0 : count->second;
      return true;
    }
  }
}

Result<bool> IssueList::ScanJoined(Issue& issue) {
  if (Result<void> scanned = ScanIssue(page_, issue, issue.AssigneeID); !scanned) {
    return std::unexpected(scanned.error());
  }
  statuses_.try_emplace(issue.StatusID, issue.Status);
  projects_.try_emplace(issue.ProjectID, issue.Project);
  return true;
}

Result<bool> IssueList::ScanOwnColumns(Issue& issue) {
  Result<void> scanned =
      page_.Scan(issue.ID, issue.Name, issue.Description, issue.Position, issue.Created,
                 issue.ProjectID, issue.StatusID, issue.AssigneeID);
  if (!scanned) return std::unexpected(scanned.error());
  const auto status = statuses_.find(issue.StatusID);
  const auto project = projects_.find(issue.ProjectID);
  return status != statuses_.end() && status->second && project != projects_.end() &&
         project->second;
}

namespace {

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<uint64_t>> Create(Context ctx, CreateIssueDTO dto, Actor actor) override {
    const uint32_t position = dto.Position.value_or(0);
    std::vector<database::Statement> statements;
    statements.push_back(
        {kCreateIssue, database::Args{std::move(dto.Name), std::move(dto.Description),
                                      dto.ProjectID, dto.StatusID, position}});
    statements.push_back({kRecordCreated, database::Args{ActorArg(actor), dto.StatusID}});
    statements.push_back({kPublishCreated, database::Args{dto.ProjectID, dto.StatusID}});
    Result<std::vector<Result<database::Rows>>> answers =
        co_await client_->Transact(ctx, std::move(statements));
    if (!answers) co_return LoggedPlain("error ", answers.error());
    if (std::optional<Error> failed = FirstFailure(*answers))
      co_return LoggedPlain("error ", *failed);
    database::Row row(std::move(answers->front()));
    uint64_t id = 0;
    if (auto scanned = row.Scan(id); !scanned) co_return LoggedPlain("error ", scanned.error());
    co_return id;
  }

  awaitable<Result<std::vector<Issue>>> Find(Context ctx) override {
    co_return co_await FindAll<Issue>(*client_, ctx, kFindIssues, ScanIssue<database::Rows>);
  }

  IssueList List(Context ctx, ListFilter filter) override {
    return IssueList(client_, ctx, std::move(filter));
  }

  awaitable<Result<Issue>> FindOne(Context ctx, uint64_t id) override {
    // The extras travel beside the described read, not after it.
    const std::shared_ptr<RowsAhead> extras =
        AskExtras(co_await boost::asio::this_coro::executor, ctx, id);
    database::Args args{id};
    database::Row row = co_await client_->QueryRow(ctx, kFindIssue, std::move(args));
    Issue issue;
    if (auto scanned = ScanIssue(row, issue); !scanned) co_return LoggedPlain("", scanned.error());
    co_return co_await WithExtras(std::move(issue), extras);
  }

  awaitable<Result<Issue>> Update(Context ctx, uint64_t id, UpdateIssueDTO dto,
                                  Actor actor) override {
    if (id > kLargestId) co_return Fail(std::string(kNotFound));
    // A missing issue changes nothing and publishes nothing: its statements
    // find no row, so the transaction commits as a rollback would leave it. An
    // unknown assignee fails the assignment on its foreign key, which rolls the
    // whole back.
    Change change = ChangeStatements(static_cast<uint32_t>(id), dto, actor);
    Result<std::vector<Result<database::Rows>>> answers =
        co_await client_->Transact(ctx, std::move(change.statements));
    if (!answers) co_return LoggedPlain("error ", answers.error());
    co_return ChangedIssue(*answers, change.looks_up_assignee);
  }

  awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) override {
    database::Statement publish{kPublishDeleted, database::Args{id}};
    co_return co_await RemoveById(*client_, ctx, kRemoveIssue, id, kNotFound, std::move(publish));
  }

  awaitable<Result<std::vector<uint32_t>>> UpdatePositions(Context ctx, uint32_t status_id,
                                                           std::vector<uint32_t> ids,
                                                           Actor actor) override {
    if (ids.empty()) co_return std::vector<uint32_t>{};
    Result<std::vector<uint32_t>> updated =
        co_await UpdateInOrder(*client_, ctx, status_id, ids, actor);
    if (!updated) co_return LoggedPlain("error ", updated.error());
    co_return updated;
  }

 private:
  // The issue with the extras that were asked for it, once they arrive.
  static awaitable<Result<Issue>> WithExtras(Issue issue, std::shared_ptr<RowsAhead> extras) {
    co_await extras->arrived.Wait();
    database::Row row(std::move(*extras->rows));
    if (auto scanned = ScanExtras(row, issue); !scanned) co_return LoggedPlain("", scanned.error());
    co_return issue;
  }

  // Sends the read of an issue's extras, to be awaited after the issue's read.
  std::shared_ptr<RowsAhead> AskExtras(const boost::asio::any_io_executor& executor, Context ctx,
                                       uint64_t id) {
    return SendAhead(executor, client_, ctx, {kFindIssueExtras, database::Args{id}});
  }

  // The issue as the change's last statements read it back; a missing issue or
  // assignee is no failure of the database and writes no line.
  static Result<Issue> ChangedIssue(std::vector<Result<database::Rows>>& answers,
                                    bool looks_up_assignee) {
    if (looks_up_assignee && answers.front() && answers.front()->Count() == 0) {
      return Fail("user not found");
    }
    if (std::optional<Error> failed = FirstFailure(answers)) return LoggedPlain("error ", *failed);
    Result<database::Rows>& read = answers[answers.size() - 2];
    if (read->Count() == 0) return Fail(std::string(kNotFound));
    database::Row row(std::move(read));
    Issue issue;
    if (auto scanned = ScanIssue(row, issue); !scanned)
      return LoggedPlain("error ", scanned.error());
    database::Row extras(std::move(answers.back()));
    if (auto scanned = ScanExtras(extras, issue); !scanned) {
      return LoggedPlain("error ", scanned.error());
    }
    return issue;
  }

  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::issue
