#!/usr/bin/env bash
# make bench, the scale-out part (runnable alone): what each step of
# docs/scaling.md gives, as ratios to one instance reached directly, in one run.
#
#   direct     wrk -> one instance -> PostgreSQL
#   pgbouncer  wrk -> one instance -> PgBouncer (session pooling) -> PostgreSQL
#   nginx x1   wrk -> nginx (deploy/nginx.conf, TLS) -> one instance -> PostgreSQL
#   nginx x2   wrk -> nginx (deploy/nginx.conf, TLS) -> two instances -> PostgreSQL
#
# Endpoints: GET /api/projects (bounded by the service) and GET /api/issues/
# (bounded by the database) with the benchmark's seed data. All on this one
# machine, so two instances share its cores: the figure shows what a second
# instance costs or gives here, not what a second machine would give.
#
#   SCALE_SECONDS      seconds per measured run (default 3), after 1 s of warm-up
#   SCALE_ROUNDS       rounds of the four runs, one after the other; each figure is
#                      the median of its rounds (default 3), since other work on
#                      the machine moves single runs a lot
#   SCALE_CONNECTIONS  wrk connections (default 64)
#   SCALE_ISSUES       issues in the seed data (default 1000)
#   SCALE_OUTPUT       where the table goes (default bench/results/scale.md)
#
# Everything listens on loopback ports of its own; every process started here
# is ended by its PID on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${SCALE_SECONDS:-3}
rounds=${SCALE_ROUNDS:-3}
connections=${SCALE_CONNECTIONS:-64}
issues=${SCALE_ISSUES:-1000}
output=${SCALE_OUTPUT:-bench/results/scale.md}
threads=$(($(nproc) < 4 ? $(nproc) : 4))
service_bin=$root/build/release/cmd/main/tracker
user_tool=$root/build/release/cmd/tracker-user/tracker-user

log() { printf 'scale: %s\n' "$*" >&2; }
die() {
  log "$*"
  exit 1
}

work=$(mktemp -d /tmp/tracker-scale.XXXXXX)
chmod 711 "$work"  # PostgreSQL, PgBouncer and nginx's workers run as other users
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in {1..100}; do
      [[ -e /proc/$pid && $(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) != Z ]] || break
      sleep 0.05
    done
  done
  scripts/pgbouncer.sh stop "$work/pgbouncer" 2>/dev/null || true
  scripts/pg.sh stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { scripts/pg.sh free-port; }

# Waits until the URL answers 200.
answers() {
  for _ in {1..300}; do
    [[ $(curl -ks -o /dev/null -w '%{http_code}' "$1") == 200 ]] && return 0
    sleep 0.05
  done
  die "$1 does not answer"
}

# start_instance NAME DB_PORT: an instance on a free port, its URL in instance_url.
start_instance() {
  local dir=$work/$1 port
  port=$(free_port)
  mkdir -p "$dir/config"
  (umask 077 && scripts/pg.sh config "$work/pg" "$2" >"$dir/config/config.yaml")
  (cd "$dir" && LISTEN=127.0.0.1:$port exec "$service_bin" >"$dir/service.log" 2>&1) &
  pids+=($!)
  instance_url=http://127.0.0.1:$port
  answers "$instance_url/api/projects"
}

# start_nginx PORT...: deploy/nginx.conf with the instances on these ports (the
# first twice when one is given), its URL in nginx_url.
start_nginx() {
  local dir=$work/nginx-$# first=$1 second=${2:-$1} port
  port=$(free_port)
  mkdir -p "$dir/temp"
  chmod 755 "$dir" "$dir/temp"
  sed -e "s|server 127.0.0.1:3000 |server 127.0.0.1:$first |" \
    -e "s|server 127.0.0.1:3001 |server 127.0.0.1:$second |" \
    -e "/listen \[::\]/d" -e "s|listen 80;|listen 127.0.0.1:$(free_port);|" \
    -e "s|listen 443 ssl http2;|listen 127.0.0.1:$port ssl http2;|" \
    -e "s|/etc/ssl/certs/tracker.example.org.pem|$work/tls.crt|" \
    -e "s|/etc/ssl/private/tracker.example.org.key|$work/tls.key|" \
    deploy/nginx.conf >"$dir/site.conf"
  local user=
  [[ $(id -u) == 0 ]] && user="user www-data;"
  cat >"$dir/nginx.conf" <<CONF
$user
worker_processes $threads;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  include $dir/site.conf;
}
CONF
  nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log" -g 'daemon off;' &
  pids+=($!)
  nginx_url=https://127.0.0.1:$port
  answers "$nginx_url/api/projects"
}

