#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/issue/dto.h"
#include "internal/issue/model.h"
#include "internal/repository/common.h"

namespace tracker::repository::issue {

// Which issues a list holds: those of the project with the key when there is
// one, every issue otherwise. Keys compare without regard to letter case, and
// of several projects that share a key the one with the lowest id counts.
struct ListFilter {
  std::optional<std::string> ProjectKey;
};

// A list read a page at a time, in ascending id. Each page is a statement of
// its own, so that a long list neither holds its whole result in memory nor
// keeps the statements behind it waiting on a shared connection; each page is
// a snapshot of its own moment, its comment counts read right after it. The
// first page is a joined read; the pages
// after it read the issues' own columns, and the statuses and projects they
// name by id when the list first meets them. Either way a status or project
// stays as the list first read it, and an issue whose status or project is not
// found is left out, as from a joined read. Each page is asked for as soon as
// the one before it has arrived, so that the database reads it while that one
// is encoded and sent. A failure writes the dated line of its stage ("rows" for
// a statement, "scan" for a row, "rows err" for an error after the last row)
// and ends the list.
struct PageAhead;
struct PageRead;

class IssueList {
 public:
  IssueList(std::shared_ptr<database::Client> client, Context ctx, ListFilter filter)
      : client_(std::move(client)), ctx_(ctx), filter_(std::move(filter)) {}

  // Reads the next page; false once the list is done.
  boost::asio::awaitable<Result<bool>> NextPage();

  // The ids of the issues of the page that Next has still to give, for reads
  // of what the issues carry beside their own columns.
  std::vector<uint32_t> PageIds() const;

  // Scans the next issue of the page into `issue`, whose texts keep their room
  // from one issue to the next; false at the end of the page. Its status and
  // project are those that StatusOf and ProjectOf give for its ids.
  Result<bool> Next(tracker::issue::Issue& issue);

  // The status or project of an issue that Next gave, as the list first read
  // it: read once a list, not copied into every issue.
  const tracker::status::Status& StatusOf(uint32_t id) const { return *statuses_.at(id); }
  const tracker::project::Project& ProjectOf(uint32_t id) const { return *projects_.at(id); }

 private:
  // The statement of a page after an id and its arguments.
  database::Statement PageStatement(bool joined, uint32_t after) const;
  // Asks for the page after `after` on this thread, to be taken by NextPage.
  void AskAhead(const boost::asio::any_io_executor& executor, uint32_t after);
  // Reads the statuses and projects of the page that the list has not met.
  boost::asio::awaitable<Result<void>> ReadNamed();
  // Scans a joined row, remembering its status and project.
  Result<bool> ScanJoined(tracker::issue::Issue& issue);
  // Scans the issue's own columns; false when its status or project was not
  // found.
  Result<bool> ScanOwnColumns(tracker::issue::Issue& issue);

  std::shared_ptr<database::Client> client_;
  Context ctx_;
  ListFilter filter_;
  database::Rows page_;
  bool joined_page_ = false;
  // The comment counts of the page's issues that have comments.
  std::unordered_map<uint32_t, uint32_t> comment_counts_;
  std::shared_ptr<PageAhead> ahead_;  // the next page, asked for already
  // The statuses and projects met so far, by id; absent when not found.
  std::unordered_map<uint32_t, std::optional<tracker::status::Status>> statuses_;
  std::unordered_map<uint32_t, std::optional<tracker::project::Project>> projects_;
  bool first_page_ = true;
  bool last_page_ = false;
};

// The only code that reads or writes the issues table. Reads join every issue
// with its project and status; an issue whose project or status row is missing
// is left out. Failures are returned as the database client gives them after
// one diagnostic line.
class Repository {
 public:
  virtual ~Repository() = default;

  // The id of the new issue; a missing position is stored as 0. Each write
  // records its history entries, as `actor`'s, in its own transaction.
  virtual boost::asio::awaitable<Result<uint64_t>> Create(Context ctx,
                                                          tracker::issue::CreateIssueDTO dto,
                                                          Actor actor) = 0;
  // Every issue in ascending id, read at once.
  virtual boost::asio::awaitable<Result<std::vector<tracker::issue::Issue>>> Find(Context ctx) = 0;
  // The issues that the filter names, a page at a time.
  virtual IssueList List(Context ctx, ListFilter filter) = 0;
  virtual boost::asio::awaitable<Result<tracker::issue::Issue>> FindOne(Context ctx,
                                                                        uint64_t id) = 0;
  // Changes the keys the body holds, in one transaction, and gives the issue as
  // stored; "issue not found" when there is none, "user not found" for an
  // assignee who does not exist.
  virtual boost::asio::awaitable<Result<tracker::issue::Issue>> Update(
      Context ctx, uint64_t id, tracker::issue::UpdateIssueDTO dto, Actor actor) = 0;
  // The number of removed rows; "issue not found" when there was none.
  virtual boost::asio::awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) = 0;
  // Moves every listed issue into the status, at its index in the list, in one
  // transaction: the first failing row undoes the whole batch and is the error.
  // Gives the updated ids in list order.
  virtual boost::asio::awaitable<Result<std::vector<uint32_t>>> UpdatePositions(
      Context ctx, uint32_t status_id, std::vector<uint32_t> ids, Actor actor) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::issue
