#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then, when no
# arguments were given, the engine and session tests once more under
# ThreadSanitizer (scripts/tsan.sh; OVX_TSAN=0 leaves that step out).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
export QT_QPA_PLATFORM=offscreen
(cd "${OVX_BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@")
if [ $# -eq 0 ] && [ "${OVX_TSAN:-1}" != 0 ]; then
  ./scripts/tsan.sh
fi
