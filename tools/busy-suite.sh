#!/usr/bin/env bash
# Runs a built test suite RUNS times in a row on two CPUs that four busy loops share (two on
# each), as a loaded CI machine would run it, and stops at the first run that fails.
#   tools/busy-suite.sh [BUILD_DIR] [RUNS]      (defaults: build/tsan 10)
set -euo pipefail
build=${1:-build/tsan}
runs=${2:-10}
[ -f "$build/CTestTestfile.cmake" ] || { echo "busy-suite: no test suite built in $build" >&2; exit 1; }

spinners=()
stop_spinners() { kill "${spinners[@]}" 2>/dev/null || true; }
trap stop_spinners EXIT
for cpu in 0 0 1 1; do
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  spinners+=("$!")
done

for run in $(seq 1 "$runs"); do
  started=$(date +%s)
  if ! TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    taskset -c 0,1 ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 \
    >"$build/busy-run-$run.log" 2>&1; then
    grep -E "tests passed|\(Failed\)|\(Timeout\)|\*\*\*" "$build/busy-run-$run.log" >&2 || true
    echo "busy-suite: run $run of $runs failed ($build/busy-run-$run.log)" >&2
    exit 1
  fi
  echo "busy-suite: run $run of $runs passed in $(($(date +%s) - started)) s:" \
    "$(grep -E 'tests passed' "$build/busy-run-$run.log")"
done
