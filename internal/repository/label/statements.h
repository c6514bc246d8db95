#pragma once

#include <string>
#include <string_view>

#include "internal/events/events.h"

namespace tracker::repository::label {

inline constexpr std::string_view kFindProject = "select id from projects where id = $1";
inline constexpr std::string_view kFindLabels =
    "select id, project_id, name, color from labels where project_id = $1 order by lower(name), id";
inline constexpr std::string_view kFindLabel =
    "select id, project_id, name, color from labels where id = $1";
// A name taken in the project, regardless of letter case, inserts nothing.
inline constexpr std::string_view kCreateLabel =
    "insert into labels (project_id, name, color) values ($1, $2, $3)\n"
    "on conflict do nothing returning id, project_id, name, color";
// $2 and $3 are the new name and colour; an empty one keeps the stored one.
inline constexpr std::string_view kUpdateLabel =
    "update labels set name = coalesce(nullif($2::text, ''), name),\n"
    "  color = coalesce(nullif($3::text, ''), color)\n"
    "where id = $1 returning id, project_id, name, color";
inline constexpr std::string_view kRemoveLabel = "delete from labels where id = $1";

// An issue's change of marks locks the issue first.
inline constexpr std::string_view kLockIssue =
    "select project_id from issues where id = $1 for update";
// How many of the ids $2 are labels of the project $1.
inline constexpr std::string_view kCountProjectLabels =
    "select count(*) from labels where project_id = $1 and id = any($2::int4[])";
// The history entries go before the changes they record, so that they read
// the values the changes replace, and only when the value changes. $2 is the
// new value: the ascending label ids, or the date ('' for none); $3 the actor
// (0 for nobody).
inline constexpr std::string_view kRecordLabels =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "select $1, nullif($3, 0), 'labels', jsonb_build_object('from', to_jsonb(old.ids), 'to', "
    "to_jsonb($2::int4[]))\n"
    "from (select coalesce(array_agg(label_id order by label_id), '{}') as ids\n"
    "      from issue_labels where issue_id = $1) old\n"
    "where old.ids <> $2::int4[]";
inline constexpr std::string_view kUnlabelIssue =
    "delete from issue_labels where issue_id = $1 and label_id <> all($2::int4[])";
inline constexpr std::string_view kLabelIssue =
    "insert into issue_labels (issue_id, label_id) select $1, unnest($2::int4[])\n"
    "on conflict do nothing";
inline constexpr std::string_view kRecordDue =
    "insert into issue_history (issue_id, actor_id, kind, data)\n"
    "select id, nullif($3, 0), 'due', jsonb_build_object('from', due, 'to', nullif($2::text, "
    "'')::date)\n"
    "from issues where id = $1 and due is distinct from nullif($2::text, '')::date";
inline constexpr std::string_view kSetDue =
    "update issues set due = nullif($2::text, '')::date where id = $1";
inline const std::string kPublishMarked =
    events::NotifyStatement(events::kIssue, {"updated"}, {"id", "project_id", "status_id"}) +
    " from issues where id = $1";

// The marks of the listed issues that have any: the due date ('' for none)
// and the label ids, ascending and separated by commas.
inline constexpr std::string_view kFindMarks =
    "select i.id, coalesce(to_char(i.due, 'YYYY-MM-DD'), ''),\n"
    "  coalesce((select string_agg(l.label_id::text, ',' order by l.label_id)\n"
    "            from issue_labels l where l.issue_id = i.id), '')\n"
    "from issues i where i.id = any($1::int4[])\n"
    "  and (i.due is not null or exists (select from issue_labels l where l.issue_id = i.id))";

// The search across projects, on the titles' trigram index: the titles equal
// to the query in any letter case, and the first 200 that hold its words or
// come close to them by trigrams, ranked with the exact title first, then by
// word similarity and whole similarity. The cap keeps a common word's search
// short: among its many titles, those ranked are the first found. $1 the
// query, $2 the query as a LIKE pattern of a substring, $3 as a pattern of the
// whole title, $4 the limit.
inline constexpr std::string_view kSearch =
    "with candidates as (\n"
    "  (select id from issues where name ilike $3::text limit 50)\n"
    "  union\n"
    "  (select id from issues where $1::text <% name or name ilike $2::text limit 200)\n"
    ")\n"
    "select i.id, p.key, i.name, s.name, coalesce(left(i.description, 160), '')\n"
    "from candidates c\n"
    "join issues i on i.id = c.id\n"
    "join projects p on p.id = i.project_id\n"
    "join statuses s on s.id = i.status_id\n"
    "order by lower(i.name) = lower($1::text) desc, word_similarity($1::text, i.name) desc,\n"
    "  similarity($1::text, i.name) desc, i.id\n"
    "limit $4";
// The planner cannot tell a rare word from a common one in a plan made once
// for any query, and then reads every title; the search's transaction keeps it
// on the index.
inline constexpr std::string_view kSearchOnIndex = "set local enable_seqscan = off";

}  // namespace tracker::repository::label
