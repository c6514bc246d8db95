-- The first page of GET /api/issues/?project=KEY as the service reads it (psql variables after, key).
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
    	s."position" as position, 
    	i."assignee_id" 
	from issues i 
	join projects p on p.id = project_id
	join statuses s on s.id = status_id
	where i.id > :after and i.project_id = (select id from projects where upper(key) = upper(:'key') order by id limit 1)
	order by i.id asc limit 250;
