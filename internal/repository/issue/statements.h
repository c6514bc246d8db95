#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/events/events.h"

namespace tracker::repository::issue {

// The joined read of issues with their project and status, up to its last line.
// Rows are taken apart by column position: several output names repeat.
inline constexpr std::string_view kJoinedSelect =
    "select \n"
    "    \ti.\"id\", \n"
    "    \ti.\"name\", \n"
    "    \ti.\"description\", \n"
    "    \ti.\"position\", \n"
    "    \ti.\"created\", \n"
    "    \ti.\"project_id\", \n"
    "    \ti.\"status_id\", \n"
    "    \tp.\"id\" as project_id, \n"
    "    \tp.\"name\" as project_name, \n"
    "    \tp.\"description\" as project_description, \n"
    "    \tp.\"key\" as project_key, \n"
    "    \ts.\"id\" as status_id, \n"
    "    \ts.\"name\" as status_name, \n"
    "    \ts.\"description\" as status_description, \n"
    "    \ts.\"position\" as position \n"
    "\tfrom issues i \n"
    "\tjoin projects p on p.id = project_id\n"
    "\tjoin statuses s on s.id = status_id\n";

inline const std::string kFindIssues = std::string(kJoinedSelect) + "\torder by i.id asc";
inline const std::string kFindIssue = std::string(kJoinedSelect) + "\twhere i.\"id\" = $1";

// The list a page at a time: the issues after an id, in ascending id; of every
// project, or of the lowest id among the projects whose key matches $2 in any
// letter case. A page is small enough to be a short statement and a small
// result. The first page is a joined read; the pages after it read the issues'
// own columns alone, and the statuses and projects that the list has not met
// yet by id, so that a long list carries no copy of them per row. Either kind
// of page ends its columns with the issue's assignee.
inline constexpr uint32_t kPageSize = 250;
inline const std::string kPageOrder = "asc limit " + std::to_string(kPageSize);
inline const std::string kProjectOfKey =
    "(select id from projects where upper(key) = upper($2) order by id limit 1)\n";
// The joined read's columns, then the assignee.
inline const std::string kJoinedPageSelect = [] {
  const std::string_view last = "s.\"position\" as position \n";
  std::string select(kJoinedSelect);
  return select.replace(select.find(last), last.size(),
                        "s.\"position\" as position, \n    \ti.\"assignee_id\" \n");
}();
inline const std::string kFindJoinedIssuesAfter =
    kJoinedPageSelect + "\twhere i.id > $1\n\torder by i.id " + kPageOrder;
inline const std::string kFindJoinedProjectIssuesAfter =
    kJoinedPageSelect + "\twhere i.id > $1 and i.project_id = " + kProjectOfKey +
    "\torder by i.id " + kPageOrder;
inline constexpr std::string_view kOwnColumns =
    "select id, name, description, position, created, project_id, status_id, assignee_id "
    "from issues\n";
inline const std::string kFindIssueRowsAfter =
    std::string(kOwnColumns) + "where id > $1\norder by id " + kPageOrder;
inline const std::string kFindProjectIssueRowsAfter =
    std::string(kOwnColumns) + "where id > $1 and project_id = " + kProjectOfKey + "order by id " +
    kPageOrder;
// The comment counts of a page's issues: of those with ids after $1 up to $2
// that have comments, read from the comments' index alone.
inline constexpr std::string_view kCountCommentsBetween =
    "select issue_id, count(*) from comments\n"
    "where issue_id > $1::int8 and issue_id <= $2::int8\n"
    "group by issue_id";
inline constexpr std::string_view kFindStatusesByIds =
    "select id, name, description, position from statuses where id = any($1::int8[])";
inline constexpr std::string_view kFindProjectsByIds =
    "select id, name, description, key from projects where id = any($1::int8[])";

inline constexpr std::string_view kCreateIssue =
    "insert into issues (name, description, project_id, status_id, position) \n"
    "\tvalues ($1, $2, $3, $4, $5) \n"
    "\treturning id";

inline constexpr std::string_view kUpdatePosition =
    "update issues set \"position\" = $1, \"status_id\"=$2 where \"id\"=$3 returning id";

// Locks the rows of a position batch in ascending id, so that batches that share
// rows wait for each other instead of deadlocking. The ids travel as int8[] so
// that an id beyond the column's range fails in its own update, with that
// statement's error.
inline constexpr std::string_view kLockIssues =
    "select id from issues where id = any($1::int8[]) order by id for update";

// Fails (a division by zero) unless the ids, as int8[], name $2 distinct issues:
// after a batch's updates it rolls the batch back where one found no row.
inline constexpr std::string_view kCheckIssuesFound =
    "select 1 / (count(*) = $2)::int from issues where id = any($1::int8[])";

// An issue change locks, in this order: the row of the new status, so that moves
// into one column take their places one after another; then the issue and the
// cards of that column in ascending id, the position batch's order, so that a
// change and a batch never wait for each other in a circle. The status row is
// locked "for no key update", which leaves the key-share locks of foreign-key
// checks free.
inline constexpr std::string_view kLockStatus =
    "select id from statuses where id = $1 for no key update";
inline constexpr std::string_view kLockIssueAndColumn =
    "select id from issues where id = $1 or status_id = $2 order by id for update";
inline constexpr std::string_view kLockIssue = "select id from issues where id = $1 for update";

inline constexpr std::string_view kRenameIssue =
    "update issues set \"name\" = $2 where \"id\" = $1";
inline constexpr std::string_view kDescribeIssue =
    "update issues set \"description\" = $2 where \"id\" = $1";
// A move to another status puts the issue after the last card there.
inline constexpr std::string_view kMoveIssue =
    "update issues set \"status_id\" = $2, \"position\" = "
    "(select coalesce(max(\"position\") + 1, 0) from issues where \"status_id\" = $2) "
    "where \"id\" = $1 and \"status_id\" <> $2";

inline constexpr std::string_view kRemoveIssue = "delete from issues where id=$1";

// An issue's assignee and its comment count, read beside the described read of
// one issue.
inline constexpr std::string_view kFindIssueExtras =
    "select assignee_id, (select count(*) from comments where issue_id = $1) from issues "
    "where id = $1";

// An assignment names a user who exists.
inline constexpr std::string_view kFindAssignee = "select id from users where id = $1";
inline constexpr std::string_view kAssignIssue =
    "update issues set \"assignee_id\" = $2 where \"id\" = $1";
inline constexpr std::string_view kUnassignIssue =
    "update issues set \"assignee_id\" = null where \"id\" = $1";

// The history entries of the writes. An entry of a change goes before the
// update it records, so that it reads the value the update replaces, and is
// written only when the value changes: $1 the issue, $2 the actor (0 for
// nobody), $3 the new value.
inline constexpr std::string_view kRecordRenamed =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "select id, nullif($2, 0), 'renamed', jsonb_build_object('from', name, 'to', $3::text)\n"
    "from issues where id = $1 and name <> $3::text";
inline constexpr std::string_view kRecordDescribed =
    "insert into issue_history (issue_id, actor_id, kind)\n"
    "select id, nullif($2, 0), 'described'\n"
    "from issues where id = $1 and description is distinct from $3::text";
inline constexpr std::string_view kRecordMoved =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "select id, nullif($2, 0), 'moved',\n"
    "  jsonb_build_object('from_status_id', status_id, 'to_status_id', $3::int4)\n"
    "from issues where id = $1 and status_id <> $3::int4";
inline constexpr std::string_view kRecordAssigned =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "select id, nullif($2, 0), 'assigned', jsonb_build_object('user_id', $3::int4)\n"
    "from issues where id = $1 and assignee_id is distinct from $3::int4";
// Takes no $3: the entry names the assignee that goes.
inline constexpr std::string_view kRecordUnassigned =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "select id, nullif($2, 0), 'unassigned', jsonb_build_object('user_id', assignee_id)\n"
    "from issues where id = $1 and assignee_id is not null";
// A creation's entry follows its insert: $1 the actor, $2 the status.
inline constexpr std::string_view kRecordCreated =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "values (currval(pg_get_serial_sequence('issues', 'id')), nullif($1, 0), 'created',\n"
    "  jsonb_build_object('status_id', $2::int4))";
// A position batch's entries follow its lock: a move for each listed issue that
// comes from another status. $1 the ids, $2 the status, $3 the actor.
inline constexpr std::string_view kRecordBatchMoved =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "select id, nullif($3, 0), 'moved',\n"
    "  jsonb_build_object('from_status_id', status_id, 'to_status_id', $2::int4)\n"
    "from issues where id = any($1::int8[]) and status_id <> $2::int4 order by id";

// The notifications of a creation (after its insert), a change (after its
// updates) and a removal (before its delete, locking the row), each with the
// issue's project and status. Every value is a number, so format() writes
// valid JSON.
inline const std::string kPublishCreated = events::NotifyStatement(
    events::kIssue, {"created"},
    {"currval(pg_get_serial_sequence('issues', 'id'))", "$1::int8", "$2::int8"});
inline const std::string kPublishUpdated =
    events::NotifyStatement(events::kIssue, {"updated"}, {"id", "project_id", "status_id"}) +
    " from issues where id = $1";
inline const std::string kPublishDeleted =
    events::NotifyStatement(events::kIssue, {"deleted"}, {"id", "project_id", "status_id"}) +
    " from issues where id = $1 for update";

}  // namespace tracker::repository::issue
