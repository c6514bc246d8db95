# The report of make bench: a table row per endpoint (the service beside its
# limit), the CPU each request cost, each size's section with its targets, and
# the header that names the machine and the commands. Needs lib/common.sh and
# lib/list.sh (list_report).

rows=()     # one markdown table row per endpoint: the service beside its limit
cpu_rows=()  # and what each request cost in CPU
declare -A ratios p99s limits rates cpu_us

# Microseconds of CPU per request: cores ÷ rate.
per_request() { awk -v c="$1" -v r="$2" 'BEGIN { printf "%.0f", (r > 0 ? c * 1e6 / r : 0) }'; }

# The rows of the service's last run beside the limit's last run.
add_row() {
  local endpoint=$1 limit_name=$2
  local ratio peak
  ratio=$(awk -v s="$service_rps" -v l="$limit_rate" 'BEGIN { printf "%.2f", s / l }')
  peak=$(awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$service_pid/status")
  rows+=("| $endpoint | $service_rps | $service_p50 / $service_p99 | $limit_rate ($limit_name) | $ratio | $service_cores | $service_postgres_cores | $service_wrk_cores |")
  cpu_rows+=("| $endpoint | $(per_request "$service_cores" "$service_rps") | $(per_request "$service_postgres_cores" "$service_rps") | $(per_request "$service_wrk_cores" "$service_rps") | $(per_request "$limit_postgres_cores" "$limit_rate") | $(per_request "$limit_tool_cores" "$limit_rate") | $peak |")
  ratios[$endpoint]=$ratio
  p99s[$endpoint]=$service_p99
  limits[$endpoint]=$limit_rate
  rates[$endpoint]=$service_rps
  cpu_us[$endpoint]=$(per_request "$service_cores" "$service_rps")
  log "$endpoint: $service_rps req/s, p99 $service_p99 ms; limit $limit_rate; ratio $ratio"
}

rate_table() {
  echo "| endpoint | service req/s | p50 / p99 ms | limit (pgbench tps or nginx req/s) | service ÷ limit | service CPU cores | PostgreSQL CPU cores | wrk CPU cores |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
}

cpu_table() {
  echo "| endpoint | service | PostgreSQL | wrk | limit: PostgreSQL (nginx) | limit: pgbench (wrk) | service VmHWM MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${cpu_rows[@]}"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# "- text: ratio [p99], met|missed"
target() {
  local text=$1 ratio=$2 want=$3 p99=${4:-}
  awk -v t="$text" -v r="$ratio" -v w="$want" -v p="$p99" 'BEGIN {
    ok = r >= w && (p == "" || p <= 5)
    printf "- %s: %.2f%s, %s\n", t, r, (p == "" ? "" : sprintf(", p99 %s ms", p)), ok ? "met" : "missed"
  }'
}

# Appends the section of one issue count to $work/report.md.
report_size() {
  local issues=$1 cards=$2
  {
    echo
    echo "## $issues issues"
    echo
    rate_table
    echo
    echo "- Service resident memory: $(mib "$idle_rss_kb") idle (1 s after the first answer), $(mib "$peak_kb") at peak (VmHWM after every run), $(mib "$after_kb") after the runs."
    echo "- Start-up to the first answered request (GET /api/projects, which opens the first database connection): $startup_ms ms."
    echo "- GET /api/issues/ answer: $list_bytes bytes."
    echo "- Board in headless Chromium (bench/browser.mjs), navigation to all $cards cards of project ALP in the page, and to that frame painted (cold: a fresh context each run; warm: a browser profile on disk, its HTTP and code caches filled; cold and warm runs in turn; targets cold ≤ 400 ms at 100 cards and ≤ 1 s at 1000, warm ≤ 250 ms): $browser."
    echo
    echo "CPU per request in microseconds (cores ÷ rate) in the service's run and in the limit's run, and the service's peak resident memory (VmHWM) after each run:"
    echo
    cpu_table
    if [[ $issues == 1000 ]]; then
      echo
      echo "Targets at 1000 issues:"
      echo
      target "GET /api/issues/{id} ≥ 0.8 × pgbench, p99 ≤ 5 ms" "${ratios[GET /api/issues/{id}]}" 0.8 "${p99s[GET /api/issues/{id}]}"
      target "GET /api/projects ≥ 0.8 × pgbench, p99 ≤ 5 ms" "${ratios[GET /api/projects]}" 0.8 "${p99s[GET /api/projects]}"
      target "GET /api/issues/ ≥ 0.85 × pgbench" "${ratios[GET /api/issues/]}" 0.85
      target "GET /api/issues/{id}/comments (100 comments) ≥ 0.8 × pgbench" "${ratios[GET /api/issues/{id}/comments]}" 0.8
      target "GET /api/issues/{id}/history (a page of 50) ≥ 0.8 × pgbench" "${ratios[GET /api/issues/{id}/history]}" 0.8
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

# The top of the report: when, which build, the machine and the commands.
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
