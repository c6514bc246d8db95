#!/usr/bin/env bash
# make test: install what is missing, build, start a throw-away PostgreSQL cluster
# on a free port, run every test through CTest, stop the cluster (also on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
preset=${TEST_PRESET:-default}

scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

cluster=$root/build/$preset/test-pg
port=$(scripts/pg.sh free-port)
scripts/pg.sh stop "$cluster" 2>/dev/null || true
rm -rf "$cluster"
trap 'scripts/pg.sh stop "$cluster" || true' EXIT
scripts/pg.sh start "$cluster" "$port"

export TRACKER_ROOT=$root
export TRACKER_TEST_PG_DIR=$cluster
export TRACKER_TEST_PG_PORT=$port
TRACKER_TEST_PG_PASSWORD=$(cat "$cluster/password")
export TRACKER_TEST_PG_PASSWORD

ctest --preset "$preset" "$@"
