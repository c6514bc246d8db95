# The build before the speed work, measured in the same run as the service, and
# the speed targets with both figures side by side. BENCH_BASELINE names the
# revision (default below); "none" leaves the old column empty. bench/run.sh
# calls baseline_build once, baseline_runs for each count after the service's
# own runs, and speed_targets after the sign-in part. Needs lib/common.sh,
# lib/service.sh, lib/measure.sh and lib/report.sh.

baseline_rev=${BENCH_BASELINE:-33d5b31}  # main before the batch went out in one pipeline

# The loads that the targets name: the name of the report's row, the path, the script.
baseline_loads=(
  "GET /api/projects|/api/projects|report.lua"
  "GET /api/issues/{id}|/|issue_by_id.lua"
  "GET /api/issues/|/api/issues/|report.lua"
  "GET /api/issues/ (gzip, level 1)|/api/issues/|gzip.lua"
  "POST /api/issues/positions|/|positions.lua"
)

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

# The baseline on port 3000 under the targets' loads; its start-up, idle memory
# and rates go to the old_* figures. The limits are those of the service's runs.
baseline_runs() {
  [[ -n $baseline_bin ]] || return 0
  local new_bin=$service_bin new_startup_ms=$startup_ms new_idle_rss_kb=$idle_rss_kb
  local load name path script
  service_bin=$baseline_bin
  start_service
  old_startup_ms=$startup_ms old_idle_rss_kb=$idle_rss_kb
  startup_ms=$new_startup_ms idle_rss_kb=$new_idle_rss_kb
  for load in "${baseline_loads[@]}"; do
    IFS='|' read -r name path script <<<"$load"
    measure_service "$path" "$script"
    old_rps[$name]=$service_rps
    old_cpu_us[$name]=$(per_request "$service_cores" "$service_rps")
    log "baseline $name: $service_rps req/s"
  done
  stop_service
  service_bin=$new_bin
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
        "$(awk -v k="$list_peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "–" 96 "at most"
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
      "$(awk -v k="$idle_rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
      "$(awk -v k="${old_idle_rss_kb:-}" 'BEGIN { if (k == "") print "–"; else printf "%.1f", k / 1024 }')" 16 "at most"
    speed_row "start-up to the first answer ≤ 50 ms" "$startup_ms" "${old_startup_ms:-–}" 50 "at most"
  } >>"$work/report.md"
}
