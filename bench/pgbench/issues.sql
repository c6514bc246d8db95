-- Baseline: GET /api/issues/ in one statement, the joined read of every issue (the
-- text of the repository's Find). The service reads the list in pages of 250;
-- this is the database's limit for the same rows.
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
	order by i.id asc;
