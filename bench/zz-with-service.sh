#!/usr/bin/env bash
# local helper (not committed): zz-with-service.sh ISSUES BINARY CMD... inside own netns
set -euo pipefail
if [[ -z ${ZZ_NETNS:-} ]]; then
  export ZZ_NETNS=1
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$0" "$@"
fi
source "$(dirname "$0")/run.sh"
issues=$1 bin=$2; shift 2
work=$(mktemp -d /tmp/tracker-bench.XXXXXX)
chmod 711 "$work"
start_cluster
write_service_config
(cd "$work/service" && "$user_tool" migrate --dir "$root/db/migrations") >/dev/null
psql_tracker -v issues="$issues" -f bench/seed.sql >/dev/null 2>&1
service_bin=$(realpath "$bin")
start_service
"$@"
