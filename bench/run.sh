#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures.
# Usage: bench/run.sh [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
filter="${1:-}"
# One program per bench_*.cpp but the shared main (a program left in the build
# folder by a source since removed is not run either).
for src in bench/bench_*.cpp; do
  name=$(basename "$src" .cpp)
  [ "$name" = bench_main ] && continue
  b="${OVX_BUILD_DIR:-build}/bench/$name"
  [ -x "$b" ] || continue
  if [ -n "$filter" ] && [[ "$name" != *"$filter"* ]]; then continue; fi
  echo "== $name"
  "$b" --benchmark_counters_tabular=true
done
