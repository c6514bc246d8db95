# The throw-away PostgreSQL cluster of a run: its schema, the seed data and the
# service's configuration for it. Needs lib/common.sh.

start_cluster() {
  cluster=$work/pg
  pg_port=$(scripts/pg.sh free-port)
  scripts/pg.sh start "$cluster" "$pg_port"
  pg_password=$(cat "$cluster/password")
}

psql_tracker() {
  scripts/pg.sh psql "$cluster" "$pg_port" -q -v ON_ERROR_STOP=1 -At -d tracker \
    -c 'set role tracker' "$@"
}

write_service_config() {
  mkdir -p "$work/service/config"
  (umask 077 && { echo "app_name: tracker-bench"; scripts/pg.sh config "$cluster" "$pg_port"; } \
    >"$work/service/config/config.yaml")
}

# The work directory of a run, a cluster in it with the schema migrated, and the
# service's configuration for that cluster in $work/service.
start_database() {
  work=$(mktemp -d /tmp/tracker-bench.XXXXXX)
  chmod 711 "$work"  # PostgreSQL and nginx's workers run as other users
  start_cluster
  write_service_config
  (cd "$work/service" && "$user_tool" migrate --dir "$root/db/migrations") >/dev/null
}

# Replaces every row with bench/seed.sql's for ISSUES issues (without the notice
# of the tables that the truncation cascades to).
seed() {
  psql_tracker -c 'set client_min_messages = warning' -v issues="$1" -f bench/seed.sql >/dev/null
}

# The number of cards on the board of project ALP.
alp_cards() {
  psql_tracker -c "select count(*) from issues i join projects p on p.id = i.project_id where p.key = 'ALP'"
}
