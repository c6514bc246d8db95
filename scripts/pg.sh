#!/usr/bin/env bash
# A PostgreSQL cluster of the project's own, in a data directory of its own.
#   pg.sh start DIR PORT [durable] [NAME=VALUE...]
#                          initdb when new, start on 127.0.0.1:PORT; the role and
#                          database "tracker" are created with a random password
#                          kept in DIR/password (mode 0600). Without "durable" the
#                          cluster trades crash safety for speed (fsync,
#                          full_page_writes and synchronous_commit off), which
#                          only a throw-away cluster may do. Settings given
#                          replace those.
#   pg.sh standby DIR PORT PRIMARY_DIR PRIMARY_PORT [durable] [NAME=VALUE...]
#                          a streaming standby of the running cluster in
#                          PRIMARY_DIR (pg_basebackup -R), started like start
#   pg.sh promote DIR      the standby in DIR takes writes (waits until it does)
#   pg.sh stop DIR         stop the cluster (fast shutdown); no-op when not running
#   pg.sh psql DIR PORT ARGS...   psql as the superuser over the cluster's socket
#   pg.sh dump DIR PORT DB     a custom-format dump of DB on standard output
#   pg.sh restore DIR PORT DB  a custom-format dump from standard input into DB,
#                              in one transaction, its objects owned by tracker
#   pg.sh config DIR PORT [DB]  the settings file's database section for the
#                          role tracker on the cluster (DB defaults to tracker)
#   pg.sh free-port        print a free TCP port on loopback
# PostgreSQL refuses to run as root: as root the server runs as user postgres.
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -n $bindir ]] || { echo "pg.sh: PostgreSQL server binaries not found" >&2; exit 1; }

as_owner() {
  if [[ $(id -u) == 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start() {
  local dir=$1 port=$2
  shift 2
  local settings="-c fsync=off -c synchronous_commit=off -c full_page_writes=off" setting
  if [[ ${1:-} == durable ]]; then
    settings=""
    shift
  fi
  # Later -c options win; pg_ctl hands the options to a shell, hence the quotes.
  for setting in "$@"; do settings+=" -c '$setting'"; done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local data=$dir/data run=$dir/run fresh=0
  mkdir -p "$run"
  [[ $(id -u) == 0 ]] && chown postgres:postgres "$dir" "$run"
  if [[ ! -f $data/PG_VERSION ]]; then
    fresh=1
    as_owner "$bindir/initdb" -D "$data" -U postgres --auth-local=trust \
      --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
  fi
  if ! as_owner "$bindir/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    as_owner "$bindir/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $run -c max_connections=300 $settings" \
      start >/dev/null || { tail -n 20 "$dir/server.log" >&2; exit 1; }
  fi
  if ((fresh)); then
    local password
    password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
    (umask 077 && printf '%s' "$password" >"$dir/password")
    psql_super "$dir" "$port" -q -v ON_ERROR_STOP=1 \
      -c "create role tracker login createdb password '$password'" \
      -c "create database tracker owner tracker" >/dev/null
  fi
}

standby() {
  local dir=$1 port=$2 primary=$3 primary_port=$4
  shift 4
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  primary=$(cd "$primary" && pwd)
  [[ $(id -u) == 0 ]] && chown postgres:postgres "$dir"
  as_owner "$bindir/pg_basebackup" -D "$dir/data" -R -X stream -c fast \
    -h "$primary/run" -p "$primary_port" -U postgres >"$dir/basebackup.log" 2>&1 ||
    { cat "$dir/basebackup.log" >&2; exit 1; }
  (umask 077 && cp "$primary/password" "$dir/password")
  start "$dir" "$port" "$@"
}

promote() {
  as_owner "$bindir/pg_ctl" -D "$1/data" -w -t 60 promote >/dev/null
}

stop() {
  local data=$1/data
  [[ -f $data/PG_VERSION ]] || return 0
  as_owner "$bindir/pg_ctl" -D "$data" status >/dev/null 2>&1 || return 0
  as_owner "$bindir/pg_ctl" -D "$data" -m fast -w stop >/dev/null
}

psql_super() {
  local dir port
  dir=$(cd "$1" && pwd) port=$2
  shift 2
  # As root psql runs as postgres, who may not be let into the checkout: the
  # scripts given with -f are read here and handed over, one after the other,
  # on standard input in the place of the first.
  local args=() scripts=()
  while (($#)); do
    if [[ $1 == -f && $(id -u) == 0 ]]; then
      ((${#scripts[@]})) || args+=(-f -)
      scripts+=("$2")
      shift 2
      continue
    fi
    args+=("$1")
    shift
  done
  if ((${#scripts[@]})); then
    local script
    for script in "${scripts[@]}"; do cat "$script" && echo; done | as_owner "$bindir/psql" -X -h "$dir/run" -p "$port" -U postgres \
      -d postgres "${args[@]}"
  else
    as_owner "$bindir/psql" -X -h "$dir/run" -p "$port" -U postgres -d postgres "${args[@]}"
  fi
}

dump() {
  local dir
  dir=$(cd "$1" && pwd)
  as_owner "$bindir/pg_dump" -h "$dir/run" -p "$2" -U postgres -Fc "$3"
}

restore() {
  local dir
  dir=$(cd "$1" && pwd)
  as_owner "$bindir/pg_restore" -h "$dir/run" -p "$2" -U postgres --no-owner --role=tracker \
    --exit-on-error --single-transaction -d "$3"
}

config() {
  local dir=$1 port=$2 database=${3:-tracker}
  printf 'database:\n  host: 127.0.0.1\n  port: "%s"\n  user: tracker\n  password: "%s"\n  name: %s\n' \
    "$port" "$(cat "$dir/password")" "$database"
}

free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

cmd=${1:-}
shift || true
case $cmd in
  start) start "$@" ;;
  standby) standby "$@" ;;
  promote) promote "$@" ;;
  stop) stop "$@" ;;
  psql) psql_super "$@" ;;
  dump) dump "$@" ;;
  restore) restore "$@" ;;
  config) config "$@" ;;
  free-port) free_port ;;
  *) echo "usage: pg.sh start DIR PORT [durable] [NAME=VALUE...] | standby DIR PORT PRIMARY_DIR PRIMARY_PORT [durable] [NAME=VALUE...] | promote DIR | stop DIR | psql DIR PORT ARGS... | dump|restore DIR PORT DB | config DIR PORT [DB] | free-port" >&2; exit 2 ;;
esac
