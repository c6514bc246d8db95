-- Demo data for a new development database.

insert into projects (name, description, key)
values ('Backend', 'The service and its API', 'BAC');

insert into statuses (name, description)
values ('To do', 'Not started yet'),
       ('In progress', 'Being worked on'),
       ('Done', 'Finished');

insert into issues (name, description, project_id, status_id, position)
select i.name, i.description, p.id, s.id, i.position
from (values (1, 'Write the schema', 'Tables, keys and indexes', 'Done', 0),
             (2, 'List projects', 'GET /api/projects', 'In progress', 0),
             (3, 'Re-order a column', 'One batch per drop', 'To do', 0),
             (4, 'Log in', 'Check a login and password', 'To do', 1))
       as i (n, name, description, status, position)
join statuses s on s.name = i.status
cross join (select id from projects where key = 'BAC' order by id limit 1) p
order by i.n;
