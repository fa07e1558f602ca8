#!/usr/bin/env bash
# The whole test suite, several times in a row, at many jobs, with a CPU-bound
# load beside it: the check that no test's outcome depends on the machine's
# speed. Run it on a built tree (./scripts/build.sh, or the tests' targets).
#
#   scripts/suite_under_load.sh [ctest arguments]
#
# Settings (environment):
#   OVX_LOAD_RUNS   runs of the suite (10)
#   OVX_LOAD_JOBS   ctest jobs (4 × the cores)
#   OVX_LOAD_BUSY   busy loops running beside the suite (the cores)
#   OVX_BUILD_DIR   the build folder (build)
#   OVX_LOAD_OUT    where the logs and the summary go (<build>/load-runs/<time>)
# OVX_TEST_TIME_SCALE passes through to the tests (tests/support/test_time.h).
#
# Per run it keeps ctest's output (run-N.log) and its failed tests
# (run-N.failed), and adds a line to summary.txt: the run, its length, the
# load average before and after, and the failed tests. The last lines of
# summary.txt count the failures of every test over all runs. Exit status:
# 0 when no run had a failure.
#
# The fresh-clone measurement of CI's budget (a 2-core machine, 90 minutes for
# a clean build, every test and the sanitizer step) is done apart from this
# script, on an otherwise idle machine:
#
#   git clone <repository> /tmp/ovx-ci && cd /tmp/ovx-ci
#   CCACHE_DISABLE=1 OVX_TSAN=1 taskset -c 0,1 ./.ci/run 2>&1 | tee /tmp/ovx-ci.log
#   grep '^\[test.sh\]' /tmp/ovx-ci.log     # the build, tests and sanitizer parts' times
#
# (nproc under taskset answers 2, so the build and the sanitizer step run two
# jobs, and ctest four: scripts/test.sh runs two tests a core.)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${OVX_BUILD_DIR:-build}"
cores="$(nproc)"
RUNS="${OVX_LOAD_RUNS:-10}"
JOBS="${OVX_LOAD_JOBS:-$((4 * cores))}"
BUSY="${OVX_LOAD_BUSY:-$cores}"
OUT="${OVX_LOAD_OUT:-$BUILD/load-runs/$(date +%Y%m%d-%H%M%S)}"
if [ ! -f "$BUILD/CTestTestfile.cmake" ]; then
  echo "no configured build in $BUILD (run ./scripts/build.sh first)" >&2
  exit 2
fi
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

# The load: busy loops in sh, each its own process, ended by their ids.
busy_pids=()
stop_load() {
  for p in "${busy_pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  busy_pids=()
}
trap stop_load EXIT INT TERM
for _ in $(seq 1 "$BUSY"); do
  sh -c 'while :; do :; done' &
  busy_pids+=("$!")
done

export QT_QPA_PLATFORM=offscreen
summary="$OUT/summary.txt"
{
  echo "# $(date -Is) runs=$RUNS jobs=$JOBS busy=$BUSY cores=$cores scale=${OVX_TEST_TIME_SCALE:-1} args=$*"
} >"$summary"
failed_runs=0
for run in $(seq 1 "$RUNS"); do
  load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  start=$(date +%s)
  rc=0
  (cd "$BUILD" && ctest -j "$JOBS" --output-on-failure "$@") >"$OUT/run-$run.log" 2>&1 || rc=$?
  secs=$(($(date +%s) - start))
  load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
  # ctest's own list of the failed tests ("<number>:<name>" lines).
  failed_file="$BUILD/Testing/Temporary/LastTestsFailed.log"
  if [ "$rc" -ne 0 ] && [ -f "$failed_file" ]; then
    cut -d: -f2- "$failed_file" >"$OUT/run-$run.failed"
  else
    : >"$OUT/run-$run.failed"
  fi
  n=$(wc -l <"$OUT/run-$run.failed")
  [ "$n" -gt 0 ] && failed_runs=$((failed_runs + 1))
  total="$(grep -Eo 'tests failed out of [0-9]+' "$OUT/run-$run.log" | grep -Eo '[0-9]+$' || echo '?')"
  line="run $run: ${secs}s, load ${load_before} -> ${load_after}, $n failed of $total: $(tr '\n' ' ' <"$OUT/run-$run.failed")"
  echo "$line" | tee -a "$summary"
done
{
  echo "# failures per test over $RUNS runs"
  cat "$OUT"/run-*.failed | sort | uniq -c | sort -rn
} >>"$summary"
echo "summary: $summary"
[ "$failed_runs" -eq 0 ]
