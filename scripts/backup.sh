#!/usr/bin/env bash
# Backups of the development database (database "tracker" of the cluster under
# .dev/pg, which is started when it is not running).
#   backup.sh backup         write a custom-format pg_dump to
#                            backups/tracker-<UTC time>.dump
#   backup.sh restore FILE   put the dump FILE in the place of the database: the
#                            database as it is goes to a backup first, then an
#                            empty one gets FILE and the migrations it lacks
# DEV_PG_DIR, DEV_PG_PORT and BACKUP_DIR name another cluster, port and backup
# folder; TRACKER_USER_BINARY names a built tracker-user (otherwise the default
# preset builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${DEV_PG_DIR:-.dev/pg}
port=${DEV_PG_PORT:-55432}
backups=${BACKUP_DIR:-backups}
database=tracker

psql_super() { scripts/pg.sh psql "$dir" "$port" -q -v ON_ERROR_STOP=1 "$@"; }

# Writes the dump of the database to a new file named by the time and the
# optional suffix, and prints the file's name.
backup() {
  local suffix=${1:-} file
  mkdir -p "$backups"
  file=$backups/tracker-$(date -u +%Y%m%dT%H%M%SZ)$suffix.dump
  [[ ! -e $file ]] || { echo "backup: $file exists already" >&2; exit 1; }
  # Written under a temporary name, so that a failed dump leaves no file that looks whole.
  (umask 077 && scripts/pg.sh dump "$dir" "$port" "$database" >"$file.partial")
  mv "$file.partial" "$file"
  echo "$file"
}

migrate() {
  local tool=${TRACKER_USER_BINARY:-}
  if [[ -z $tool ]]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target tracker-user >/dev/null
    tool=$root/build/default/cmd/tracker-user/tracker-user
  fi
  local work
  work=$(mktemp -d)
  mkdir "$work/config"
  (umask 077 && scripts/pg.sh config "$dir" "$port" "$database" >"$work/config/config.yaml")
  local status=0
  (cd "$work" && "$tool" migrate --dir "$root/db/migrations") || status=$?
  rm -rf "$work"
  return "$status"
}

restore() {
  local file=${1:-}
  [[ -n $file ]] || { echo "usage: make restore FILE=backups/tracker-....dump" >&2; exit 2; }
  [[ -f $file ]] || { echo "restore: no file $file" >&2; exit 1; }
  head -c 5 "$file" | grep -q '^PGDMP' || { echo "restore: $file is not a custom-format dump" >&2; exit 1; }
  echo "restore: the database as it was is in $(backup -before-restore)"
  psql_super -c "drop database if exists $database with (force)" \
    -c "create database $database owner tracker"
  scripts/pg.sh restore "$dir" "$port" "$database" <"$file"
  migrate
  echo "restore: $file restored"
}

scripts/pg.sh start "$dir" "$port" durable
case ${1:-} in
  backup) backup ;;
  restore) restore "${2:-}" ;;
  *) echo "usage: backup.sh backup | restore FILE" >&2; exit 2 ;;
esac
