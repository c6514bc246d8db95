#pragma once

#include <string>
#include <string_view>

#include "internal/events/events.h"

namespace tracker::repository::comment {

// A comment's columns with its author's, by position: id, issue_id, the
// author's id, login, name and removal (NULL without one), body, created,
// edited.
inline constexpr std::string_view kCommentColumns =
    "select c.id, c.issue_id, u.id, u.login, coalesce(u.name, u.login), u.removed, c.body,\n"
    "  c.created, c.edited\n"
    "from comments c left join users u on u.id = c.author_id\n";

// An issue's comments, oldest first.
inline const std::string kFindComments =
    std::string(kCommentColumns) + "where c.issue_id = $1\norder by c.id";
inline const std::string kFindComment = std::string(kCommentColumns) + "where c.id = $1";

// The id of the comment that the transaction has just inserted.
inline constexpr std::string_view kNewCommentId =
    "currval(pg_get_serial_sequence('comments', 'id'))";
inline const std::string kFindNewComment =
    std::string(kCommentColumns) + "where c.id = " + std::string(kNewCommentId);

// A creation: the issue is looked up first, so that an unknown one is told
// apart from other failures of the insert. $1 the issue, $2 the author (0 for
// nobody), $3 the body.
inline constexpr std::string_view kFindIssueOfComment = "select id from issues where id = $1";
inline constexpr std::string_view kInsertComment =
    "insert into comments (issue_id, author_id, body) values ($1, nullif($2, 0), $3)";
inline const std::string kRecordCommented =
    "insert into issue_history (issue_id, actor_id, kind, data) "
    "values ($1, nullif($2, 0), 'commented', jsonb_build_object('comment_id', " +
    std::string(kNewCommentId) + "))";
inline const std::string kPublishCommentCreated =
    events::NotifyStatement(events::kComment, {"created"}, {kNewCommentId, "$1::int8"});

// An edit or a removal locks the comment and reads its author, so that the
// author rule is checked on the row that changes. $1 is the comment; $2 the
// new body of an edit, or the actor (0 for nobody) of an entry.
inline constexpr std::string_view kLockComment =
    "select author_id from comments where id = $1 for update";
inline constexpr std::string_view kEditComment =
    "update comments set body = $2, edited = now() where id = $1";
inline constexpr std::string_view kRecordCommentEdited =
    "insert into issue_history (issue_id, actor_id, kind, data) "
    "select issue_id, nullif($2, 0), 'comment_edited', jsonb_build_object('comment_id', id) "
    "from comments where id = $1";
inline constexpr std::string_view kRecordCommentDeleted =
    "insert into issue_history (issue_id, actor_id, kind, data) "
    "select issue_id, nullif($2, 0), 'comment_deleted', jsonb_build_object('comment_id', id) "
    "from comments where id = $1";
inline constexpr std::string_view kDeleteComment = "delete from comments where id = $1";
inline const std::string kPublishCommentUpdated =
    events::NotifyStatement(events::kComment, {"updated"}, {"id", "issue_id"}) +
    " from comments where id = $1";
inline const std::string kPublishCommentDeleted =
    events::NotifyStatement(events::kComment, {"deleted"}, {"id", "issue_id"}) +
    " from comments where id = $1";

}  // namespace tracker::repository::comment
