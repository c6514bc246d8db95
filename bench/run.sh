#!/usr/bin/env bash
# make bench: the service under wrk beside the database's own limit (pgbench with
# the same statements) and nginx serving the same static files, in one run.
#
# For each issue count in BENCH_ISSUES: a throw-away PostgreSQL cluster gets the
# schema and seed data, the release build of the service runs against it, and
# every endpoint gets a warm-up and then BENCH_SECONDS of wrk over loopback with
# BENCH_CONNECTIONS connections, followed by its limit run. CPU per process comes
# from /proc/PID/stat, memory from /proc/PID/status. A headless Chromium times the
# board. Then the soak's mixed load (bench/mixed.sh, with its own settings). The
# tables go to standard output and to bench/results/latest.md.
#
#   BENCH_SECONDS      seconds per measured run (default 5)
#   BENCH_WARMUP       seconds of warm-up before each run (default 1)
#   BENCH_CONNECTIONS  wrk connections (default 64)
#   BENCH_ISSUES       issue counts, one run each (default "1000 10000")
#   BENCH_OUTPUT       where the report goes (default bench/results/latest.md)
#
# Everything listens on loopback; the service always takes port 3000, so the run
# waits while something else holds it. Every process started here is ended by
# its PID on exit, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${BENCH_SECONDS:-5}
warmup=${BENCH_WARMUP:-1}
connections=${BENCH_CONNECTIONS:-64}
read -r -a sizes <<<"${BENCH_ISSUES:-1000 10000}"
output=${BENCH_OUTPUT:-bench/results/latest.md}

cores=$(nproc)
pool=$((cores > 4 ? cores : 4))  # the service's pool: max(4, hardware threads)
wrk_threads=$((cores < 4 ? cores : 4))
pgbench_threads=$((cores < pool ? cores : pool))
hz=$(getconf CLK_TCK)
service_bin=$root/build/release/cmd/main/tracker
user_tool=$root/build/release/cmd/tracker-user/tracker-user
wrk_timeout=10s  # a login waits its turn for the hash workers

log() { printf 'bench: %s\n' "$*" >&2; }
source bench/auth.sh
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

wait_for_port_3000() {
  for _ in {1..300}; do
    [[ -z $(ss -ltnH 'sport = :3000') ]] && return 0
    sleep 1
  done
  die "port 3000 stayed taken for five minutes"
}

# --- measuring -----------------------------------------------------------------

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

# The pgbench command for a duration and script arguments, in pgbench_cmd.
pgbench_command() {
  local duration=$1
  shift
  pgbench_cmd=(pgbench -n -M prepared -h 127.0.0.1 -p "$pg_port" -U tracker -c "$pool"
    -j "$pgbench_threads" -T "$duration" "$@" tracker)
}

# The database's limit for the same statements; sets limit_rate, limit_tool_cores
# and limit_postgres_cores.
measure_pgbench() {
  local before after failed
  export PGPASSWORD=$pg_password
  pgbench_command "$warmup" "$@"
  "${pgbench_cmd[@]}" >/dev/null 2>&1 || die "pgbench warm-up failed: $*"
  pgbench_command "$seconds" "$@"
  before=$(snapshot)
  limit_tool_cores=$(timed "${pgbench_cmd[@]}")
  after=$(snapshot)
  unset PGPASSWORD
  read -r _ limit_postgres_cores _ <<<"$(cores_between "$before" "$after")"
  limit_rate=$(sed -n 's/^tps = \([0-9.]*\) .*/\1/p' "$work/run.out" | awk '{ printf "%.0f", $1 }')
  failed=$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' "$work/run.out")
  [[ -n $limit_rate && ${failed:-0} == 0 ]] || {
    cat "$work/run.out" >&2
    die "pgbench $*: no clean result"
  }
}

measure_nginx() {
  measure_wrk "http://127.0.0.1:$nginx_port$1" report.lua
  limit_rate=$wrk_rps limit_tool_cores=$wrk_cores limit_postgres_cores=$used_nginx
}

