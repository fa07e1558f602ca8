#!/usr/bin/env bash
# Screenshots of the main window on a program folder of 200 cards, under a
# virtual X screen at 1366x768 and at 1920x1080: one PNG per block (mix, final,
# video, norm) and size in build/screenshots/.
# Needs xvfb-run (apt-get install xvfb). OVX_JOBS limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${OVX_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${OVX_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$BUILD_DIR" --target window_shots -j "${OVX_JOBS:-$(nproc)}"
out="$BUILD_DIR/screenshots"
mkdir -p "$out"
for size in 1366x768 1920x1080; do
  xvfb-run -a -s "-screen 0 ${size}x24" "$BUILD_DIR/tests/bin/window_shots" "$out" "$size"
done
