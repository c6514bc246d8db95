#!/usr/bin/env bash
# The issue list alone (lib/list.sh), without the rest of make bench: a
# throw-away cluster with BENCH_ISSUES issues (one count, default 10000), the
# whole list, then the list's rows of make bench and its report, on standard
# output (a few minutes). BENCH_SECONDS, BENCH_WARMUP and BENCH_CONNECTIONS as in
# bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/database.sh
source bench/lib/service.sh
source bench/lib/measure.sh
source bench/lib/pgbench.sh
source bench/lib/report.sh
source bench/lib/list.sh

# The list answers as a browser asks for them: whole, one project's, compressed.
check_list() {
  local base=http://127.0.0.1:3000
  expect "GET /api/issues/" 200 "$base/api/issues/"
  expect "GET /api/issues/?project=ALP" 200 "$base/api/issues/?project=ALP"
  expect "GET /api/issues/ (gzip)" 200 --compressed "$base/api/issues/"
}

scripts/bootstrap.sh
install_tools
build_release
start_database
: >"$work/report.md"
issues=${BENCH_ISSUES:-10000}
seed "$issues"
start_service
check_list
measure_service /api/issues/ report.lua
measure_pgbench -f bench/pgbench/issues.sql
add_row "GET /api/issues/" pgbench
list_rows
stop_service
{
  rate_table
  echo
  cpu_table
} >>"$work/report.md"
list_report "$issues"
cat "$work/report.md"
