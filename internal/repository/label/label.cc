/*
 * Turns calls about labels, an issue's marks and the title search into SQL statements, and their
 * rows into model objects. Reads and writes of labels go straight to the shared client, with Find
 * and Create first checking that the project exists. Mark and Search open a transaction, since
 * their statements depend on one another: Mark hands its transaction to MarkOn and then commits or
 * rolls back by the result. Refusals such as an unknown id return through Fail with a fixed text,
 * while database errors pass through LoggedDated or LoggedPlain.
 */
#include "internal/repository/label/label.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "internal/repository/common.h"
#include "internal/repository/label/statements.h"

namespace tracker::repository::label {
namespace {

using boost::asio::awaitable;
using tracker::label::CreateLabelDTO;
using tracker::label::Label;
using tracker::label::MarksDTO;
using tracker::label::SearchHit;
using tracker::label::UpdateLabelDTO;

// Serves a single row as well as a row set. The fields follow the column order that the find,
// create and update statements share, so a change to one of them must be made in all.
template <class Source>
Result<void> ScanLabel(Source& source, Label& label) {
  return source.Scan(label.ID, label.ProjectID, label.Name, label.Color);
}

// The order is that of the columns of kSearch. The snippet is the first 160 characters of the
// description, or empty when there is none.
Result<void> ScanHit(database::Rows& rows, SearchHit& hit) {
  return rows.Scan(hit.ID, hit.ProjectKey, hit.Name, hit.StatusName, hit.Snippet);
}

// A unique index refused the write.
bool IsUniqueViolation(const Error& error) {
  // The code is looked for in the message text, so this depends on the client keeping "(SQLSTATE
  // ...)" in it.
  return error.message.find("(SQLSTATE 23505)") != std::string::npos;
}

// "1,4,9" as its numbers.
std::vector<uint32_t> ParseIds(std::string_view text) {
  std::vector<uint32_t> ids;
  while (!text.empty()) {
    uint32_t id = 0;
    // For "1,4,9" the number stops at the comma, leaving ",4,9"; the comma is dropped below and
    // the next round starts at "4,9". An empty text gives no ids.
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), id);
    // A piece that is no number, or is too large for 32 bits, ends the parse and keeps the ids
    // read so far.
    if (failed != std::errc()) break;
    ids.push_back(id);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (!text.empty()) text.remove_prefix(1);
  }
  return ids;
}

