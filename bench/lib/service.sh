# The service under test (the release build) on port 3000, its benchmark user,
# and its answers checked before any load. Needs lib/common.sh and
# lib/database.sh.

# The service always takes port 3000, so a run waits while something else holds it.
wait_for_port_3000() {
  for _ in {1..300}; do
    [[ -z $(ss -ltnH 'sport = :3000') ]] && return 0
    sleep 1
  done
  die "port 3000 stayed taken for five minutes"
}

add_login_user() {
  login=bench
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  printf '%s\n' "$password" | (cd "$work/service" && "$user_tool" add "$login") >/dev/null
}

start_service() {
  wait_for_port_3000
  local started
  started=$(python3 bench/lib/launch.py "$work/service" "$service_bin" "$work/service.log" \
    /api/projects) || die "the service did not start"
  read -r service_pid startup_ms <<<"$started"
  sleep 1
  idle_rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$service_pid/status")
}

stop_service() {
  end_process "$service_pid"
  service_pid=
}

# Fails the run unless the request (curl's arguments) answers the status; the
# body is left in $work/answer.
expect() {
  local what=$1 want_status=$2 got
  shift 2
  got=$(curl -s -o "$work/answer" -w '%{http_code}' "$@") || die "$what: no answer"
  [[ $got == "$want_status" ]] || die "$what: status $got, expected $want_status"
}

# Every endpoint of the run answers as it should, and the static files are the
# ones nginx serves (lib/nginx.sh).
check_answers() {
  local base=http://127.0.0.1:3000
  expect "GET /api/projects" 200 "$base/api/projects"
  expect "GET /api/statuses/" 200 "$base/api/statuses/"
  expect "GET /api/issues/1" 200 "$base/api/issues/1"
  expect "GET /api/issues/1/comments" 200 "$base/api/issues/1/comments"
  expect "GET /api/issues/1/history" 200 "$base/api/issues/1/history"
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
