#!/usr/bin/env bash
# Installs what is needed, builds Tabulon with warnings as errors and runs
# every test through CTest. Exits non-zero when the build or a test fails.
#   TABULON_BUILD_DIR  build folder (default: build)
#   TABULON_JOBS       parallel build and test jobs (default: all cores)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
JOBS="${TABULON_JOBS:-$(nproc)}"

bash "$ROOT/tools/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTABULON_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"

LOG="$BUILD/ctest.log"
set +e
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" 2>&1 | tee "$LOG"
status=${PIPESTATUS[0]}
set -e

echo
echo "==== CTest summary ===="
grep -E '^[0-9]+% tests passed|^The following tests FAILED|^[[:space:]]+[0-9]+ - |^No tests were found' "$LOG" || true
if ! grep -qE '^[0-9]+% tests passed' "$LOG"; then
  echo "test: no test result found" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
