#!/usr/bin/env bash
# Installs what is needed, builds Tabulon with warnings as errors and runs
# every test through CTest. Exits non-zero when the build or a test fails.
#   --sanitize         build with AddressSanitizer and UndefinedBehaviorSanitizer
#                      in its own folder (default: build-sanitize) and run every
#                      test with halt_on_error; any sanitizer report fails the run
#   TABULON_BUILD_DIR  build folder (default: build, or build-sanitize)
#   TABULON_JOBS       parallel build and test jobs (default: all cores)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

SANITIZE=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) SANITIZE=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

if [ "$SANITIZE" -eq 1 ]; then
  BUILD="${TABULON_BUILD_DIR:-$ROOT/build-sanitize}"
  CONFIG=(-DTABULON_SANITIZE=ON)
else
  BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
  CONFIG=(-DTABULON_SANITIZE=OFF)
fi
JOBS="${TABULON_JOBS:-$(nproc)}"

bash "$ROOT/tools/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTABULON_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${CONFIG[@]}"

REPORTS="$BUILD/sanitizer-reports"
if [ "$SANITIZE" -eq 1 ]; then
  # Every instrumented process (test executables, TABRUN and the test server
  # they start, the test listings run at build time) stops at its first
  # report and writes it to a file of its own: a report from a child process
  # whose exit status a test does not look at still fails the run.
  # tools/asan.supp and tools/lsan.supp name the system libraries whose
  # reports are not ours.
  rm -rf "$REPORTS"
  mkdir -p "$REPORTS"
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$ROOT/tools/asan.supp:print_suppressions=0:log_path=$REPORTS/asan"
  export LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$REPORTS/ubsan"
fi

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

if [ "$SANITIZE" -eq 1 ]; then
  shopt -s nullglob
  reports=("$REPORTS"/*)
  if [ ${#reports[@]} -gt 0 ]; then
    echo
    echo "==== Sanitizer reports (${#reports[@]}) ===="
    for f in "${reports[@]}"; do
      echo "---- $f"
      cat "$f"
    done
    [ "$status" -ne 0 ] || status=1
  else
    echo "==== Sanitizers: no report ===="
  fi
fi
exit "$status"
