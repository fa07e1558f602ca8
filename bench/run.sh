#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures.
# Usage: bench/run.sh [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
filter="${1:-}"
for b in "${OVX_BUILD_DIR:-build}"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ -n "$filter" ] && [[ "$name" != *"$filter"* ]]; then continue; fi
  echo "== $name"
  "$b" --benchmark_counters_tabular=true
done
