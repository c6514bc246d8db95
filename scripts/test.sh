#!/usr/bin/env bash
# make test: install what is missing, start a throw-away PostgreSQL cluster on a
# free port, then build and run every test through CTest for each preset in
# TEST_PRESETS (default "default debug"), and stop the cluster (also on failure).
# The debug preset builds with ASan and UBSan and runs the C++ unit and
# integration tests again; the client's own unit tests, which no service build
# changes, run in the other presets only. Arguments go to every ctest call.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
read -r -a presets <<<"${TEST_PRESETS:-default debug}"

scripts/bootstrap.sh

# As root the run gets a network namespace of its own, with only a loopback:
# the service's port 3000 and the clusters' ports never meet those of another
# run on the same machine, so two runs side by side cannot disturb each other.
if [[ -z ${TRACKER_TEST_NETNS:-} && $(id -u) == 0 ]] && unshare --net true 2>/dev/null; then
  export TRACKER_TEST_NETNS=1
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$0" "$@"
fi

# Under /tmp rather than the checkout: as root the server runs as user postgres,
# who may not be let into the directories above the checkout.
cluster=$(mktemp -d /tmp/tracker-test-pg.XXXXXX)
chmod 755 "$cluster"
port=$(scripts/pg.sh free-port)
trap 'scripts/pg.sh stop "$cluster" || true; rm -rf "$cluster"' EXIT
scripts/pg.sh start "$cluster" "$port"
# The tests drop their databases with (force), which must also end an
# autovacuum worker that happens to be in one.
scripts/pg.sh psql "$cluster" "$port" -q -c 'grant pg_signal_backend to tracker' >/dev/null

export TRACKER_ROOT=$root
export TRACKER_TEST_PG_DIR=$cluster
export TRACKER_TEST_PG_PORT=$port
TRACKER_TEST_PG_PASSWORD=$(cat "$cluster/password")
export TRACKER_TEST_PG_PASSWORD
# A sanitizer finding fails the test that made it, with the stack that led there.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [[ $preset == debug ]]; then
    ctest --preset "$preset" --exclude-regex '^web_unit$' "$@"
  else
    ctest --preset "$preset" "$@"
  fi
done
