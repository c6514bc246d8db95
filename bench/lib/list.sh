# The issue list at real sizes. bench/run.sh calls list_rows after its own list
# run and list_report after each size's report; bench/list.sh runs them alone.
#
# Rows: one project's board list (?project=ALP), and both lists compressed for a
# client that takes gzip (the cost of compressing on the fly), each beside
# pgbench reading the same rows in one statement. Report: PostgreSQL's plans for
# the pages of a board's list, and the list's targets at 10,000 issues. Needs
# lib/database.sh, lib/measure.sh, lib/pgbench.sh and lib/report.sh.

# The figures after run.sh's own GET /api/issues/ run.
list_rows() {
  list_peak_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")
  list_ratio=${ratios[GET /api/issues/]}
  list_round_ratios=()
  [[ $issues == 10000 ]] && list_rounds
  measure_service "/api/issues/?project=ALP" report.lua
  measure_pgbench -f bench/pgbench/project_issues.sql
  add_row "GET /api/issues/?project=ALP" pgbench
  measure_service /api/issues/ gzip.lua
  measure_pgbench -f bench/pgbench/issues.sql
  add_row "GET /api/issues/ (gzip, level 1)" pgbench
  measure_service "/api/issues/?project=ALP" gzip.lua
  measure_pgbench -f bench/pgbench/project_issues.sql
  add_row "GET /api/issues/?project=ALP (gzip, level 1)" pgbench
}

# The whole list's ratio in two more rounds, each the service's run and then
# pgbench's: on a shared machine the load moves between two runs, so the
# target takes the median of three (run.sh's own round and these).
list_rounds() {
  local _
  list_round_ratios=("$list_ratio")
  for _ in 2 3; do
    measure_service /api/issues/ report.lua
    measure_pgbench -f bench/pgbench/issues.sql
    list_round_ratios+=("$(awk -v s="$service_rps" -v l="$limit_rate" 'BEGIN { printf "%.2f", s / l }')")
    log "GET /api/issues/ round: $service_rps req/s; limit $limit_rate"
  done
  list_ratio=$(printf '%s\n' "${list_round_ratios[@]}" | sort -n | sed -n 2p)
}

# PostgreSQL's plan for a page statement of the service, with psql variables.
page_plan() {
  local file=$1 after=$2
  { echo "explain analyze"; sed '/^--/d' "$file"; } >"$work/plan.sql"
  psql_tracker -v after="$after" -v key=alp -f "$work/plan.sql"
}

list_report() {
  local issues=$1 later
  later=$(psql_tracker -c "select coalesce(max(id), 0) from (select id from issues
    where project_id = (select id from projects where upper(key) = 'ALP' order by id limit 1)
    order by id limit 250) first_page")
  {
    echo
    echo "Issue list at $issues issues: read in pages of 250 by id, sent whole up to 1 MiB and in chunks past it; the first page is a joined read, the pages after it read the issues' own columns and their statuses and projects once a list by id; gzip rows at ISA-L's level 1 for clients that send Accept-Encoding: gzip (the other rows send none). PostgreSQL's plans for GET /api/issues/?project=alp, the service's page statements: the first page (bench/pgbench/project_page.sql)"
    echo
    echo '```'
    page_plan bench/pgbench/project_page.sql 0
    echo '```'
    echo
    echo "and the page after it (bench/pgbench/project_rows_page.sql, after id $later):"
    echo
    echo '```'
    page_plan bench/pgbench/project_rows_page.sql "$later"
    echo '```'
    if [[ $issues == 10000 ]]; then
      echo
      echo "Targets at 10000 issues, 64 list clients:"
      echo
      target "GET /api/issues/ ≥ 0.85 × pgbench (median of three rounds that alternate the service and pgbench: ${list_round_ratios[*]})" "$list_ratio" 0.85
      echo "- resident memory at peak after the list run ≤ 96 MiB: $(mib "$list_peak_kb"), $( ((list_peak_kb <= 96 * 1024)) && echo met || echo missed)"
    fi
  } >>"$work/report.md"
}
