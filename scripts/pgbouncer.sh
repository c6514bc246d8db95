#!/usr/bin/env bash
# PgBouncer in front of a cluster of scripts/pg.sh, in a directory of its own.
#   pgbouncer.sh start DIR PORT SERVER_PORT USER PASSWORD_FILE
#                          session pooling on 127.0.0.1:PORT for every database
#                          of the server on 127.0.0.1:SERVER_PORT; USER signs in
#                          to both with the password in PASSWORD_FILE
#   pgbouncer.sh stop DIR  stop it (by the PID in its pid file); no-op when not running
# PgBouncer refuses to run as root: as root it runs as user postgres.
set -euo pipefail

as_owner() {
  if [[ $(id -u) == 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start() {
  local dir=$1 port=$2 server_port=$3 user=$4 password_file=$5
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # Prepared statements belong to a server connection, so the pool mode is
  # session: in transaction mode a client's next statement may reach a server
  # connection that never prepared it.
  cat >"$dir/pgbouncer.ini" <<INI
[databases]
* = host=127.0.0.1 port=$server_port

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = session
max_client_conn = 500
default_pool_size = 50
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
INI
  local password
  password=$(cat "$password_file")
  (umask 077 && printf '"%s" "%s"\n' "$user" "${password//\"/\"\"}" >"$dir/userlist.txt")
  [[ $(id -u) == 0 ]] && chown -R postgres:postgres "$dir"
  as_owner pgbouncer -q -d "$dir/pgbouncer.ini" || { cat "$dir/pgbouncer.log" >&2; exit 1; }
  # The daemon may still be opening its socket and writing its pid file when
  # the command returns.
  local tries=0
  until [[ -s $dir/pgbouncer.pid ]] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    ((++tries < 600)) || { cat "$dir/pgbouncer.log" >&2; exit 1; }
    sleep 0.05
  done
}

stop() {
  local pidfile=$1/pgbouncer.pid pid
  [[ -f $pidfile ]] || return 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || return 0
  # Gone once it removed its pid file or left no more than a zombie behind.
  local tries=0
  while [[ -f $pidfile ]] && [[ $(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null || echo Z) != Z ]]; do
    ((++tries < 600)) || { echo "pgbouncer.sh: $pid does not stop" >&2; exit 1; }
    sleep 0.05
  done
}

cmd=${1:-}
shift || true
case $cmd in
  start) start "$@" ;;
  stop) stop "$@" ;;
  *) echo "usage: pgbouncer.sh start DIR PORT SERVER_PORT USER PASSWORD_FILE | stop DIR" >&2; exit 2 ;;
esac
