-- A later page of GET /api/issues/?project=KEY as the service reads it: the
-- issues' own columns (psql variables after, key).
select id, name, description, position, created, project_id, status_id, assignee_id from issues
where id > :after and project_id = (select id from projects where upper(key) = upper(:'key') order by id limit 1)
order by id asc limit 250;
