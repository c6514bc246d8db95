/*
 * Reads one page of an issue's history through a shared database client. The query's rows are
 * scanned one by one into entries in the order they arrive, newest first. A second query runs only
 * when the page is empty, to tell a missing issue from one with nothing to show.
 */
#include "internal/repository/history/history.h"

#include <utility>

#include "internal/repository/common.h"
#include "internal/repository/history/statements.h"

namespace tracker::repository::history {
namespace {

using boost::asio::awaitable;

Result<void> ScanEntry(database::Rows& rows, Entry& entry) {
  user::JoinedUser actor;
  tracker::history::Data& data = entry.Values;
  // Targets are matched by position, so their order must follow the select list of
  // kFindHistoryPage.
  Result<void> scanned =
      rows.Scan(entry.ID, entry.IssueID, actor.ID, actor.Login, actor.Name, actor.Removed,
                entry.Kind, entry.Created, data.StatusID, data.From, data.To, data.FromStatusID,
                data.ToStatusID, data.UserID, data.CommentID);
  entry.Actor = actor.Get();
  return scanned;
}

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<std::vector<Entry>>> Find(Context ctx, uint64_t issue_id, Page page) override {
    if (issue_id > kLargestId) co_return Fail(std::string(kIssueNotFound));
    database::Args args{issue_id, page.Before, page.Limit};
    Result<database::Rows> rows = co_await client_->Query(ctx, kFindHistoryPage, std::move(args));
    if (!rows) co_return LoggedDated("rows", rows.error());
    std::vector<Entry> entries;
    entries.reserve(rows->Count());
    while (rows->Next()) {
      if (Result<void> scanned = ScanEntry(*rows, entries.emplace_back()); !scanned) {
        co_return LoggedDated("scan", scanned.error());
      }
    }
    // Checked before the empty test, so that a read that broke off is not taken for an empty page.
    if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
    // With entries 5 and 9, a Before of 5 matches no row, yet the issue exists: the answer is an
    // empty list.
    if (entries.empty()) {
      Result<bool> exists = co_await IssueExists(*client_, ctx, issue_id);
      if (!exists) co_return LoggedDated("rows", exists.error());
      if (!*exists) co_return Fail(std::string(kIssueNotFound));
    }
    co_return entries;
  }

 private:
  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::history
