#!/usr/bin/env bash
# The Debian package, made from the build directory given and checked without
# installing it: the file list, the dependencies against the libraries the
# binaries link, the conffile, lintian, the systemd unit, and the unpacked
# service and migrations run against the test run's PostgreSQL cluster
# (TRACKER_TEST_PG_PORT and TRACKER_TEST_PG_PASSWORD, as make test exports).
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d /tmp/tracker-package.XXXXXX)
service=
cleanup() {
  if [[ -n $service ]]; then kill -KILL "$service" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/out/tracker_${version}_amd64.deb
[[ -f $deb ]] || fail "no $deb; cpack made: $(ls "$work/out")"

# Every file, and nothing else.
expected=(
  ./etc/tracker/config/config.yaml
  ./lib/systemd/system/tracker.service
  ./usr/bin/tracker
  ./usr/bin/tracker-user
  ./usr/share/doc/tracker/changelog.gz
  ./usr/share/doc/tracker/copyright
  ./usr/share/doc/tracker/examples/nginx.conf
  ./usr/share/doc/tracker/scaling.md
  ./usr/share/man/man1/tracker-user.1.gz
  ./usr/share/man/man1/tracker.1.gz
)
for migration in "$root"/db/migrations/*.sql; do
  expected+=("./usr/share/tracker/migrations/$(basename "$migration")")
done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the file list differs (- expected, + in the package)"
echo "package: files"
sed 's/^/  /' "$work/files"

# The settings stay the administrator's across upgrades.
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/tracker/config/config.yaml "$work/control/conffiles" || fail "the settings are no conffile"

# Each library the binaries need is provided by a package the package depends on.
dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
depends_names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for binary in "$work/root/usr/bin/tracker" "$work/root/usr/bin/tracker-user"; do
  for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # Read whole, so that no early exit breaks the pipe.
    path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && /x86-64/ && !found++ {print $NF}')
    [[ -n $path ]] || fail "$library is not on this machine"
    owner=$( (dpkg -S "$(readlink -f "$path")" || dpkg -S "$path") 2>/dev/null | awk -F: 'NR == 1 {print $1}')
    [[ -n $owner ]] || fail "no package of this machine holds $path"
    grep -Fxq "$owner" <<<"$depends_names" || fail "$library comes from $owner, which Depends lacks"
  done
done

echo "package: lintian"
lintian --fail-on error --no-tag-display-limit "$deb" 2>&1 | grep -v 'running with root privileges' | sed 's/^/  /' ||
  true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

# The unit as systemd reads it, with its programs where they were unpacked.
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/|$work/root/usr/bin/|g" "$work/root/lib/systemd/system/tracker.service" \
    >"$work/tracker.service"
  systemd-analyze verify --man=no "$work/tracker.service" || fail "systemd-analyze verify failed"
  echo "package: systemd-analyze verify passed"
else
  echo "package: systemd-analyze is not installed; the unit was not verified"
fi
unit=$work/root/lib/systemd/system/tracker.service
for line in User=tracker ProtectSystem=strict NoNewPrivileges=yes StateDirectory=tracker \
  WorkingDirectory=/etc/tracker; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done

# The unpacked programs against a database of their own: the packaged
# settings with the test cluster's values, the migrations applied by the
# packaged command, then the service answers from its working directory.
: "${TRACKER_TEST_PG_PORT:?run through make test}" "${TRACKER_TEST_PG_PASSWORD:?}"
export PGPASSWORD=$TRACKER_TEST_PG_PASSWORD
database=package_check
psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$TRACKER_TEST_PG_PORT" -U tracker -d tracker \
  -c "set client_min_messages = warning" -c "drop database if exists $database with (force)" \
  -c "create database $database"
port=$("$root/scripts/pg.sh" free-port)
mkdir -p "$work/etc/config"
sed -e "s|^  listen: .*|  listen: \"127.0.0.1:$port\"|" \
  -e "s|^  port: .*|  port: \"$TRACKER_TEST_PG_PORT\"|" \
  -e "s|^  password: .*|  password: \"$TRACKER_TEST_PG_PASSWORD\"|" \
  -e "s|^  name: .*|  name: $database|" \
  "$work/root/etc/tracker/config/config.yaml" >"$work/etc/config/config.yaml"
(cd "$work/etc" && "$work/root/usr/bin/tracker-user" migrate --dir "$work/root/usr/share/tracker/migrations") ||
  fail "the packaged migrations did not apply"
(cd "$work/etc" && exec "$work/root/usr/bin/tracker" >"$work/service.log" 2>&1) &
service=$!

# request "METHOD TARGET" [JSON] [TOKEN]: one request over a plain socket; prints the answer.
request() {
  local headers=
  [[ -n ${2:-} ]] && headers=$(printf 'Content-Type: application/json\r\nContent-Length: %d\r\n_' "${#2}")
  [[ -n ${3:-} ]] && headers="${headers%_}$(printf 'Authorization: Bearer %s\r\n_' "$3")"
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n%s\r\n%s' "$1" "${headers%_}" "${2:-}" >&3
  cat <&3
  exec 3<&-
}
tries=0
until answer=$(request "GET /api/projects" 2>/dev/null) && [[ -n $answer ]]; do
  kill -0 "$service" 2>/dev/null || { cat "$work/service.log" >&2; fail "the service ended"; }
  ((++tries < 1000)) || fail "the service does not listen"
  sleep 0.02
done
# The packaged settings ask for a sign-in: a user made with the packaged tool signs in.
grep -q '^HTTP/1.1 401' <<<"$answer" || fail "the API answered without a sign-in: $answer"
password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
(cd "$work/etc" && printf '%s\n' "$password" | "$work/root/usr/bin/tracker-user" add packaged) >/dev/null ||
  fail "tracker-user add failed"
signed_in=$(request "POST /api/login" "{\"login\":\"packaged\",\"password\":\"$password\"}")
token=$(sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p' <<<"$signed_in")
[[ -n $token ]] || fail "the sign-in failed: $signed_in"
created=$(request "POST /api/projects" '{"name":"Packaged","description":""}' "$token")
grep -q '^HTTP/1.1 201' <<<"$created" || fail "creation failed: $created"
answer=$(request "GET /api/projects" "" "$token")
grep -q '"name":"Packaged"' <<<"$answer" || fail "the list lacks the new project: $answer"
echo "package: the unpacked service answered from its settings, after a sign-in"
kill -TERM "$service"
wait "$service" || fail "the service did not end with status 0 on SIGTERM: $(cat "$work/service.log")"
service=