# --- set-up --------------------------------------------------------------------

# One pgbench script per block of ten ids (at most 100 blocks), picked at random
# per transaction: the batch exactly as the repository runs it, with the id list
# of the lock as a text array in a variable of its own.
positions_scripts() {
  local issues=$1 dir=$work/positions block i
  blocks=$((issues / 10 < 100 ? issues / 10 : 100))
  mkdir -p "$dir"
  positions_args=()
  for ((block = 0; block < blocks; block++)); do
    local ids=() file=$dir/block$block.sql
    for ((i = 1; i <= 10; i++)); do ids+=($((10 * block + i))); done
    {
      echo "\\set status $((block % 5 + 1))"
      for ((i = 0; i < 10; i++)); do
        echo "\\set position$i $i"
        echo "\\set id$i ${ids[i]}"
      done
      echo "begin;"
      echo "select id from issues where id = any(:ids$block::int8[]) order by id for update;"
      for ((i = 0; i < 10; i++)); do
        echo "update issues set \"position\" = :position$i, \"status_id\"=:status where \"id\"=:id$i returning id;"
      done
      echo "commit;"
    } >"$file"
    local list=${ids[*]}
    positions_args+=(-f "$file" -D "ids$block={${list// /,}}")
  done
}

start_cluster() {
  cluster=$work/pg
  pg_port=$(scripts/pg.sh free-port)
  scripts/pg.sh start "$cluster" "$pg_port"
  pg_password=$(cat "$cluster/password")
}

psql_tracker() {
  scripts/pg.sh psql "$cluster" "$pg_port" -q -v ON_ERROR_STOP=1 -At -d tracker \
    -c 'set role tracker' "$@"
}

write_service_config() {
  mkdir -p "$work/service/config"
  (umask 077 && { echo "app_name: tracker-bench"; scripts/pg.sh config "$cluster" "$pg_port"; } \
    >"$work/service/config/config.yaml")
}

add_login_user() {
  login=bench
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  printf '%s\n' "$password" | (cd "$work/service" && "$user_tool" add "$login") >/dev/null
}

# The index page and the entry module, as files for nginx.
start_nginx() {
  entry=$(sed -n 's|.*<script type="module"[^>]* src="\(/assets/[^"]*\.js\)".*|\1|p' \
    web/dist/index.html)
  [[ -n $entry ]] || die "no entry module in web/dist/index.html"
  local static=$work/static
  mkdir -p "$static/assets" "$work/nginx"
  cp web/dist/index.html "$static/"
  cp "web/dist$entry" "$static$entry"
  chmod -R a+rX "$static"
  nginx_port=$(scripts/pg.sh free-port)
  sed -e "s|@WORKERS@|$cores|" -e "s|@PORT@|$nginx_port|" -e "s|@ROOT@|$static|" \
    -e "s|@PREFIX@|$work/nginx|" bench/nginx.conf.template >"$work/nginx/nginx.conf"
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in {1..100}; do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/" && return 0
    sleep 0.1
  done
  die "nginx did not answer"
}

start_service() {
  wait_for_port_3000
  local started
  started=$(python3 bench/launch.py "$work/service" "$service_bin" "$work/service.log" \
    /api/projects) || die "the service did not start"
  read -r service_pid startup_ms <<<"$started"
  sleep 1
  idle_rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$service_pid/status")
}

stop_service() {
  end_process "$service_pid"
  service_pid=
}

# --- answers before load -------------------------------------------------------

expect() {
  local what=$1 want_status=$2 got
  shift 2
  got=$(curl -s -o "$work/answer" -w '%{http_code}' "$@") || die "$what: no answer"
  [[ $got == "$want_status" ]] || die "$what: status $got, expected $want_status"
}

