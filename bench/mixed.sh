#!/usr/bin/env bash
# The soak's mixed load as a benchmark: reads, the whole list, static files,
# creations, position batches and deletions from keep-alive clients, on a
# durable database (fsync and synchronous_commit on). After a warm-up, each
# size in BENCH_MIXED_CONNECTIONS runs for BENCH_MIXED_SECONDS; the table gives
# requests/s, the unexpected answers, and p50 / p99 / max per kind of request,
# followed by the targets. Markdown on standard output, progress on standard
# error; bench/run.sh appends it to its report, and it runs alone as well.
#
#   BENCH_MIXED_CONNECTIONS  sizes, one run each (default "64 400")
#   BENCH_MIXED_SECONDS      seconds per measured run (default 30)
#   BENCH_MIXED_WARMUP       seconds of warm-up before each run (default 5)
#
# The service (release build) listens on a free loopback port of its own; the
# driver is the soak's, from the default preset. Every process started here is
# ended by its PID on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

read -r -a sizes <<<"${BENCH_MIXED_CONNECTIONS:-64 400}"
seconds=${BENCH_MIXED_SECONDS:-30}
warmup=${BENCH_MIXED_WARMUP:-5}
service_bin=$root/build/release/cmd/main/tracker
user_tool=$root/build/release/cmd/tracker-user/tracker-user
driver=$root/build/default/tests/soak/soak_driver

log() { printf 'bench mixed: %s\n' "$*" >&2; }

work=
cluster=
service=
cleanup() {
  if [[ -n $service ]]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  [[ -n $cluster ]] && scripts/pg.sh stop "$cluster" 2>/dev/null
  [[ -n $work ]] && rm -rf "$work"
}
trap cleanup EXIT

log "building the service (release) and the driver (default preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target tracker tracker-user >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target soak_driver >/dev/null

work=$(mktemp -d /tmp/tracker-bench-mixed.XXXXXX)
chmod 711 "$work"  # PostgreSQL runs as another user when root
cluster=$work/pg
pg_port=$(scripts/pg.sh free-port)
scripts/pg.sh start "$cluster" "$pg_port" durable
port=$(scripts/pg.sh free-port)
mkdir -p "$work/service/config"
(umask 077 && scripts/pg.sh config "$cluster" "$pg_port" >"$work/service/config/config.yaml")
(cd "$work/service" && "$user_tool" migrate --dir "$root/db/migrations") >/dev/null
(cd "$work/service" && LISTEN=127.0.0.1:$port exec "$service_bin" >"$work/service.log" 2>&1) &
service=$!
for _ in {1..100}; do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.1
done
kill -0 "$service" 2>/dev/null || { cat "$work/service.log" >&2; exit 1; }
durable=$(scripts/pg.sh psql "$cluster" "$pg_port" -At -c 'show fsync' -c 'show synchronous_commit' | paste -sd/)

# One size: the warm-up, then the measured run; its table rows go to rows, its
# figures to the maps.
rows=()
declare -A rate unexpected small_p99
measure() {
  local connections=$1 out=$work/driver-$1.out
  log "$connections connections: warm-up of $warmup s"
  "$driver" "$connections" "$warmup" "$port" >/dev/null || true
  log "$connections connections: $seconds s (load $(cut -d' ' -f1 /proc/loadavg))"
  "$driver" "$connections" "$seconds" "$port" >"$out" || true
  read -r rate[$connections] unexpected[$connections] < <(sed -n \
    's/^soak: .* requests (\([0-9]*\)\/s), \([0-9]*\) unexpected$/\1 \2/p' "$out")
  [[ -n ${rate[$connections]} ]] || { cat "$out" >&2; exit 1; }
  small_p99[$connections]=$(awk '$2 == "small" { print $8 }' "$out")
  rows+=("$(awk -v c="$connections" -v r="${rate[$connections]}" -v u="${unexpected[$connections]}" '
    # "soak:   <kind> <answers> p50 <ms> p99 <ms> max <ms>", the kind in one or two words
    /^soak:   / {
      n = NF == 10 ? 4 : 3
      cells = cells sprintf(" %s / %s / %s |", $(n + 2), $(n + 4), $(n + 6))
    }
    END { printf "| %s | %s | %s |%s", c, r, u, cells }' "$out")")
  grep '^soak: unexpected' "$out" | head -n 3 >&2 || true
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for connections in "${sizes[@]}"; do measure "$connections"; done
issues=$(scripts/pg.sh psql "$cluster" "$pg_port" -At -d tracker -c 'select count(*) from issues')
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo missed; fi; }
{
  echo
  echo "## Mixed load"
  echo
  echo "The soak's mix (30 % reads, a quarter of them the whole list; 20 % static files; creations, position batches and deletions of each client's own issues) for $seconds s per size after a $warmup s warm-up, on a durable database (fsync/synchronous_commit: $durable); $issues issues at the end. Load average $load_before before, $load_after after. Times in ms as p50 / p99 / max."
  echo
  echo "| connections | requests/s | unexpected | small reads | whole list | static files | creations | batches | deletions |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Targets:"
  echo
  for connections in "${sizes[@]}"; do
    echo "- $connections connections, no unexpected answer: ${unexpected[$connections]}, $(verdict "${unexpected[$connections]} == 0")"
  done
  [[ -n ${small_p99[64]:-} ]] &&
    echo "- small reads' p99 ≤ 50 ms at 64 connections: ${small_p99[64]} ms, $(verdict "${small_p99[64]} <= 50")"
  [[ -n ${small_p99[400]:-} ]] &&
    echo "- small reads' p99 ≤ 250 ms at 400 connections: ${small_p99[400]} ms, $(verdict "${small_p99[400]} <= 250")"
  [[ -n ${rate[64]:-} ]] &&
    echo "- requests/s at 64 connections ≥ 1200 (five times the 240/s the old driver measured at 40): ${rate[64]}, $(verdict "${rate[64]} >= 1200")"
  true
}
