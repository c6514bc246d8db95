#!/usr/bin/env bash
# make run: install what is missing, build, start the development database under
# .dev/ with PostgreSQL's durable settings, write config/config.yaml when it does
# not exist (with sign-in required), apply the migrations the database lacks
# (and, on first start, the demo data and the user admin with a random password,
# printed once and kept in .dev/admin-password), and run the service from the
# repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${DEV_PG_PORT:-55432}

scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tracker tracker-user

fresh=0
[[ -f .dev/pg/data/PG_VERSION ]] || fresh=1
# A cluster still running from before with the throw-away settings starts again.
if [[ $(scripts/pg.sh psql .dev/pg "$port" -Atc 'show fsync' 2>/dev/null) == off ]]; then
  scripts/pg.sh stop .dev/pg
fi
scripts/pg.sh start .dev/pg "$port" durable

if [[ ! -f config/config.yaml ]]; then
  mkdir -p config
  (umask 077 && {
    printf 'app_name: tracker\nserver:\n  port: "3000"\n  host: localhost\n  listen: "127.0.0.1:3000"\n'
    scripts/pg.sh config .dev/pg "$port"
    printf 'auth:\n  required: true\n'
    printf 'limits:\n  writes_per_second: 20\n  write_burst: 100\n'
  } >config/config.yaml)
  echo "dev: wrote config/config.yaml for the database in .dev/pg"
fi

build/default/cmd/tracker-user/tracker-user migrate
if ((fresh)); then
  scripts/pg.sh psql .dev/pg "$port" -q -v ON_ERROR_STOP=1 -d tracker -c 'set role tracker' \
    -f db/seed.sql >/dev/null
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  (umask 077 && printf '%s\n' "$password" >.dev/admin-password)
  printf '%s\n' "$password" | build/default/cmd/tracker-user/tracker-user add admin --role admin >/dev/null
  echo "dev: sign in as admin with the password $password (kept in .dev/admin-password)"
fi

echo "dev: serving on http://localhost:3000"
exec build/default/cmd/main/tracker
