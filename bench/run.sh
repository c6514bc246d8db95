#!/usr/bin/env bash
# make bench: the service under wrk beside the database's own limit (pgbench with
# the same statements) and nginx serving the same static files, in one run.
#
# For each issue count in BENCH_ISSUES: a throw-away PostgreSQL cluster gets the
# schema and seed data, the release build of the service runs against it, and
# every endpoint gets a warm-up and then BENCH_SECONDS of wrk over loopback with
# BENCH_CONNECTIONS connections, followed by its limit run. CPU per process comes
# from /proc/PID/stat, memory from /proc/PID/status. A headless Chromium times the
# board. Then the soak's mixed load (bench/mixed.sh, with its own settings) and
# the filter and search times (bench/find.sh). The
# tables go to standard output and to bench/results/latest.md.
#
#   BENCH_SECONDS      seconds per measured run (default 5)
#   BENCH_WARMUP       seconds of warm-up before each run (default 1)
#   BENCH_CONNECTIONS  wrk connections (default 64)
#   BENCH_ISSUES       issue counts, one run each (default "1000 10000")
#   BENCH_OUTPUT       where the report goes (default bench/results/latest.md)
#   BENCH_BASELINE     the revision measured beside the service for the speed
#                      targets (default in bench/lib/baseline.sh; "none": skip)
#
# Everything listens on loopback; the service always takes port 3000, so the run
# waits while something else holds it. Every process started here is ended by
# its PID on exit, also on failure. The parts are in bench/lib; bench/README.md
# lists every file.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/database.sh
source bench/lib/service.sh
source bench/lib/nginx.sh
source bench/lib/measure.sh
source bench/lib/pgbench.sh
source bench/lib/report.sh
source bench/lib/list.sh
source bench/lib/auth.sh
source bench/lib/baseline.sh

output=${BENCH_OUTPUT:-bench/results/latest.md}

# One issue count: the seed data, the service's runs beside their limits, the
# board in Chromium and the event streams; its section goes to $work/report.md.
run_size() {
  local issues=$1
  log "seeding $issues issues"
  seed "$issues"
  add_login_user
  positions_scripts "$issues"
  baseline_start
  start_service
  log "service up in $startup_ms ms, $((idle_rss_kb / 1024)) MiB resident"
  check_answers

  local pg=bench/pgbench
  rows=() cpu_rows=()
  export BENCH_ISSUES_NOW=$issues BENCH_BLOCKS=$blocks
  export BENCH_LOGIN=$login BENCH_PASSWORD=$password

  measure_service /api/projects report.lua
  measure_pgbench -f "$pg/projects.sql"
  add_row "GET /api/projects" pgbench
  measure_old "GET /api/projects" /api/projects report.lua

  measure_service /api/statuses/ report.lua
  measure_pgbench -f "$pg/statuses.sql"
  add_row "GET /api/statuses/" pgbench

  measure_service /api/issues/ report.lua
  measure_pgbench -f "$pg/issues.sql"
  add_row "GET /api/issues/" pgbench
  measure_old "GET /api/issues/" /api/issues/ report.lua
  list_rows
  measure_old "GET /api/issues/ (gzip, level 1)" /api/issues/ gzip.lua

  measure_service / issue_by_id.lua
  measure_pgbench -D issues="$issues" -f "$pg/issue_by_id.sql"
  add_row "GET /api/issues/{id}" pgbench
  measure_old "GET /api/issues/{id}" / issue_by_id.lua

  measure_service /api/issues/1/comments report.lua
  measure_pgbench -f "$pg/comments.sql"
  add_row "GET /api/issues/{id}/comments" pgbench

  measure_service /api/issues/1/history report.lua
  measure_pgbench -f "$pg/history.sql"
  add_row "GET /api/issues/{id}/history" pgbench

  measure_service / positions.lua
  measure_pgbench "${positions_args[@]}"
  add_row "POST /api/issues/positions" pgbench
  measure_old "POST /api/issues/positions" / positions.lua
  measure_pgbench "${pipelined_positions_args[@]}"
  pipelined_batch_limit=$limit_rate

  measure_service / report.lua
  measure_nginx /
  add_row "GET /" nginx

  measure_service "$entry" report.lua
  measure_nginx "$entry"
  add_row "GET $entry" nginx

  # Checked only now: a check of a password takes 64 MiB, which would show in
  # the peak memory of the runs before.
  expect "POST /api/login" 201 -H 'Content-Type: application/json' \
    --data "{\"login\":\"$login\",\"password\":\"$password\"}" http://127.0.0.1:3000/api/login
  measure_service /api/login login.lua
  measure_pgbench -D login="$login" -f "$pg/login.sql"
  add_row "POST /api/login" pgbench

  peak_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")
  after_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$service_pid/status")

  local cards
  cards=$(alp_cards)
  log "timing the board in Chromium ($cards cards)"
  browser=$(node bench/browser.mjs "http://127.0.0.1:3000/projects/ALP/issues" "$cards" 5)
  python3 bench/events.py --pid "$service_pid" >"$work/events.md"
  stop_service
  baseline_stop

  report_size "$issues" "$cards"
  cat "$work/events.md" >>"$work/report.md"
  auth_bench "$issues"
  speed_targets "$issues"
}

main() {
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  scripts/bootstrap.sh
  install_tools
  build_release
  start_database
  baseline_build
  start_nginx
  : >"$work/report.md"
  local issues
  for issues in "${sizes[@]}"; do run_size "$issues"; done
  bench/mixed.sh >>"$work/report.md"
  bench/find.sh >>"$work/report.md"

  mkdir -p "$(dirname "$output")"
  { report_header; cat "$work/report.md"; } >"$output"
  cat "$output"
  bench/scale.sh  # the scale-out steps, in bench/results/scale.md
}

main
