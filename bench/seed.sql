-- Benchmark data: 5 statuses, 10 projects and :issues issues (psql variable).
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

analyze issues, statuses, projects, users;
