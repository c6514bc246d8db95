#include "internal/repository/status/status.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/events/events.h"
#include "internal/json/writer.h"
#include "internal/repository/common.h"
#include "internal/repository/status/order.h"
#include "internal/repository/status/statements.h"

namespace tracker::repository::status {
namespace {

using boost::asio::awaitable;
using tracker::status::CreateStatusDTO;
using tracker::status::Status;

constexpr std::string_view kFindOne =
    "select id, name, description, position from statuses where id = $1";
constexpr std::string_view kCreate =
    "insert into statuses (name, description) values ($1, $2) returning id, name, description, "
    "position";
constexpr std::string_view kRemove = "delete from statuses where id=$1";
constexpr std::string_view kNotFound = "status not found";
// Ids past the column's range name no status.
constexpr uint64_t kLargestId = std::numeric_limits<int32_t>::max();

constexpr std::string_view kLockStatus = "select id from statuses where id = $1 for update";
constexpr std::string_view kCountIssues = "select count(*) from issues where status_id = $1";

constexpr std::string_view kRename =
    "update statuses set name = $2 where id = $1 returning id, name, description, position";

// A new order locks every status in ascending id, so that orders wait for each
// other instead of deadlocking, and reads which statuses there are.
constexpr std::string_view kLockAll = "select id from statuses order by id for update";
constexpr std::string_view kPlace = "update statuses set position = $1 where id = $2";

// The four columns of a status from a row cursor or a single row.
template <class Source>
Result<void> ScanStatus(Source& source, Status& status) {
  // Matched by position, not by name: reordering a select list without this line would put values
  // into the wrong fields.
  return source.Scan(status.ID, status.Name, status.Description, status.Position);
}

// The event of a rename, with the record as stored.
database::Statement PublishRenamed(const Status& status) {
  std::string record;
  json::Writer writer(record);
  ToJson(writer, status);
  return events::Publish(events::kStatusRecord, {"updated", events::Value::Encoded(record)});
}

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<Status>> Create(Context ctx, CreateStatusDTO dto) override {
    database::Statement write{kCreate,
                              database::Args{std::move(dto.Name), std::move(dto.Description)}};
    // No arguments, because the statement looks up the new id itself.
    database::Statement publish{kPublishCreated, {}};
    co_return co_await WriteAndPublish<Status>(*client_, ctx, std::move(write), std::move(publish),
                                               ScanStatus<database::Row>);
  }

  awaitable<Result<std::vector<Status>>> Find(Context ctx) override {
    co_return co_await FindAll<Status>(*client_, ctx, kFind, ScanStatus<database::Rows>);
  }

  awaitable<Result<Status>> FindOne(Context ctx, uint64_t id) override {
    database::Args args{id};
    database::Row row = co_await client_->QueryRow(ctx, kFindOne, std::move(args));
    Status status;
    // Works on a single row just as Find's scan works on a cursor, because kFindOne selects the
    // position as well.
    if (auto scanned = ScanStatus(row, status); !scanned)
      co_return LoggedPlain("", scanned.error());
    co_return status;
  }

  // A status that issues still refer to is refused. The lock comes first: no
  // issue can then come to refer to it, so the count holds until the removal.
  awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) override {
    RemovalGuard guard;
    guard.statements.push_back({kLockStatus, database::Args{id}});
    guard.statements.push_back({kCountIssues, database::Args{id}});
    guard.refusal = [](std::vector<Result<database::Rows>>& answers) -> std::optional<Error> {
      if (HoldsIssues(answers[1])) return Error{std::string(kHasIssues)};
      return std::nullopt;
    };
    database::Statement publish = events::Publish(events::kStatus, {"deleted", id});
    co_return co_await RemoveById(*client_, ctx, kRemove, id, kNotFound, std::move(publish),
                                  std::move(guard));
  }

  // The rename and the event that carries the renamed record, on one
  // transaction; a failure writes the plain line "error <text>".
  awaitable<Result<Status>> Rename(Context ctx, uint64_t id, std::string name) override {
    if (id > kLargestId) co_return Fail(std::string(kNotFound));
    co_return co_await InTransaction<Status>(
        *client_, ctx, [&](database::Tx& tx) { return RenameOn(tx, id, std::move(name)); });
  }

  // As the issue batch: the lock, every update and the event travel together,
  // and the whole order commits or none of it. A failure writes the plain line
  // "error <text>"; a list that is no order writes none.
  awaitable<Result<std::vector<uint32_t>>> Reorder(Context ctx,
                                                   std::vector<uint32_t> ids) override {
    co_return co_await InTransaction<std::vector<uint32_t>>(
        *client_, ctx, [&](database::Tx& tx) { return ReorderOn(tx, std::move(ids)); });
  }

 private:
  // True when the count of a status's issues came and is not zero.
  static bool HoldsIssues(Result<database::Rows>& counted) {
    uint64_t issues = 0;
    return counted && !counted->Err() && counted->Next() && counted->Scan(issues) && issues > 0;
  }

  // Renames the status, then publishes the record as stored.
  static awaitable<Result<Status>> RenameOn(database::Tx& tx, uint64_t id, std::string name) {
    database::Args args{id, std::move(name)};
    Result<database::Rows> rows = co_await tx.Query(kRename, std::move(args));
    if (rows && !rows->Err() && rows->Count() == 0) co_return Fail(std::string(kNotFound));
    database::Row row(std::move(rows));
    Status status;
    if (auto scanned = ScanStatus(row, status); !scanned) {
      co_return LoggedPlain("error ", scanned.error());
    }
    std::vector<database::Statement> statements;
    statements.push_back(PublishRenamed(status));
    std::vector<Result<database::Rows>> published = co_await tx.QueryEach(std::move(statements));
    if (std::optional<Error> failed = FirstFailure(published)) {
      co_return LoggedPlain("error ", *failed);
    }
    co_return status;
  }

  static awaitable<Result<std::vector<uint32_t>>> ReorderOn(database::Tx& tx,
                                                            std::vector<uint32_t> ids) {
    std::vector<database::Statement> statements;
    statements.push_back({kLockAll, {}});
    for (size_t index = 0; index < ids.size(); ++index) {
      statements.push_back({kPlace, database::Args{static_cast<int64_t>(index), ids[index]}});
    }
    statements.push_back(events::Publish(events::kStatusOrder, {"ordered", ids}));
    std::vector<Result<database::Rows>> answers = co_await tx.QueryEach(std::move(statements));
    Result<void> ordered = OrderedBy(answers, ids);
    if (!ordered) co_return std::unexpected(ordered.error());
    co_return ids;
  }

  // Whether the answers of an order may commit: the locked statuses are those
  // the list names, and every update and the event went well.
  static Result<void> OrderedBy(std::vector<Result<database::Rows>>& answers,
                                const std::vector<uint32_t>& ids) {
    Result<database::Rows>& locked = answers.front();
    if (!locked) return LoggedPlain("error ", locked.error());
    std::vector<uint32_t> stored;
    while (locked->Next()) {
      if (auto scanned = locked->Scan(stored.emplace_back()); !scanned) {
        return LoggedPlain("error ", scanned.error());
      }
    }
    if (locked->Err()) return LoggedPlain("error ", *locked->Err());
    if (std::optional<std::string> problem = OrderProblem(ids, std::move(stored))) {
      return Fail(std::move(*problem));
    }
    if (std::optional<Error> failed = FirstFailure(answers)) return LoggedPlain("error ", *failed);
    return {};
  }

  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::status
