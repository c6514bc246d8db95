/*
 * Reads comments with single queries and makes each write as a batch of statements on one
 * transaction. OnOneTransaction hands the batch's answers to a predicate, which decides between
 * commit and rollback; edits and removals share one that also applies the author rule. Answers are
 * found by position, so the order of the statements matters: the first tells whether the issue or
 * comment exists, and the last holds the comment read back or the count of removed rows.
 */
#include "internal/repository/comment/comment.h"

#include <optional>
#include <utility>

#include "internal/repository/comment/statements.h"

namespace tracker::repository::comment {
namespace {

using boost::asio::awaitable;
using Answers = std::vector<Result<database::Rows>>;

// A template because Find scans from a list of rows and ReadBack from a single row. The arguments
// must keep the column order of kCommentColumns.
template <class Source>
Result<void> ScanComment(Source& source, Comment& comment) {
  // The author comes from a left join and may be all NULL, so its columns are gathered here before
  // they become comment.Author.
  user::JoinedUser author;
  Result<void> scanned =
      source.Scan(comment.ID, comment.IssueID, author.ID, author.Login, author.Name, author.Removed,
                  comment.Body, comment.Created, comment.Edited);
  comment.Author = author.Get();
  return scanned;
}

// The comment that the last answer read back.
Result<Comment> ReadBack(Answers& answers) {
  // Takes the last answer over, so it must not be read again. Callers rule out failed statements
  // first.
  database::Row row(std::move(answers.back()));
  Comment comment;
  if (Result<void> scanned = ScanComment(row, comment); !scanned) {
    return LoggedPlain("error ", scanned.error());
  }
  return comment;
}

// Whether the locked comment (the first answer) may be changed by `actor`:
// "comment not found" when there is none, kNotTheAuthor when it is another's.
Result<void> MayChange(Answers& answers, Actor actor) {
  // A failure anywhere in the batch comes before the author rule, so a database error is not
  // mistaken for a missing comment.
  if (std::optional<Error> failed = FirstFailure(answers)) return LoggedPlain("error ", *failed);
  database::Row row(std::move(answers.front()));
  std::optional<uint32_t> author;
  // The lock statement gives no row for an unknown id, and the scan then fails; any failure of
  // this scan is answered as not found.
  if (Result<void> scanned = row.Scan(author); !scanned) {
    return Fail(std::string(kCommentNotFound));
  }
  // A comment without an author has an empty optional here, which differs from any set actor: user
  // 7 may not change it. With no actor the comparison is skipped.
  if (actor && author != actor) return Fail(std::string(kNotTheAuthor));
  return {};
}

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<std::vector<Comment>>> Find(Context ctx, uint64_t issue_id) override {
    // 2147483647 still goes to the database; 2147483648 is answered here, without a query.
    if (issue_id > kLargestId) co_return Fail(std::string(kIssueNotFound));
    database::Args args{issue_id};
    Result<database::Rows> rows = co_await client_->Query(ctx, kFindComments, std::move(args));
    if (!rows) co_return LoggedDated("rows", rows.error());
    std::vector<Comment> comments;
    comments.reserve(rows->Count());
    while (rows->Next()) {
      if (Result<void> scanned = ScanComment(*rows, comments.emplace_back()); !scanned) {
        co_return LoggedDated("scan", scanned.error());
      }
    }
    if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
    // An empty list can mean an issue without comments or no such issue, so only then is a second
    // query spent on telling them apart.
    if (comments.empty()) {
      Result<bool> exists = co_await IssueExists(*client_, ctx, issue_id);
      if (!exists) co_return LoggedDated("rows", exists.error());
      if (!*exists) co_return Fail(std::string(kIssueNotFound));
    }
    co_return comments;
  }

