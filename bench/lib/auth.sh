# The cost of sign-in: GET /api/projects and GET /api/issues/{id} on a service
# with auth.required beside the same service without it, in one run, on one
# database, each with a valid token in the Authorization header. Target: the
# signed-in rate at least 0.9 × the open rate. With BENCH_AUTH_BEFORE naming
# another build (an earlier commit's), that build serves signed in beside them
# with the same token, and a second table gives this build's signed-in rate
# against it. Target: at least 0.95 × the other build's.
#
# bench/run.sh calls auth_bench for each issue count, bench/auth.sh once alone.
# Both services listen on free loopback ports; they are ended by their PIDs. A
# part takes about 4 × 2 × (BENCH_WARMUP + BENCH_SECONDS) seconds. Needs
# lib/common.sh, lib/database.sh (the service's configuration in $work/service)
# and lib/measure.sh.

# Requests per second of a wrk run (report.lua's line) against URL with SCRIPT.
auth_rate() {
  local url=$1 script=$2 out
  wrk -t "$wrk_threads" -c "$connections" -d "${warmup}s" -H "Authorization: Bearer $auth_token" \
    -s "$root/bench/wrk/$script" "$url" >/dev/null
  out=$(wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" \
    -H "Authorization: Bearer $auth_token" -s "$root/bench/wrk/$script" "$url")
  grep -q 'bad_status=0 socket_errors=0' <<<"$out" || die "failed requests at $url: $out"
  sed -n 's/.*requests=\([0-9]*\) seconds=\([0-9.]*\).*/\1 \2/p' <<<"$out" |
    awk '{ printf "%.0f", $1 / $2 }'
}

auth_better() {
  [[ -n $2 ]] || die "a run gave no rate"
  echo $(($1 > $2 ? $1 : $2))
}

# Starts the service (BINARY, default the release build) on PORT with
# AUTH_REQUIRED=REQUIRED from DIR; prints its PID once it answers.
auth_start() {
  local dir=$1 port=$2 required=$3 binary=${4:-$service_bin}
  (cd "$dir" && LISTEN=127.0.0.1:$port AUTH_REQUIRED=$required exec "$binary" \
    >"$dir/service.log" 2>&1) &
  local pid=$!
  for _ in {1..300}; do
    curl -s -o /dev/null "http://127.0.0.1:$port/api/projects" && { echo "$pid"; return 0; }
    sleep 0.1
  done
  die "the service on port $port did not answer"
}

# Appends the section of one issue count to $work/report.md.
auth_bench() (
  local issues=$1 pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done' EXIT
  local dir=$work/auth-service
  mkdir -p "$dir" && cp -r "$work/service/config" "$dir/"
  local open_port signed_port
  open_port=$(scripts/pg.sh free-port)
  pids+=("$(auth_start "$dir" "$open_port" false)")
  signed_port=$(scripts/pg.sh free-port)
  pids+=("$(auth_start "$dir" "$signed_port" true)")
  local before_port=
  if [[ -n ${BENCH_AUTH_BEFORE:-} ]]; then
    before_port=$(scripts/pg.sh free-port)
    pids+=("$(auth_start "$dir" "$before_port" true "$(realpath "$BENCH_AUTH_BEFORE")")")
  fi

  local password
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  (cd "$dir" && "$user_tool" remove auth-bench >/dev/null 2>&1 || true)
  printf '%s\n' "$password" | (cd "$dir" && "$user_tool" add auth-bench) >/dev/null
  auth_token=$(curl -sf -H 'Content-Type: application/json' \
    --data "{\"login\":\"auth-bench\",\"password\":\"$password\"}" \
    "http://127.0.0.1:$signed_port/api/login" | sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')
  [[ -n $auth_token ]] || die "no token from the signed-in service"

  export BENCH_ISSUES_NOW=$issues
  {
    echo
    echo "Sign-in at $issues issues: the same requests, with a valid token, to a service with \`auth.required\` and to one without:"
    echo
    echo "| endpoint | open req/s | signed-in req/s | signed-in ÷ open | target ≥ 0.9 |"
    echo "|---|---:|---:|---:|---|"
  } >>"$work/report.md"
  local endpoint path script open signed before ratio before_rows=""
  for endpoint in "GET /api/projects:/api/projects:report.lua" \
    "GET /api/issues/{id}:/:issue_by_id.lua"; do
    IFS=: read -r endpoint path script <<<"$endpoint"
    # Twice each, in turn, and the better of each pair: the machine's other work
    # moves a single run's figure more than sign-in does.
    open=0 signed=0 before=0
    for _ in 1 2; do
      open=$(auth_better "$open" "$(auth_rate "http://127.0.0.1:$open_port$path" "$script")")
      signed=$(auth_better "$signed" "$(auth_rate "http://127.0.0.1:$signed_port$path" "$script")")
      if [[ -n $before_port ]]; then
        before=$(auth_better "$before" "$(auth_rate "http://127.0.0.1:$before_port$path" "$script")")
      fi
    done
    if [[ -n $before_port ]]; then
      ratio=$(awk -v s="$signed" -v b="$before" 'BEGIN { printf "%.2f", s / b }')
      log "signed-in $endpoint: $signed req/s, the other build $before req/s, ratio $ratio"
      before_rows+="| $endpoint | $before | $signed | $ratio | $(awk -v r="$ratio" 'BEGIN { print (r >= 0.95) ? "met" : "missed" }') |"$'\n'
    fi
    ratio=$(awk -v s="$signed" -v o="$open" 'BEGIN { printf "%.2f", s / o }')
    log "signed-in $endpoint: $signed req/s, open $open req/s, ratio $ratio"
    printf '%s\t%s\n' "$endpoint" "$ratio" >>"$work/auth-$issues.tsv"
    echo "| $endpoint | $open | $signed | $ratio | $(awk -v r="$ratio" 'BEGIN { print (r >= 0.9) ? "met" : "missed" }') |" \
      >>"$work/report.md"
  done
  if [[ -n $before_port ]]; then
    {
      echo
      echo "Signed-in at $issues issues: this build against \`$BENCH_AUTH_BEFORE\`, both with \`auth.required\` and the same token:"
      echo
      echo "| endpoint | other build req/s | this build req/s | this ÷ other | target ≥ 0.95 |"
      echo "|---|---:|---:|---:|---|"
      printf '%s' "$before_rows"
    } >>"$work/report.md"
  fi
)

