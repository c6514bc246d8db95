-- GET /api/issues/{id}/history: the first page (50) of issue 1's 200 entries.
\set id 1
\set before 9223372036854775807
\set limit 50
select h.id, h.issue_id, u.id, u.login, coalesce(u.name, u.login), u.removed, h.kind,
  h.created,
  (h.data->>'status_id')::int8, h.data->>'from', h.data->>'to',
  (h.data->>'from_status_id')::int8, (h.data->>'to_status_id')::int8,
  (h.data->>'user_id')::int8, (h.data->>'comment_id')::int8
from issue_history h left join users u on u.id = h.actor_id
where h.issue_id = :id and h.id < :before::int8
order by h.id desc limit :limit::int8;