check_answers() {
  local base=http://127.0.0.1:3000
  expect "GET /api/projects" 200 "$base/api/projects"
  expect "GET /api/statuses/" 200 "$base/api/statuses/"
  expect "GET /api/issues/1" 200 "$base/api/issues/1"
  expect "GET /api/issues/" 200 "$base/api/issues/"
  list_bytes=$(stat -c %s "$work/answer")
  expect "POST /api/issues/positions" 200 -H 'Content-Type: application/json' \
    --data '{"status_id":1,"positions":[1,2,3,4,5,6,7,8,9,10]}' "$base/api/issues/positions"
  [[ $(cat "$work/answer") == '{"status":"Success","message":null,"data":[1,2,3,4,5,6,7,8,9,10]}' ]] ||
    die "POST /api/issues/positions: unexpected answer $(cat "$work/answer")"
  expect "GET /" 200 "$base/"
  cmp -s "$work/answer" "$work/static/index.html" || die "GET /: not the index page nginx serves"
  expect "GET $entry" 200 "$base$entry"
  cmp -s "$work/answer" "$work/static$entry" || die "GET $entry: not the file nginx serves"
}

# --- one issue count -------------------------------------------------------------

rows=()     # one markdown table row per endpoint: the service beside its limit
cpu_rows=()  # and what each request cost in CPU

# Microseconds of CPU per request: cores ÷ rate.
per_request() { awk -v c="$1" -v r="$2" 'BEGIN { printf "%.0f", (r > 0 ? c * 1e6 / r : 0) }'; }

