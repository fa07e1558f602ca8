#!/usr/bin/env bash
# Screenshots of the timed runs under a virtual X screen of 1600x1000: the
# plans dialog, the missed-run bar, the schedule chip on and off, and the
# check reports, as PNGs in build/screenshots/.
# Needs xvfb-run (apt-get install xvfb). OVX_JOBS limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${OVX_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${OVX_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$BUILD_DIR" --target schedule_shots -j "${OVX_JOBS:-$(nproc)}"
out="$BUILD_DIR/screenshots"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD_DIR/tests/bin/schedule_shots" "$out"
