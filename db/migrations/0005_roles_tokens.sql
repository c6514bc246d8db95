-- Roles. Every user there is now keeps what they could do: admin. A user added
-- later is a member unless the adder says otherwise.
alter table users add column role text not null default 'admin'
  check (role in ('admin', 'member', 'viewer'));
alter table users alter column role set default 'member';

-- A removed user keeps its row, so that what it wrote keeps its name; it has
-- no password, no sessions and no tokens.
alter table users add column removed timestamptz;
alter table users add column last_sign_in timestamptz;

-- A session is named by a number of its own in lists, never by its hash, and
-- remembers the address it was made from.
alter table sessions add column id bigint generated always as identity unique;
alter table sessions add column address text not null default '';

-- Tokens for scripts: like sessions stored by the SHA-256 of the token only,
-- with a fixed expiry.
create table api_tokens (
  id integer generated always as identity primary key,
  user_id integer not null references users on delete cascade,
  name text not null,
  token_hash bytea not null unique,
  created timestamptz not null default now(),
  last_used timestamptz,
  expires timestamptz not null
);

create index api_tokens_user_id_idx on api_tokens (user_id);