add_row() {
  local endpoint=$1 limit_name=$2
  local ratio peak
  ratio=$(awk -v s="$service_rps" -v l="$limit_rate" 'BEGIN { printf "%.2f", s / l }')
  peak=$(awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$service_pid/status")
  rows+=("| $endpoint | $service_rps | $service_p50 / $service_p99 | $limit_rate ($limit_name) | $ratio | $service_cores | $service_postgres_cores | $service_wrk_cores |")
  cpu_rows+=("| $endpoint | $(per_request "$service_cores" "$service_rps") | $(per_request "$service_postgres_cores" "$service_rps") | $(per_request "$service_wrk_cores" "$service_rps") | $(per_request "$limit_postgres_cores" "$limit_rate") | $(per_request "$limit_tool_cores" "$limit_rate") | $peak |")
  ratios[$endpoint]=$ratio
  p99s[$endpoint]=$service_p99
  log "$endpoint: $service_rps req/s, p99 $service_p99 ms; limit $limit_rate; ratio $ratio"
}

declare -A ratios p99s

run_size() {
  local issues=$1
  log "seeding $issues issues"
  psql_tracker -v issues="$issues" -f bench/seed.sql >/dev/null
  add_login_user
  positions_scripts "$issues"
  start_service
  log "service up in $startup_ms ms, $((idle_rss_kb / 1024)) MiB resident"
  check_answers

  local pg=bench/pgbench
  rows=() cpu_rows=()
  export BENCH_WRK_DIR=$root/bench/wrk BENCH_ISSUES_NOW=$issues BENCH_BLOCKS=$blocks
  export BENCH_LOGIN=$login BENCH_PASSWORD=$password

  measure_service /api/projects report.lua
  measure_pgbench -f "$pg/projects.sql"
  add_row "GET /api/projects" pgbench

  measure_service /api/statuses/ report.lua
  measure_pgbench -f "$pg/statuses.sql"
  add_row "GET /api/statuses/" pgbench

  measure_service /api/issues/ report.lua
  measure_pgbench -f "$pg/issues.sql"
  add_row "GET /api/issues/" pgbench
  list_rows

  measure_service / issue_by_id.lua
  measure_pgbench -D issues="$issues" -f "$pg/issue_by_id.sql"
  add_row "GET /api/issues/{id}" pgbench

  measure_service / positions.lua
  measure_pgbench "${positions_args[@]}"
  add_row "POST /api/issues/positions" pgbench

  measure_service / report.lua
  measure_nginx /
  add_row "GET /" nginx

  measure_service "$entry" report.lua
  measure_nginx "$entry"
  add_row "GET $entry" nginx

  # Checked only now: a check of a password takes 64 MiB, which would show in
  # the peak memory of the runs before.
  expect "POST /api/login" 201 -H 'Content-Type: application/json' \
    --data "{\"login\":\"$login\",\"password\":\"$password\"}" http://127.0.0.1:3000/api/login
  measure_service /api/login login.lua
  measure_pgbench -D login="$login" -f "$pg/login.sql"
  add_row "POST /api/login" pgbench

  peak_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")
  after_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$service_pid/status")

  local cards
  cards=$(psql_tracker -c "select count(*) from issues i join projects p on p.id = i.project_id where p.key = 'ALP'")
  log "timing the board in Chromium ($cards cards)"
  browser=$(node bench/browser.mjs "http://127.0.0.1:3000/projects/ALP/issues" "$cards" 5)
  python3 bench/events.py --pid "$service_pid" >"$work/events.md"
  stop_service

  report_size "$issues" "$cards"
  cat "$work/events.md" >>"$work/report.md"
  auth_bench "$issues"
}

# --- report --------------------------------------------------------------------

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

report_size() {
  local issues=$1 cards=$2
  {
    echo
    echo "## $issues issues"
    echo
    echo "| endpoint | service req/s | p50 / p99 ms | limit (pgbench tps or nginx req/s) | service ÷ limit | service CPU cores | PostgreSQL CPU cores | wrk CPU cores |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${rows[@]}"
    echo
    echo "- Service resident memory: $(mib "$idle_rss_kb") idle (1 s after the first answer), $(mib "$peak_kb") at peak (VmHWM after every run), $(mib "$after_kb") after the runs."
    echo "- Start-up to the first answered request (GET /api/projects, which opens the first database connection): $startup_ms ms."
    echo "- GET /api/issues/ answer: $list_bytes bytes."
    echo "- Board in headless Chromium (bench/browser.mjs), navigation to all $cards cards of project ALP in the page, and to that frame painted (cold: a fresh context each run; warm: a browser profile on disk, its HTTP and code caches filled; cold and warm runs in turn; targets cold ≤ 400 ms at 100 cards and ≤ 1 s at 1000, warm ≤ 250 ms): $browser."
    echo
    echo "CPU per request in microseconds (cores ÷ rate) in the service's run and in the limit's run, and the service's peak resident memory (VmHWM) after each run:"
    echo
    echo "| endpoint | service | PostgreSQL | wrk | limit: PostgreSQL (nginx) | limit: pgbench (wrk) | service VmHWM MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${cpu_rows[@]}"
    if [[ $issues == 1000 ]]; then
      echo
      echo "Targets at 1000 issues:"
      echo
      target "GET /api/issues/{id} ≥ 0.8 × pgbench, p99 ≤ 5 ms" "${ratios[GET /api/issues/{id}]}" 0.8 "${p99s[GET /api/issues/{id}]}"
      target "GET /api/projects ≥ 0.8 × pgbench, p99 ≤ 5 ms" "${ratios[GET /api/projects]}" 0.8 "${p99s[GET /api/projects]}"
      target "GET /api/issues/ ≥ 0.85 × pgbench" "${ratios[GET /api/issues/]}" 0.85
      target "position batch ≥ 0.8 × pgbench" "${ratios[POST /api/issues/positions]}" 0.8
      target "GET / ≥ 0.8 × nginx" "${ratios[GET /]}" 0.8
      target "GET $entry ≥ 0.8 × nginx" "${ratios[GET $entry]}" 0.8
      echo "- resident memory idle ≤ 16 MB (taken as MiB): $(mib "$idle_rss_kb"), $( ((idle_rss_kb <= 16 * 1024)) && echo met || echo missed)"
      echo "- resident memory at peak ≤ 96 MB (taken as MiB): $(mib "$peak_kb"), $( ((peak_kb <= 96 * 1024)) && echo met || echo missed)"
      echo "- start-up ≤ 50 ms: $startup_ms ms, $(awk -v s="$startup_ms" 'BEGIN { print (s <= 50) ? "met" : "missed" }')"
    fi
  } >>"$work/report.md"
  list_report "$issues"
}

# "- text: ratio [p99], met|missed"
target() {
  local text=$1 ratio=$2 want=$3 p99=${4:-}
  awk -v t="$text" -v r="$ratio" -v w="$want" -v p="$p99" 'BEGIN {
    ok = r >= w && (p == "" || p <= 5)
    printf "- %s: %.2f%s, %s\n", t, r, (p == "" ? "" : sprintf(", p99 %s ms", p)), ok ? "met" : "missed"
  }'
}

