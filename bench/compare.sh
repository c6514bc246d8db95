#!/usr/bin/env bash
# Builds of the service side by side under make bench's loads, in one run: for
# each issue count in BENCH_ISSUES (default "1000 10000"), each binary of
# BENCH_COMPARE_BINARIES (default the release build) serves the same database
# in turn on port 3000 while wrk drives every endpoint of make bench's service
# runs, for BENCH_COMPARE_ROUNDS rounds (default 3) whose order of binaries
# alternates, so that a change of a shared machine's load reaches each binary
# alike. Prints a table per count: each binary's median req/s of its rounds, and
# its ratio to the first binary's. As root it runs in a network namespace of its
# own, with only a loopback, so that port 3000 is never another program's.
# BENCH_SECONDS, BENCH_WARMUP and BENCH_CONNECTIONS as in bench/run.sh.
#
#   BENCH_COMPARE_BINARIES="/tmp/tracker-before build/release/cmd/main/tracker" bench/compare.sh
set -euo pipefail
source "$(dirname "$0")/lib/netns.sh"
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/database.sh
source bench/lib/service.sh
source bench/lib/measure.sh

# The loads: a name, the path wrk asks for and its script of bench/wrk.
loads=(
  "GET /api/projects|/api/projects|report.lua"
  "GET /api/statuses/|/api/statuses/|report.lua"
  "GET /api/issues/|/api/issues/|report.lua"
  "GET /api/issues/?project=ALP|/api/issues/?project=ALP|report.lua"
  "GET /api/issues/ (gzip, level 1)|/api/issues/|gzip.lua"
  "GET /api/issues/{id}|/|issue_by_id.lua"
  "POST /api/issues/positions|/|positions.lua"
  "GET /|/|report.lua"
)

scripts/bootstrap.sh
install_tools
build_release
read -r -a binaries <<<"${BENCH_COMPARE_BINARIES:-$service_bin}"
rounds=${BENCH_COMPARE_ROUNDS:-3}
start_database

# Runs every load against one binary; appends "load binary rps" lines to $1.
measure_binary() {
  local into=$1 binary=$2 load name path script
  service_bin=$(realpath "$binary")
  start_service
  for load in "${loads[@]}"; do
    IFS='|' read -r name path script <<<"$load"
    measure_service "$path" "$script"
    printf '%s\t%s\t%s\n' "$name" "$binary" "$service_rps" >>"$into"
  done
  stop_service
}

for issues in "${sizes[@]}"; do
  seed "$issues"
  export BENCH_ISSUES_NOW=$issues BENCH_BLOCKS=$((issues / 10 < 100 ? issues / 10 : 100))
  results=$work/compare-$issues.tsv
  : >"$results"
  for ((round = 0; round < rounds; round++)); do
    order=("${binaries[@]}")
    if ((round % 2)); then
      order=()
      for ((i = ${#binaries[@]} - 1; i >= 0; i--)); do order+=("${binaries[i]}"); done
    fi
    for binary in "${order[@]}"; do
      log "$issues issues, round $((round + 1)) of $rounds: $binary"
      measure_binary "$results" "$binary"
    done
  done
  echo
  echo "## $issues issues: median req/s of $rounds rounds (ratio to the first binary)"
  echo
  python3 - "$results" "${binaries[@]}" <<'PY'
import statistics, sys
path, binaries = sys.argv[1], sys.argv[2:]
rates = {}
for line in open(path):
    load, binary, rps = line.rstrip("\n").split("\t")
    rates.setdefault(load, {}).setdefault(binary, []).append(float(rps))
print("| load | " + " | ".join(binaries) + " |")
print("|---|" + "---:|" * len(binaries))
for load, by_binary in rates.items():
    first = statistics.median(by_binary[binaries[0]])
    cells = []
    for binary in binaries:
        median = statistics.median(by_binary[binary])
        cells.append(f"{median:.0f} ({median / first:.2f})")
    print(f"| {load} | " + " | ".join(cells) + " |")
PY
done
