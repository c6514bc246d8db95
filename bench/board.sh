#!/usr/bin/env bash
# The board in headless Chromium alone, without the rest of make bench (about a
# minute per issue count): for each count in BENCH_ISSUES (default "1000
# 10000") a throw-away cluster gets run.sh's seed data, and every service binary
# in BENCH_BOARD_BINARIES (default the release build) serves it in turn on port
# 3000 while bench/browser.mjs times a board of project ALP, five runs cold and
# five warm. Naming an older build beside the new one compares the two in one
# run, on the same machine load. One line per count and binary goes to
# standard output. As root it runs in a network namespace of its own, with only
# a loopback, so that port 3000 is never another program's.
#
#   BENCH_BOARD_BINARIES="/tmp/tracker-before build/release/cmd/main/tracker" bench/board.sh
set -euo pipefail
source "$(dirname "$0")/lib/netns.sh"
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/database.sh
source bench/lib/service.sh

scripts/bootstrap.sh
install_tools
build_release
read -r -a binaries <<<"${BENCH_BOARD_BINARIES:-$service_bin}"
start_database
for issues in "${sizes[@]}"; do
  seed "$issues"
  cards=$(alp_cards)
  for binary in "${binaries[@]}"; do
    service_bin=$(realpath "$binary")
    start_service
    echo "$issues issues, $cards cards, $binary: $(node bench/browser.mjs "http://127.0.0.1:3000/projects/ALP/issues" "$cards" 5)"
    stop_service
  done
done