report_header() {
  local commit
  commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- cmd internal web/src db || echo " with local changes")
  cat <<EOF
# Benchmark results

Written by \`make bench\` ($(date -u '+%Y-%m-%d %H:%M UTC'), tracker $commit).

- Machine: $cores cores ($(lscpu | sed -n 's/^Model name: *//p')), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory, Linux $(uname -r); load average $load_before before the run and $(cut -d' ' -f1-3 /proc/loadavg) after it (other programs' work shares the cores and moves every figure).
- Service: release preset (\`cmake --preset release\`), $(stat -c %s "$service_bin") bytes ($(mib $(($(stat -c %s "$service_bin") / 1024)))), $(g++ --version | head -n 1); pool of $pool connections, $cores io threads.
- $(/usr/lib/postgresql/*/bin/postgres --version | head -n 1) (fsync, synchronous_commit and full_page_writes off, as every throw-away cluster here), $(pgbench --version).
- $(wrk -v 2>&1 | head -n 1 | cut -d' ' -f1-2), $(nginx -v 2>&1 | sed 's/.*: //') with $cores workers, $(chromium --version 2>/dev/null | head -n 1), playwright-core $(node -p "require('$root/web/node_modules/playwright-core/package.json').version").
- Each run: ${warmup} s warm-up, then ${seconds} s measured. CPU cores = (utime + stime) from /proc/PID/stat over the measured window ÷ its length; PostgreSQL is the postmaster with every backend.

Commands (bench/run.sh fills in the URL, the ports and the scripts' variables):

\`\`\`
$(wrk_command URL '<script>.lua' "$seconds"; echo "${wrk_cmd[*]#$root/}")
$(pgbench_command "$seconds" -f 'bench/pgbench/<endpoint>.sql'; echo "${pgbench_cmd[*]}")
$(pgbench_command "$seconds" -f '<block k>.sql' -D 'ids<k>={…}' …; echo "${pgbench_cmd[*]}")   # position batch: one script per block of ten ids
nginx -c <work>/nginx/nginx.conf -p <work>/nginx                         # from bench/nginx.conf.template
node bench/browser.mjs http://127.0.0.1:3000/projects/ALP/issues <cards> 5
\`\`\`

wrk scripts: report.lua (plain GET), issue_by_id.lua (random id), positions.lua (random
block of ten ids, the same blocks as the pgbench scripts), login.lua. Login: user \`bench\`
added with \`tracker-user add bench\`.
EOF
}

source bench/list.sh

# --- main ----------------------------------------------------------------------

main() {
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  scripts/bootstrap.sh
  install_tools
  log "building the release preset"
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null

  work=$(mktemp -d /tmp/tracker-bench.XXXXXX)
  chmod 711 "$work"  # PostgreSQL and nginx's workers run as other users
  start_cluster
  write_service_config
  (cd "$work/service" && "$user_tool" migrate --dir "$root/db/migrations") >/dev/null
  start_nginx
  : >"$work/report.md"
  local issues
  for issues in "${sizes[@]}"; do run_size "$issues"; done
  bench/mixed.sh >>"$work/report.md"

  mkdir -p "$(dirname "$output")"
  { report_header; cat "$work/report.md"; } >"$output"
  cat "$output"
  bench/scale.sh  # the scale-out steps, in bench/results/scale.md
}

[[ ${BASH_SOURCE[0]} != "$0" ]] || main
