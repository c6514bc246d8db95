#!/usr/bin/env bash
# make fuzz: builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs
# each over its seed corpus for FUZZ_SECONDS (default 60), one after the other.
#   fuzz/run.sh [TARGET...]     every target when none is named
# FUZZ_BUILD_DIR names a build directory whose targets are already built (the
# smoke test of make test passes its own); otherwise build/fuzz is configured and
# built here. New inputs are kept in the build directory, never in fuzz/corpus; a
# crash leaves its input in BUILD/artifacts/TARGET/ and the run ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

build=${FUZZ_BUILD_DIR:-}
if [[ -z $build ]]; then
  build=build/fuzz
  cmake -S fuzz/targets -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-19}" >/dev/null
  cmake --build "$build"
fi

status=0
for target in "${targets[@]}"; do
  scratch=$build/scratch/$target
  artifacts=$build/artifacts/$target/
  log=$build/$target.log
  mkdir -p "$scratch" "$artifacts"
  if "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$scratch" "fuzz/corpus/$target" \
    >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $target: $runs executions in $seconds s, no crash"
  else
    echo "fuzz $target: FAILED; the log is $log, the input in $artifacts" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
