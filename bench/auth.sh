#!/usr/bin/env bash
# The cost of sign-in alone (lib/auth.sh), without the rest of make bench: a
# throw-away cluster with 1000 issues of its own, the section on standard
# output. BENCH_SECONDS, BENCH_WARMUP and BENCH_CONNECTIONS as in bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/database.sh
source bench/lib/measure.sh
source bench/lib/auth.sh

command -v wrk >/dev/null || die "wrk is missing: make bench installs it"
build_release
start_database
seed 1000
: >"$work/report.md"
auth_bench 1000
cat "$work/report.md"
