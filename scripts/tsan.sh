#!/usr/bin/env bash
# CI's ThreadSanitizer step, in a build folder of its own (build-tsan/): the
# engine's concurrency tests (the whole engine set under the sanitizer does not
# fit CI's 2-core budget), and every session test once tests/session exists.
# Extra arguments go to both ctest runs.
#
# `scripts/tsan.sh ui [ctest arguments]`: the widget tests and the updater's
# tests under the sanitizer instead, in the same build folder. Not part of CI:
# building the interface under the sanitizer alone takes longer than CI's
# budget leaves.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR="${OVX_TSAN_DIR:-build-tsan}"
mode=ci
if [ "${1:-}" = ui ]; then
  mode=ui
  shift
fi
if [ ! -f "$DIR/build.ninja" ]; then
  cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVX_SANITIZE=thread -DOVX_BUILD_BENCH=OFF
fi
export QT_QPA_PLATFORM=offscreen
jobs="${OVX_TSAN_JOBS:-$(nproc)}"

if [ "$mode" = ui ]; then
  cmake --build "$DIR" -j "$jobs" --target test_ui test_ui_effects test_ui_panels test_modules_updater
  cd "$DIR"
  # One test a process (ctest), so one report cannot hide the next.
  status=0
  ctest --output-on-failure -j "$jobs" -L '^ui$' "$@" || status=1
  ctest --output-on-failure -j "$jobs" -L '^modules$' -R '^(Updater[A-Za-z]*|FlowTest)\.' "$@" || status=1
  exit "$status"
fi

# The engine tests that run threads against each other: analyses at once and
# their stop, the probe caches, Stop of the probes, the ordered pool.
ENGINE_TESTS='^(AnalysisConcurrency|AnalysisPoolTest|ProbeInsertionCache|ProbeCache|ProbeStop)'
targets=(test_engine_dedup_engine)
session=0
# The listing is read whole first: grep -q ending the pipe early would fail it
# under pipefail, and the session tests would be left out unseen.
help="$(cmake --build "$DIR" --target help)"
if grep -q '^tests_session:' <<<"$help"; then
  targets+=(tests_session)
  session=1
fi
cmake --build "$DIR" -j "$jobs" --target "${targets[@]}"
cd "$DIR"
ctest --output-on-failure -j "$jobs" -L '^engine$' -R "$ENGINE_TESTS" "$@"
if [ "$session" = 1 ]; then
  ctest --output-on-failure -j "$jobs" -L '^session$' "$@"
fi
