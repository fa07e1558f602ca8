#!/usr/bin/env bash
# CI's ThreadSanitizer step, in a build folder of its own (build-tsan/): the
# engine's concurrency tests (the whole engine set under the sanitizer does not
# fit CI's 2-core budget), and every session test once tests/session exists.
# Extra arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR="${OVX_TSAN_DIR:-build-tsan}"
# The engine tests that run threads against each other: analyses at once and
# their stop, the probe caches, Stop of the probes, the ordered pool.
ENGINE_TESTS='^(AnalysisConcurrency|AnalysisPoolTest|ProbeInsertionCache|ProbeCache|ProbeStop)'
if [ ! -f "$DIR/build.ninja" ]; then
  cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVX_SANITIZE=thread -DOVX_BUILD_BENCH=OFF
fi
targets=(test_engine_dedup_engine)
session=0
# The listing is read whole first: grep -q ending the pipe early would fail it
# under pipefail, and the session tests would be left out unseen.
help="$(cmake --build "$DIR" --target help)"
if grep -q '^tests_session:' <<<"$help"; then
  targets+=(tests_session)
  session=1
fi
cmake --build "$DIR" -j "$(nproc)" --target "${targets[@]}"
export QT_QPA_PLATFORM=offscreen
cd "$DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 900 -L '^engine$' -R "$ENGINE_TESTS" "$@"
if [ "$session" = 1 ]; then
  ctest --output-on-failure -j "$(nproc)" --timeout 900 -L '^session$' "$@"
fi
