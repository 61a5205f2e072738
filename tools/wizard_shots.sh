#!/usr/bin/env bash
# Renders every page of the wizard (the progress page mid-run, the finish page
# after a clean run and after one with errors, with the run's report and its
# buttons), the existing-database dialog, the run's two error dialogs, the
# waiting boxes of both login pages with their Cancel, the table page's plan
# and a help page offscreen into PNG files under <build>/wizard_shots, so
# they can be looked at without a display. Builds what is needed first.
#   TABULON_BUILD_DIR  build folder (default: build)
#   TABULON_JOBS       parallel build jobs (default: all cores)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
JOBS="${TABULON_JOBS:-$(nproc)}"

bash "$ROOT/tools/setup.sh"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" -j "$JOBS" --target wizard_shots
QT_QPA_PLATFORM=offscreen "$BUILD/tests/wizard_shots" "$BUILD/wizard_shots"
echo "wizard_shots: the pictures are in $BUILD/wizard_shots"
