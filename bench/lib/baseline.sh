# The build before the speed work, measured in the same run as the service, and
# the speed targets with both figures side by side. BENCH_BASELINE names the
# revision (default below); "none" leaves the old column empty. bench/run.sh
# calls baseline_build once; for each count baseline_start before the service
# starts, measure_old after each of the service's runs that a target names,
# baseline_stop, and speed_targets after the sign-in part. Needs lib/common.sh,
# lib/service.sh, lib/measure.sh, lib/auth.sh and lib/report.sh.

baseline_rev=${BENCH_BASELINE:-33d5b31}  # main before the batch went out in one pipeline

declare -A old_rps old_cpu_us

# The release build of the revision, from its own tree under $work (the
# client's packages are this checkout's); sets baseline_bin.
baseline_build() {
  baseline_bin=
  [[ $baseline_rev == none ]] && return 0
  local tree=$work/baseline
  log "building the release preset of $baseline_rev, the baseline"
  mkdir -p "$tree"
  git archive "$baseline_rev" | tar -x -C "$tree"
  ln -s "$root/web/node_modules" "$tree/web/node_modules"
  (cd "$tree" && cmake --preset release >/dev/null && cmake --build --preset release --target tracker >/dev/null)
  baseline_bin=$tree/build/release/cmd/main/tracker
}

# The baseline, once timed to its first answer on port 3000 (its start-up and
# idle memory go to old_startup_ms and old_idle_rss_kb), then left running on a
# free port, where measure_old drives it right after the service's own run of
# the same load, so that both meet the same load of the machine.
baseline_start() {
  [[ -n $baseline_bin ]] || return 0
  local new_bin=$service_bin
  service_bin=$baseline_bin
  start_service
  old_startup_ms=$startup_ms old_idle_rss_kb=$idle_rss_kb
  stop_service
  baseline_port=$(scripts/pg.sh free-port)
  baseline_pid=$(auth_start "$work/service" "$baseline_port" false)
  service_bin=$new_bin
}

baseline_stop() {
  end_process "${baseline_pid:-}"
  baseline_pid=
}

# The baseline's rate and CPU per request under one load: the name of the
# report's row, the path and the script of bench/wrk.
measure_old() {
  [[ -n ${baseline_pid:-} ]] || return 0
  local name=$1 path=$2 script=$3 service=$service_pid
  service_pid=$baseline_pid  # the CPU that measure_wrk counts as the service's
  measure_wrk "http://127.0.0.1:$baseline_port$path" "$script"
  service_pid=$service
  old_rps[$name]=$wrk_rps
  old_cpu_us[$name]=$(per_request "$used_service" "$wrk_rps")
  log "baseline $name: $wrk_rps req/s"
}

# "| target | new | old | met |": a figure of the service and of the baseline,
# each as a ratio to the same limit, or as a value under a ceiling.
ratio_of() { awk -v s="$1" -v l="$2" 'BEGIN { if (s == "" || l <= 0) print "–"; else printf "%.2f", s / l }'; }
speed_row() {
  local text=$1 new=$2 old=$3 want=$4 direction=$5
  awk -v t="$text" -v n="$new" -v o="$old" -v w="$want" -v d="$direction" 'BEGIN {
    ok = (d == "at least") ? n >= w : n <= w
    printf "| %s | %s | %s | %s |\n", t, n, o, ok ? "met" : "missed"
  }'
}

# The combined limit of a small read: the database and nginx's index page on
# the same cores, 1 / (1/pgbench + 1/nginx).
combined_limit() { awk -v p="$1" -v n="$2" 'BEGIN { printf "%.0f", 1 / (1 / p + 1 / n) }'; }

# Appends the speed targets of one count to $work/report.md.
speed_targets() {
  local issues=$1 endpoint combined signed
  {
    echo
    echo "Speed targets at $issues issues: this build (new) beside $baseline_rev (old), measured in this run against the same limits:"
    echo
    echo "| target | new | old | |"
    echo "|---|---:|---:|---|"
    endpoint="POST /api/issues/positions"
    speed_row "$endpoint ≥ 1.2 × pgbench's one transaction (${limits[$endpoint]} tps)" \
      "${ratios[$endpoint]}" "$(ratio_of "${old_rps[$endpoint]:-}" "${limits[$endpoint]}")" 1.2 "at least"
    speed_row "$endpoint ≥ 1.0 × pgbench sending the same transaction, with its notification, in one pipeline ($pipelined_batch_limit tps)" \
      "$(ratio_of "${rates[$endpoint]}" "$pipelined_batch_limit")" "$(ratio_of "${old_rps[$endpoint]:-}" "$pipelined_batch_limit")" 1.0 "at least"
    endpoint="GET /api/issues/"
    local list_want=1.0
    [[ $issues == 10000 ]] && list_want=0.9
    speed_row "$endpoint ≥ $list_want × pgbench (${limits[$endpoint]} tps)" \
      "${list_ratio:-${ratios[$endpoint]}}" "$(ratio_of "${old_rps[$endpoint]:-}" "${limits[$endpoint]}")" "$list_want" "at least"
    if [[ $issues == 10000 ]]; then
      endpoint="GET /api/issues/ (gzip, level 1)"
      speed_row "$endpoint ≥ 0.6 × pgbench (${limits[$endpoint]} tps)" \
        "${ratios[$endpoint]}" "$(ratio_of "${old_rps[$endpoint]:-}" "${limits[$endpoint]}")" 0.6 "at least"
      speed_row "peak resident memory after the list run ≤ 96 MiB" \
        "$(awk -v k="$list_peak_kb" 'BEGIN { printf "%.2f", k / 1024 }')" "–" 96 "at most"
    fi
    for endpoint in "GET /api/projects" "GET /api/issues/{id}"; do
      combined=$(combined_limit "${limits[$endpoint]}" "${limits[GET /]}")
      speed_row "$endpoint ≥ 0.8 × the combined limit of pgbench and nginx ($combined req/s)" \
        "$(ratio_of "${rates[$endpoint]}" "$combined")" "$(ratio_of "${old_rps[$endpoint]:-}" "$combined")" 0.8 "at least"
      speed_row "$endpoint: service CPU per request ≤ 30 µs" \
        "${cpu_us[$endpoint]}" "${old_cpu_us[$endpoint]:-–}" 30 "at most"
      signed=$(sed -n "s|^$endpoint\t||p" "$work/auth-$issues.tsv")
      speed_row "$endpoint: signed in ≥ 0.9 × open (sign-in ≤ 10 % of the cost)" "$signed" "–" 0.9 "at least"
    done
    speed_row "resident memory idle ≤ 16 MiB" \
      "$(awk -v k="$idle_rss_kb" 'BEGIN { printf "%.2f", k / 1024 }')" \
      "$(awk -v k="${old_idle_rss_kb:-}" 'BEGIN { if (k == "") print "–"; else printf "%.2f", k / 1024 }')" 16 "at most"
    speed_row "start-up to the first answer ≤ 50 ms" "$startup_ms" "${old_startup_ms:-–}" 50 "at most"
  } >>"$work/report.md"
}