# Requests per second of wrk on a URL, after a second of warm-up; fails on any
# error answer or socket error.
rate() {
  wrk -t "$threads" -c "$connections" -d 1s -s bench/wrk/report.lua "$1" >/dev/null
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --timeout 10s -s bench/wrk/report.lua \
    "$1" >"$work/wrk.out"
  local line
  line=$(grep '^BENCH ' "$work/wrk.out") || die "wrk: $(cat "$work/wrk.out")"
  grep -q 'bad_status=0 socket_errors=0' <<<"$line" || die "$1: errors under load: $line"
  awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "%.0f", v["requests"] / v["seconds"] }' <<<"$line"
}

# The median of each column of the lines read (the lower one of an even count).
median_columns() {
  local lines column
  lines=$(cat)
  for column in 1 2 3 4; do
    cut -d' ' -f"$column" <<<"$lines" | sort -n | sed -n "$((($(wc -l <<<"$lines") + 1) / 2))p"
  done | paste -sd' '
}

main() {
  scripts/bootstrap.sh
  local tool
  for tool in wrk nginx curl openssl pgbouncer; do
    command -v "$tool" >/dev/null || die "$tool is missing (make bench installs it)"
  done
  log "building the release preset"
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null

  local pg_port
  pg_port=$(free_port)
  scripts/pg.sh start "$work/pg" "$pg_port"
  mkdir -p "$work/migrate/config"
  (umask 077 && scripts/pg.sh config "$work/pg" "$pg_port" >"$work/migrate/config/config.yaml")
  (cd "$work/migrate" && "$user_tool" migrate --dir "$root/db/migrations") >/dev/null
  scripts/pg.sh psql "$work/pg" "$pg_port" -q -v ON_ERROR_STOP=1 -d tracker -c 'set role tracker' \
    -v issues="$issues" -f bench/seed.sql >/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
    -keyout "$work/tls.key" -out "$work/tls.crt" 2>/dev/null

  local pgbouncer_port first second through_pgbouncer
  pgbouncer_port=$(free_port)
  scripts/pgbouncer.sh start "$work/pgbouncer" "$pgbouncer_port" "$pg_port" tracker \
    "$work/pg/password"
  start_instance first "$pg_port"
  first=$instance_url
  start_instance second "$pg_port"
  second=$instance_url
  start_instance pooled "$pgbouncer_port"
  through_pgbouncer=$instance_url
  start_nginx "${first##*:}"
  local nginx_one=$nginx_url
  start_nginx "${first##*:}" "${second##*:}"
  local nginx_two=$nginx_url

  local report=$work/report.md
  {
    echo "# Scale-out steps"
    echo
    echo "Written by \`bench/scale.sh\` ($(date -u '+%Y-%m-%d %H:%M UTC'), tracker $(git rev-parse --short HEAD 2>/dev/null || echo '?'))."
    echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs;"
    echo "wrk -t $threads -c $connections -d ${seconds}s after 1 s of warm-up, the median of $rounds rounds; $issues issues."
    echo "All on this one machine: the two instances share its cores."
    echo
    echo "| endpoint | direct req/s | PgBouncer | nginx, one instance | nginx, two instances |"
    echo "|---|---:|---:|---:|---:|"
  } >"$report"
  local endpoint direct pooled one two round
  for endpoint in /api/projects /api/issues/; do
    log "GET $endpoint"
    local -a runs=()
    for ((round = 0; round < rounds; round++)); do
      runs+=("$(rate "$first$endpoint") $(rate "$through_pgbouncer$endpoint") $(rate "$nginx_one$endpoint") $(rate "$nginx_two$endpoint")")
    done
    read -r direct pooled one two <<<"$(printf '%s\n' "${runs[@]}" | median_columns)"
    awk -v e="$endpoint" -v d="$direct" -v p="$pooled" -v o="$one" -v t="$two" 'BEGIN {
      printf "| GET %s | %d | %d (%.2f) | %d (%.2f) | %d (%.2f) |\n", e, d, p, p / d, o, o / d, t, t / d
    }' >>"$report"
  done
  echo >>"$report"
  echo "Ratios in parentheses: to direct, in the same run." >>"$report"
  mkdir -p "$(dirname "$output")"
  cp "$report" "$output"
  cat "$output"
}

main
