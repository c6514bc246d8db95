#!/usr/bin/env bash
# Finding cards: the board's filter in headless Chromium at each issue count of
# BENCH_FIND_BOARDS (default "1000 10000" cards on the board of project ALP,
# whose seed holds a tenth of the issues), and the search across projects at
# BENCH_FIND_SEARCH issues (default 100000; 0 leaves it out) under wrk with 16
# connections.
# Prints its section of the report in Markdown. make bench runs it after the
# other parts; alone it needs the release build.
set -euo pipefail
source "$(dirname "$0")/lib/netns.sh"
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/database.sh
source bench/lib/service.sh
source bench/lib/measure.sh

read -r -a boards <<<"${BENCH_FIND_BOARDS:-1000 10000}"
search_issues=${BENCH_FIND_SEARCH:-100000}
[[ -x $service_bin ]] || build_release
start_database

echo "## Finding cards"
echo
echo "The board's filter: a query typed a key at a time into the search field and"
echo "cleared, each keystroke timed from its input event to the end of the work it"
echo "queued (\`node bench/filter.mjs URL CARDS 5\`)."
echo
echo "| cards on the board | keystroke |"
echo "|---:|---|"
for cards in "${boards[@]}"; do
  seed $((cards * 10))
  start_service
  echo "| $(alp_cards) | $(node bench/filter.mjs "http://127.0.0.1:3000/projects/ALP/issues" "$(alp_cards)" 5) |"
  stop_service
done
echo
((search_issues > 0)) || exit 0
seed "$search_issues"
start_service
connections=16
export BENCH_WRK_DIR=$root/bench/wrk
measure_wrk "http://127.0.0.1:3000" search.lua
stop_service
echo "The search across projects at $search_issues issues, 16 connections of wrk"
echo "(\`bench/wrk/search.lua\`: words, pairs, substrings and misspellings of titles):"
echo "$wrk_rps req/s, p50 $wrk_p50 ms, p99 $wrk_p99 ms."
