-- POST /api/login: the stored credential of the login (-D login=...).
select id, login, coalesce(name, login), password_hash from users where login = :login;
