-- Baseline: GET /api/issues/?project=ALP in one statement, the joined read of one
-- project's issues. The service reads it in pages of 250 (project_page.sql, then
-- project_rows_page.sql); this is the database's limit for the same rows.
select 
    	i."id", 
    	i."name", 
    	i."description", 
    	i."position", 
    	i."created", 
    	i."project_id", 
    	i."status_id", 
    	p."id" as project_id, 
    	p."name" as project_name, 
    	p."description" as project_description, 
    	p."key" as project_key, 
    	s."id" as status_id, 
    	s."name" as status_name, 
    	s."description" as status_description, 
    	s."position" as position 
	from issues i 
	join projects p on p.id = project_id
	join statuses s on s.id = status_id
	where i.project_id = (select id from projects where upper(key) = upper('ALP') order by id limit 1)
	order by i.id asc;
