#!/usr/bin/env bash
# make soak: a bounded mixed workload (reads, issue creations, position batches,
# deletions, static files) from SOAK_CONNECTIONS keep-alive clients (default 400)
# for SOAK_SECONDS (default 180) against the service on a PostgreSQL cluster of
# its own, on a free port of its own. Reports the answers with their times (p50,
# p99 and max per kind of request), the service's peak resident memory, and its open
# descriptors before and after (after a warm-up that opens the pool's
# connections). Fails on any unexpected answer or a descriptor left open.
# SOAK_BUILD_DIR names a build directory with tracker, tracker-user and soak_driver built;
# otherwise the default preset is built here.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
connections=${SOAK_CONNECTIONS:-400}
seconds=${SOAK_SECONDS:-180}

build=${SOAK_BUILD_DIR:-}
if [[ -z $build ]]; then
  scripts/bootstrap.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target tracker tracker-user soak_driver
  build=$root/build/default
fi

work=$(mktemp -d /tmp/tracker-soak.XXXXXX)
chmod 755 "$work"  # the database server may run as another user
cluster=$work/pg
pg_port=$(scripts/pg.sh free-port)
service=
cleanup() {
  if [[ -n $service ]]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  scripts/pg.sh stop "$cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/pg.sh start "$cluster" "$pg_port"
# A port of its own, so that a service on 3000 (a benchmark, a browser test)
# does not answer in its place.
port=$(scripts/pg.sh free-port)
mkdir -p "$work/service/config"
(umask 077 && scripts/pg.sh config "$cluster" "$pg_port" >"$work/service/config/config.yaml")
(cd "$work/service" && "$build/cmd/tracker-user/tracker-user" migrate --dir "$root/db/migrations") >/dev/null
(cd "$work/service" && LISTEN=127.0.0.1:$port exec "$build/cmd/main/tracker" \
  >"$work/service.out" 2>"$work/service.err") &
service=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.1
done
if ! kill -0 "$service" 2>/dev/null; then
  echo "soak: the service did not start:" >&2
  cat "$work/service.out" "$work/service.err" >&2
  exit 1
fi

descriptors() { find "/proc/$service/fd" -mindepth 1 -maxdepth 1 | wc -l; }
# Waits (at most 30 s) until the service's descriptors stay the same for 2 s:
# closed connections linger a second before they go.
settle() {
  local last=-1 same=0
  for _ in $(seq 60); do
    local now
    now=$(descriptors)
    if ((now == last)); then
      ((++same >= 4)) && return 0
    else
      same=0 last=$now
    fi
    sleep 0.5
  done
}
kib() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$service/status"; }

echo "soak: warming up"
"$build/tests/soak/soak_driver" "$connections" 5 "$port" >/dev/null || true
settle
before=$(descriptors)
rss_before=$(kib VmRSS)

echo "soak: $connections connections for $seconds s"
status=0
"$build/tests/soak/soak_driver" "$connections" "$seconds" "$port" || status=1
settle
after=$(descriptors)
echo "soak: resident memory: $((rss_before / 1024)) MiB after the warm-up," \
  "$(($(kib VmRSS) / 1024)) MiB at the end, peak $(($(kib VmHWM) / 1024)) MiB"
echo "soak: open descriptors: $before before, $after after"
if ((after != before)); then
  echo "soak: descriptors left open" >&2
  ls -l "/proc/$service/fd" >&2
  status=1
fi
if ! kill -0 "$service" 2>/dev/null; then
  echo "soak: the service ended" >&2
  status=1
fi
exit "$status"
