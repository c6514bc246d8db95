-- Sign-in sessions. A row holds the SHA-256 of its token, never the token, so
-- a copy of the table signs nobody in. Removing a user ends their sessions.
create table sessions (
  token_hash bytea primary key,
  user_id integer not null references users on delete cascade,
  created timestamptz not null default now(),
  last_used timestamptz not null default now(),
  expires timestamptz not null
);

create index sessions_user_id_idx on sessions (user_id);
