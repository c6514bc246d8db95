-- The list is read a page at a time in id order, and the board reads one
-- project's issues: (project_id, id) gives a project's page in order, and
-- serves every lookup by project that the index on project_id alone served.
create index if not exists issues_project_id_id_idx on issues (project_id, id);
drop index if exists issues_project_id_idx;

-- A board finds its project by key in any letter case.
create index if not exists projects_upper_key_id_idx on projects (upper(key), id);