// The query as a LIKE pattern of itself, its wildcards taken literally.
std::string LikePattern(std::string_view query) {
  std::string pattern;
  for (char c : query) {
    // The backslash is LIKE's own escape character, so it needs escaping too, or it would take the
    // character after it literally and vanish from the match. "5%_a" becomes "5\%\_a".
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The pattern that finds the query anywhere in a title.
std::string SubstringPattern(std::string_view query) {
  // Only the outer two signs act as wildcards: "50%" gives "%50\%%".
  std::string pattern(1, '%');
  pattern.append(LikePattern(query));
  pattern.push_back('%');
  return pattern;
}

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<std::vector<Label>>> Find(Context ctx, uint64_t project_id) override {
    // Without this check an unknown project would look like one that has no labels.
    Result<void> found = co_await ProjectExists(ctx, project_id);
    if (!found) co_return std::unexpected(found.error());
    database::Args args{project_id};
    Result<database::Rows> rows = co_await client_->Query(ctx, kFindLabels, std::move(args));
    if (!rows) co_return LoggedDated("rows", rows.error());
    std::vector<Label> labels;
    while (rows->Next()) {
      if (auto scanned = ScanLabel(*rows, labels.emplace_back()); !scanned) {
        co_return LoggedDated("scan", scanned.error());
      }
    }
    // The loop also ends when reading fails midway, so a short list must not be returned before
    // this check.
    if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
    co_return labels;
  }

  awaitable<Result<Label>> Create(Context ctx, uint64_t project_id, CreateLabelDTO dto) override {
    // Has to come first, because a missing row from the insert is read below as a name already
    // taken.
    Result<void> found = co_await ProjectExists(ctx, project_id);
    if (!found) co_return std::unexpected(found.error());
    database::Args args{project_id, std::move(dto.Name), std::move(dto.Color)};
    database::Row row = co_await client_->QueryRow(ctx, kCreateLabel, std::move(args));
    // The insert does nothing on a conflict and then returns no row, hence "label exists" as the
    // answer for no row.
    co_return ScannedLabel(row, kLabelExists);
  }

  awaitable<Result<Label>> Update(Context ctx, uint64_t id, UpdateLabelDTO dto) override {
    if (id > kLargestId) co_return Fail(std::string(kLabelNotFound));
    // A key that was not sent travels as an empty text, which the statement replaces with the
    // stored value. An empty text that was sent therefore changes nothing either.
    database::Args args{id, dto.Name.value_or(""), dto.Color.value_or("")};
    database::Row row = co_await client_->QueryRow(ctx, kUpdateLabel, std::move(args));
    // Here no row means that no label has the id. A taken name arrives as a unique violation
    // instead, since the update has no conflict clause.
    co_return ScannedLabel(row, kLabelNotFound);
  }

  awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) override {
    if (id > kLargestId) co_return Fail(std::string(kLabelNotFound));
    database::Args args{id};
    Result<database::CommandTag> removed =
        co_await client_->Exec(ctx, kRemoveLabel, std::move(args));
    if (!removed) co_return LoggedDated("exec error", removed.error());
    // A delete that matches nothing still succeeds, so the row count has to tell.
    if (removed->rows_affected == 0) co_return Fail(std::string(kLabelNotFound));
    co_return removed->rows_affected;
  }

  awaitable<Result<void>> Mark(Context ctx, uint32_t issue_id, MarksDTO marks,
                               Actor actor) override {
    if (issue_id > kLargestId) co_return Fail(std::string(kIssueNotFound));
    Result<std::unique_ptr<database::Tx>> tx = co_await client_->Begin(ctx);
    if (!tx) co_return LoggedPlain("error ", tx.error());
    Result<void> marked = co_await MarkOn(**tx, issue_id, std::move(marks), ActorArg(actor));
    // The rollback's own result is dropped so that the caller gets the error that caused it.
    if (!marked) {
      (void)co_await (*tx)->Rollback();
      co_return std::unexpected(marked.error());
    }
    Result<void> committed = co_await (*tx)->Commit();
    if (!committed) co_return LoggedPlain("error ", committed.error());
    co_return Result<void>{};
  }

  awaitable<Result<std::unordered_map<uint32_t, Marks>>> MarksOf(
      Context ctx, std::vector<uint32_t> issue_ids) override {
    std::unordered_map<uint32_t, Marks> marks;
    if (issue_ids.empty()) co_return marks;
    database::Args args{std::move(issue_ids)};
    Result<database::Rows> rows = co_await client_->Query(ctx, kFindMarks, std::move(args));
    if (!rows) co_return LoggedDated("rows", rows.error());
    while (rows->Next()) {
      uint32_t id = 0;
      std::string due;
      std::string labels;
      if (auto scanned = rows->Scan(id, due, labels); !scanned) {
        co_return LoggedDated("scan", scanned.error());
      }
      // Issues without marks get no row and so no entry; callers must take a missing id as
      // unmarked.
      Marks& issue = marks[id];
      issue.Labels = ParseIds(labels);
      if (!due.empty()) issue.Due = std::move(due);
    }
    if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
    co_return marks;
  }

  awaitable<Result<std::vector<SearchHit>>> Search(Context ctx, std::string query,
                                                   uint32_t limit) override {
    Result<std::unique_ptr<database::Tx>> tx = co_await client_->Begin(ctx);
    if (!tx) co_return LoggedDated("rows", tx.error());
    // "set local" lasts until the transaction ends, so it must run in the same transaction as the
    // search and does not stay on the connection afterwards.
    Result<database::CommandTag> on_index = co_await (*tx)->Exec(kSearchOnIndex, {});
    if (!on_index) co_return LoggedDated("rows", on_index.error());
    // For the query a_b the texts are a_b for the similarity, %a\_b% for a title holding it and
    // a\_b for a title equal to it.
    database::Args args{query, SubstringPattern(query), LikePattern(query), limit};
    Result<database::Rows> rows = co_await (*tx)->Query(kSearch, std::move(args));
    if (!rows) co_return LoggedDated("rows", rows.error());
    std::vector<SearchHit> hits;
    while (rows->Next()) {
      if (auto scanned = ScanHit(*rows, hits.emplace_back()); !scanned) {
        co_return LoggedDated("scan", scanned.error());
      }
    }
    if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
    // A read alone: its end changes nothing.
    (void)co_await (*tx)->Rollback();
    co_return hits;
  }

 private:
  awaitable<Result<void>> ProjectExists(Context ctx, uint64_t project_id) {
    if (project_id > kLargestId) co_return Fail(std::string(kProjectNotFound));
    database::Args args{project_id};
    Result<database::Rows> rows = co_await client_->Query(ctx, kFindProject, std::move(args));
    if (!rows) co_return LoggedDated("rows", rows.error());
    if (rows->Count() == 0) co_return Fail(std::string(kProjectNotFound));
    co_return Result<void>{};
  }

  // The label a write returned; no row is the refusal `none`, a name taken
  // "label exists".
  static Result<Label> ScannedLabel(database::Row& row, std::string_view none) {
    Label label;
    Result<void> scanned = ScanLabel(row, label);
    if (scanned) return label;
    // Compared with the client's exact wording; MarkOn relies on the same text.
    if (scanned.error().message == "no rows in result set") return Fail(std::string(none));
    if (IsUniqueViolation(scanned.error())) return Fail(std::string(kLabelExists));
    return LoggedPlain("error ", scanned.error());
  }

  // The statements of a change of marks, on its transaction, one at a time:
  // each depends on the one before.
  static awaitable<Result<void>> MarkOn(database::Tx& tx, uint32_t issue_id, MarksDTO marks,
                                        uint32_t actor) {
    database::Args lock_args{issue_id};
    // The row lock makes another change of this issue's marks wait until this transaction ends, so
    // the old values that the history entries read cannot shift in between. The same row gives the
    // project that the labels must belong to.
    database::Row locked = co_await tx.QueryRow(kLockIssue, std::move(lock_args));
    uint32_t project_id = 0;
    if (auto scanned = locked.Scan(project_id); !scanned) {
      if (scanned.error().message == "no rows in result set") {
        co_return Fail(std::string(kIssueNotFound));
      }
      co_return LoggedPlain("error ", scanned.error());
    }
    std::vector<database::Statement> statements;
    // An absent list leaves the labels alone. An empty one passes the count with 0 of 0 and
    // removes them all.
    if (marks.LabelIDs) {
      std::vector<uint32_t>& ids = *marks.LabelIDs;
      // The count below sees each label once, so a repeated id would make it fall short: 4,1,4
      // becomes 1,4 and must count 2. The history statement also compares the list with the stored
      // ids in ascending order.
      std::ranges::sort(ids);
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      database::Args count_args{project_id, ids};
      database::Row counted = co_await tx.QueryRow(kCountProjectLabels, std::move(count_args));
      uint64_t known = 0;
      if (auto scanned = counted.Scan(known); !scanned) {
        co_return LoggedPlain("error ", scanned.error());
      }
      if (known != ids.size()) co_return Fail(std::string(kLabelNotFound));
      // With 1,4 stored and 4,9 sent, the entry records 1,4 to 4,9, then label 1 is deleted and 9
      // inserted, while 4 keeps its row. The entry must come first to see the old ids, and the
      // last statement may take the list by move.
      statements.push_back({kRecordLabels, database::Args{issue_id, ids, actor}});
      statements.push_back({kUnlabelIssue, database::Args{issue_id, ids}});
      statements.push_back({kLabelIssue, database::Args{issue_id, std::move(ids)}});
    }
    // The outer optional tells whether a date was sent, the inner one whether it holds a value. A
    // date sent as none becomes '', which the statements turn into null.
    if (marks.Due) {
      std::string due = marks.Due->value_or("");
      statements.push_back({kRecordDue, database::Args{issue_id, due, actor}});
      statements.push_back({kSetDue, database::Args{issue_id, std::move(due)}});
    }
    // Queued even when no value changes. PostgreSQL delivers the notification at commit, so a
    // rollback drops it.
    statements.push_back({kPublishMarked, database::Args{issue_id}});
    std::vector<Result<database::Rows>> answers = co_await tx.QueryEach(std::move(statements));
    // One failed answer is enough to refuse the whole change, as Mark then rolls back.
    if (std::optional<Error> failed = FirstFailure(answers)) {
      co_return LoggedPlain("error ", *failed);
    }
    co_return Result<void>{};
  }

  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::label
