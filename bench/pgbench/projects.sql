-- GET /api/projects
select id, name, description, key from projects order by id asc;
