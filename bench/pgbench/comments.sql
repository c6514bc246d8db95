-- GET /api/issues/{id}/comments: the comments of issue 1, which has 100.
\set id 1
select c.id, c.issue_id, u.id, u.login, coalesce(u.name, u.login), u.removed, c.body,
  c.created, c.edited
from comments c left join users u on u.id = c.author_id
where c.issue_id = :id
order by c.id;
