# pgbench with the service's statements (bench/pgbench), as the database's limit
# beside the service's run. Needs lib/common.sh, lib/database.sh and
# lib/measure.sh.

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

# One pgbench script per block of ten ids (at most 100 blocks), picked at random
# per transaction: the batch's lock and updates as the repository runs them, with
# the id list of the lock as a text array in a variable of its own, each
# statement in a round trip of its own. Beside each, the whole batch as the
# service sends it: in one pipeline, with its notification. Sets blocks,
# positions_args and pipelined_positions_args.
positions_scripts() {
  local issues=$1 dir=$work/positions block i
  blocks=$((issues / 10 < 100 ? issues / 10 : 100))
  mkdir -p "$dir"
  positions_args=() pipelined_positions_args=()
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
    local pipelined=$dir/pipelined$block.sql
    {
      grep '^\\set' "$file"
      echo "\\startpipeline"
      grep -v '^\\set' "$file" | sed '$d'
      echo "select pg_notify('tracker_events', 'positions {\"status_id\":$((block % 5 + 1)),\"ids\":[${list// /,}]}');"
      echo "commit;"
      echo "\\endpipeline"
    } >"$pipelined"
    pipelined_positions_args+=(-f "$pipelined" -D "ids$block={${list// /,}}")
  done
}
