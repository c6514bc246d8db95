# What every script of make bench shares: the settings of a run, the tools it
# needs, and the processes it starts, each ended by its PID on exit (also on
# failure). Sourced from the repository root, after `set -euo pipefail`; the
# BENCH_* settings are those that bench/run.sh's header describes.

root=$(pwd)

seconds=${BENCH_SECONDS:-5}
warmup=${BENCH_WARMUP:-1}
connections=${BENCH_CONNECTIONS:-64}
read -r -a sizes <<<"${BENCH_ISSUES:-1000 10000}"

cores=$(nproc)
pool=$((cores > 4 ? cores : 4))  # the service's pool: max(4, hardware threads)
wrk_threads=$((cores < 4 ? cores : 4))
pgbench_threads=$((cores < pool ? cores : pool))
hz=$(getconf CLK_TCK)
service_bin=$root/build/release/cmd/main/tracker
user_tool=$root/build/release/cmd/tracker-user/tracker-user
wrk_timeout=10s  # a login waits its turn for the hash workers

log() { printf 'bench: %s\n' "$*" >&2; }
die() {
  log "$*"
  exit 1
}

# --- tools ---------------------------------------------------------------------

install_tools() {
  local missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || missing+=(nginx-light)
  command -v curl >/dev/null || missing+=(curl)
  command -v python3 >/dev/null || missing+=(python3)
  command -v ss >/dev/null || missing+=(iproute2)
  ((${#missing[@]})) || return 0
  if [[ $(id -u) != 0 ]]; then
    die "missing tools; install them with: sudo apt-get install ${missing[*]}"
  fi
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

build_release() {
  log "building the release preset"
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
}

# --- processes -----------------------------------------------------------------

work=
cluster=
service_pid=
nginx_pid=

gone() { [[ ! -e /proc/$1 ]] || [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]]; }

# Ends one process of ours: TERM, then KILL after five seconds.
end_process() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in {1..50}; do
    gone "$pid" && return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  end_process "$service_pid"
  end_process "${baseline_pid:-}"
  end_process "$nginx_pid"
  if ((status)) && [[ -f $work/service.log ]]; then
    log "the service's last lines:"
    tail -n 20 "$work/service.log" >&2
  fi
  [[ -n $cluster ]] && scripts/pg.sh stop "$cluster" 2>/dev/null
  [[ -n $work ]] && rm -rf "$work"
  return "$status"
}
trap cleanup EXIT
