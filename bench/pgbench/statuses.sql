-- GET /api/statuses/
select id, name, description, position from statuses order by position asc;
