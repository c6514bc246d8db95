# Measuring: CPU per process group from /proc/PID/stat, and wrk runs against the
# service or nginx with one of bench/wrk's scripts. Needs lib/common.sh.

export BENCH_WRK_DIR=$root/bench/wrk  # where bench/wrk's scripts find report.lua

# The clock ticks (user + system, with those of waited-for children) of the
# given processes, summed.
ticks() {
  local total=0 pid line
  local -a fields
  for pid in "$@"; do
    read -r line 2>/dev/null <"/proc/$pid/stat" || continue
    read -r -a fields <<<"${line##*) }"
    total=$((total + fields[11] + fields[12] + fields[13] + fields[14]))
  done
  echo "$total"
}

postgres_pids() {
  local postmaster
  postmaster=$(head -n 1 "$cluster/data/postmaster.pid")
  echo "$postmaster" $(ps -o pid= --ppid "$postmaster")
}

nginx_pids() { echo "$nginx_pid" $(ps -o pid= --ppid "$nginx_pid"); }

# A snapshot of the clock and of each watched group's ticks.
snapshot() {
  local service=0 nginx=0
  [[ -n $service_pid ]] && service=$(ticks "$service_pid")
  [[ -n $nginx_pid ]] && nginx=$(ticks $(nginx_pids))
  echo "$EPOCHREALTIME $service $(ticks $(postgres_pids)) $nginx"
}

# Cores used between two snapshots, per group: service postgres nginx.
cores_between() {
  awk -v hz="$hz" -v a="$1" -v b="$2" 'BEGIN {
    split(a, x, " "); split(b, y, " "); wall = y[1] - x[1]
    for (i = 2; i <= 4; i++) printf "%.2f ", (y[i] - x[i]) / hz / wall
  }'
}

# Runs a command and gives the cores it used itself: "<cores>".
timed() {
  local start=$EPOCHREALTIME TIMEFORMAT='%3U %3S' times
  times=$({ time "$@" >"$work/run.out" 2>&1; } 2>&1) || {
    cat "$work/run.out" >&2
    die "failed: $*"
  }
  awk -v t="$times" -v s="$start" -v e="$EPOCHREALTIME" \
    'BEGIN { split(t, x, " "); printf "%.2f", (x[1] + x[2]) / (e - s) }'
}

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" "$work/run.out"; }

# The wrk command for a URL, a script of bench/wrk and a duration, in wrk_cmd.
wrk_command() {
  wrk_cmd=(wrk -t "$wrk_threads" -c "$connections" -d "$3s" --timeout "$wrk_timeout"
    -s "$root/bench/wrk/$2" "$1")
}

# Drives a URL with wrk after a warm-up; sets wrk_rps, wrk_p50, wrk_p99,
# wrk_cores and the cores of the service, PostgreSQL and nginx in that window.
measure_wrk() {
  local url=$1 script=$2 before after bad socket
  wrk_command "$url" "$script" "$warmup"
  "${wrk_cmd[@]}" >/dev/null
  settle
  wrk_command "$url" "$script" "$seconds"
  before=$(snapshot)
  wrk_cores=$(timed "${wrk_cmd[@]}")
  after=$(snapshot)
  read -r used_service used_postgres used_nginx <<<"$(cores_between "$before" "$after")"
  wrk_rps=$(awk -v r="$(field requests)" -v s="$(field seconds)" 'BEGIN { printf "%.0f", r / s }')
  wrk_p50=$(field p50_ms)
  wrk_p99=$(field p99_ms)
  bad=$(field bad_status) socket=$(field socket_errors)
  ((bad == 0 && socket == 0)) || die "$url: $bad bad answers, $socket socket errors under load"
}

# The service's figures of a wrk run, kept apart from those of its limit.
measure_service() {
  measure_wrk "http://127.0.0.1:3000$1" "$2"
  service_rps=$wrk_rps service_p50=$wrk_p50 service_p99=$wrk_p99 service_wrk_cores=$wrk_cores
  service_cores=$used_service service_postgres_cores=$used_postgres
}

# Waits until the service has finished what the warm-up left behind (the database
# work of a client that went away still runs to its end): its CPU use falls below
# a tenth of a core over 200 ms. At most 30 s.
settle() {
  local before after
  for _ in {1..150}; do
    before=$(snapshot)
    sleep 0.2
    after=$(snapshot)
    read -r used_service _ <<<"$(cores_between "$before" "$after")"
    awk -v c="$used_service" 'BEGIN { exit !(c < 0.1) }' && return 0
  done
  die "the service stayed busy after a warm-up"
}

# nginx's figures for a path, as the limit of the service's run before.
measure_nginx() {
  measure_wrk "http://127.0.0.1:$nginx_port$1" report.lua
  limit_rate=$wrk_rps limit_tool_cores=$wrk_cores limit_postgres_cores=$used_nginx
}
