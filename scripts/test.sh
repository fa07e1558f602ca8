#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then, when no
# arguments were given, the engine and session tests once more under
# ThreadSanitizer (scripts/tsan.sh; OVX_TSAN=0 leaves that step out). Each
# part's wall time goes to the output as a "[test.sh] <part>: <s> s" line.
set -euo pipefail
cd "$(dirname "$0")/.."
part_start=$(date +%s)
part_done() {
  local now
  now=$(date +%s)
  echo "[test.sh] $1: $((now - part_start)) s"
  part_start=$now
}
./scripts/install-deps.sh
part_done "install"
./scripts/build.sh
part_done "build"
export QT_QPA_PLATFORM=offscreen
# Two tests a core (OVX_TEST_JOBS to choose): many spend much of their time
# waiting for a timer, a child or a stand-in service, and one a core leaves
# the cores idle for that time.
jobs="${OVX_TEST_JOBS:-$((2 * $(nproc)))}"
status=0
(cd "${OVX_BUILD_DIR:-build}" && ctest --output-on-failure -j "$jobs" "$@") || status=$?
part_done "tests"
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
if [ $# -eq 0 ] && [ "${OVX_TSAN:-1}" != 0 ]; then
  ./scripts/tsan.sh
  part_done "sanitizer"
fi
