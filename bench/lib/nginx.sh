# nginx serving the service's index page and entry module from disk: the limit
# of the static answers. Needs lib/common.sh.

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
