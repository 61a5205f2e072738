#!/usr/bin/env bash
# The demonstration. For now: installs what is needed, builds the console
# agent TABRUN and shows its usage text. The conversion of the Northwind
# sample (from the SQL Server test server into a dump file and into a
# private MariaDB) joins here with the SQL Server source.
#   TABULON_BUILD_DIR  build folder (default: build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/tools/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target TABRUN -j "$(nproc)"

echo
echo "== $BUILD/agent/TABRUN --help"
set +e
"$BUILD/agent/TABRUN" --help
status=$?
set -e
echo
echo "TABRUN ended with status $status (255 is its status after the usage text)."
echo "This demo does not convert a database yet: the SQL Server source and the"
echo "Northwind conversion are added to it when they are ready."
echo "Agent: $BUILD/agent/TABRUN"
