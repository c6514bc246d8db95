-- Benchmark data: 5 statuses, 10 projects and :issues issues (psql variable), 20
-- users assigned to half of them, and 100 comments and 200 history entries on issue 1.
-- Texts are made of plain words at lengths a team writes: issue names of 4 to 12
-- words, descriptions of 20 to 100 words, every fifth description absent.
-- setseed makes every run load the same rows.

truncate issues, statuses, projects, users restart identity cascade;
alter sequence statuses_position_seq restart;

do $$ begin perform setseed(0.42); end $$;

insert into statuses (name, description)
values ('To do', 'Accepted and waiting for someone to pick it up'),
       ('In progress', 'Someone is working on it right now'),
       ('Review', 'Done by its author, waiting for a second pair of eyes'),
       ('Testing', null),
       ('Done', 'Merged, deployed and checked');

insert into projects (name, description, key)
values ('Alpha billing', 'Invoices, payment runs and the monthly statements for every customer', 'ALP'),
       ('Beta onboarding', 'The first week of a new customer: sign-up, import and training', 'BET'),
       ('Gamma reports', null, 'GAM'),
       ('Delta mobile', 'The phone client for field staff, offline first', 'DEL'),
       ('Epsilon search', 'Full-text search across tickets, documents and the wiki', 'EPS'),
       ('Zeta platform', 'Build pipeline, deployment and the shared libraries', 'ZET'),
       ('Eta support', null, 'ETA'),
       ('Theta analytics', 'Event collection, the warehouse and its dashboards', 'THE'),
       ('Iota security', 'Access reviews, audits and the yearly penetration test', 'IOT'),
       ('Kappa website', 'The public website, its blog and the documentation pages', 'KAP');

-- count random words of the list, joined by blanks.
create function pg_temp.bench_words(count integer) returns text language sql volatile as $$
  select string_agg(words[1 + floor(random() * array_length(words, 1))::int], ' ')
  from generate_series(1, count),
       (select string_to_array(
          'the a to of and in for on with is be that it as by this from we when should ' ||
          'user page list board column card issue project status login password order ' ||
          'request answer error message server client database query index table row ' ||
          'field value name key date time position drag drop move create delete update ' ||
          'read check test build deploy release review fix bug crash slow fast cache ' ||
          'memory disk network report export import search filter sort view dialog ' ||
          'button form input select menu after before while again every never only also ' ||
          'still first last next empty full customer team account invoice payment email ' ||
          'notification setting permission role', ' ') as words) as list
$$;

create temporary table bench_texts as
select i,
       pg_temp.bench_words(4 + floor(random() * 9)::int) as name,
       case when random() < 0.2 then null
            else pg_temp.bench_words(20 + floor(random() * 81)::int) end as description,
       1 + (i - 1) % 10 as project_id,
       1 + floor(random() * 5)::int as status_id,
       now() - random() * interval '365 days' as created
from generate_series(1, :issues) i;

insert into issues (name, description, position, created, project_id, status_id)
select initcap(left(name, 1)) || substr(name, 2), description,
       row_number() over (partition by project_id, status_id order by i) - 1,
       created, project_id, status_id
from bench_texts
order by i;

-- The team: 20 people, one of whom is assigned to every other issue.
insert into users (login, password_hash, name)
select 'member' || n, '!', 'Member ' || n from generate_series(1, 20) n;
update issues set assignee_id = 1 + (id / 2) % 20 where id % 2 = 0;

-- Issue 1 is a much discussed card: 100 comments by the team, and the history
-- of them among 100 moves.
insert into comments (issue_id, author_id, body, created)
select 1, 1 + n % 20, pg_temp.bench_words(5 + n % 40), now() - (200 - n) * interval '1 hour'
from generate_series(1, 100) n;
insert into issue_history (issue_id, actor_id, kind, data, created)
select 1, 1 + n % 20,
       case when n % 2 = 0 then 'commented' else 'moved' end,
       case when n % 2 = 0 then jsonb_build_object('comment_id', n / 2)
            else jsonb_build_object('from_status_id', 1 + n % 5, 'to_status_id', 1 + (n + 1) % 5) end,
       now() - (200 - n) * interval '1 hour'
from generate_series(1, 200) n;

analyze issues, statuses, projects, users, comments, issue_history;