  awaitable<Result<Comment>> Create(Context ctx, uint64_t issue_id, Actor author,
                                    std::string body) override {
    if (issue_id > kLargestId) co_return Fail(std::string(kIssueNotFound));
    const uint32_t author_arg = ActorArg(author);
    std::vector<database::Statement> statements;
    statements.push_back({kFindIssueOfComment, database::Args{issue_id}});
    statements.push_back({kInsertComment, database::Args{issue_id, author_arg, std::move(body)}});
    // This entry, the notification and the read-back take the new id from currval, so they must
    // follow the insert on the same connection.
    statements.push_back({kRecordCommented, database::Args{issue_id, author_arg}});
    statements.push_back({kPublishCommentCreated, database::Args{issue_id}});
    statements.push_back({kFindNewComment, database::Args{}});
    auto keep = [](const Answers& answers) { return !FirstFailure(answers); };
    Result<Answers> answers = co_await OnOneTransaction(*client_, ctx, std::move(statements), keep);
    if (!answers) co_return LoggedPlain("error ", answers.error());
    // Must come before the general failure check: for an unknown issue the insert's error would
    // otherwise hide the lookup's empty answer. A failed lookup has no count, hence the test of
    // front() first.
    if (answers->front() && answers->front()->Count() == 0) {
      co_return Fail(std::string(kIssueNotFound));
    }
    if (std::optional<Error> failed = FirstFailure(*answers)) {
      co_return LoggedPlain("error ", *failed);
    }
    co_return ReadBack(*answers);
  }

  awaitable<Result<Comment>> Update(Context ctx, uint64_t id, Actor actor,
                                    std::string body) override {
    if (id > kLargestId) co_return Fail(std::string(kCommentNotFound));
    std::vector<database::Statement> statements;
    statements.push_back({kLockComment, database::Args{id}});
    // The edit is sent along with the lock, before the author is known; a refused one is undone by
    // the rollback.
    statements.push_back({kEditComment, database::Args{id, std::move(body)}});
    statements.push_back({kRecordCommentEdited, database::Args{id, ActorArg(actor)}});
    statements.push_back({kPublishCommentUpdated, database::Args{id}});
    statements.push_back({kFindComment, database::Args{id}});
    Result<Answers> answers = co_await ChangeOnOneTransaction(ctx, std::move(statements), actor);
    // ChangeOnOneTransaction has already written the line for a failure that gets one, so it is
    // passed on as it is.
    if (!answers) co_return std::unexpected(answers.error());
    co_return ReadBack(*answers);
  }

  awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id, Actor actor) override {
    if (id > kLargestId) co_return Fail(std::string(kCommentNotFound));
    std::vector<database::Statement> statements;
    statements.push_back({kLockComment, database::Args{id}});
    // The entry and the notification select from the comment's row, so they must run before the
    // delete; after it they would find nothing.
    statements.push_back({kRecordCommentDeleted, database::Args{id, ActorArg(actor)}});
    statements.push_back({kPublishCommentDeleted, database::Args{id}});
    statements.push_back({kDeleteComment, database::Args{id}});
    Result<Answers> answers = co_await ChangeOnOneTransaction(ctx, std::move(statements), actor);
    if (!answers) co_return std::unexpected(answers.error());
    // The delete is last in the batch, so its affected rows are the result. MayChange has ruled
    // out a failed answer before the dereference.
    co_return answers->back()->Affected();
  }

 private:
  // Sends an edit's or a removal's statements, the lock first, and commits
  // them only when the locked comment exists and the actor may change it.
  awaitable<Result<Answers>> ChangeOnOneTransaction(Context ctx,
                                                    std::vector<database::Statement> statements,
                                                    Actor actor) {
    Result<void> allowed;
    // Takes the answers as non-const because MayChange moves the first one out. The verdict is
    // kept in `allowed`, which outlives the call.
    auto keep = [&allowed, actor](Answers& answers) {
      allowed = MayChange(answers, actor);
      return allowed.has_value();
    };
    Result<Answers> answers = co_await OnOneTransaction(*client_, ctx, std::move(statements), keep);
    if (!answers) co_return LoggedPlain("error ", answers.error());
    // A rollback still returns the answers as a success, so a refusal shows only here: when user 7
    // edits a comment of user 3, `answers` has a value and `allowed` holds kNotTheAuthor.
    if (!allowed) co_return std::unexpected(allowed.error());
    co_return answers;
  }

  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::comment
