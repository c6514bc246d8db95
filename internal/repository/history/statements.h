#pragma once

#include <string_view>

namespace tracker::repository::history {

// A page of an issue's history, newest first: the entries of issue $1 before
// id $2, at most $3 of them, each with its actor's id, login, name and removal (NULL
// without one) and the values of its data by name.
inline constexpr std::string_view kFindHistoryPage =
    "select h.id, h.issue_id, u.id, u.login, coalesce(u.name, u.login), u.removed, h.kind,\n"
    "  h.created,\n"
    "  (h.data->>'status_id')::int8, h.data->>'from', h.data->>'to',\n"
    "  (h.data->>'from_status_id')::int8, (h.data->>'to_status_id')::int8,\n"
    "  (h.data->>'user_id')::int8, (h.data->>'comment_id')::int8\n"
    "from issue_history h left join users u on u.id = h.actor_id\n"
    "where h.issue_id = $1 and h.id < $2::int8\n"
    "order by h.id desc limit $3::int8";

}  // namespace tracker::repository::history
