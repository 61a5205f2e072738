#!/usr/bin/env bash
# The demonstration: installs what is needed, builds TABRUN and the SQL
# Server test server, starts the test server with the Northwind sample and
# converts Northwind with TABRUN into a dump file, then directly into a
# private MariaDB started for it, where the dump is loaded too and the two
# are compared table by table (tools/demo_mysql.sh); prints where the
# results are.
#   TABULON_BUILD_DIR  build folder (default: build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/tools/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target TABRUN tds_test_server -j "$(nproc)"

OUT="$BUILD/demo"
rm -rf "$OUT"
mkdir -p "$OUT"
TABRUN="$BUILD/agent/TABRUN"
# The demo keeps its settings file apart from the user's.
export TABULON_HKCU="$OUT/hkcu.reg"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
trap stop_tds EXIT
start_tds_northwind "$OUT" "$BUILD/tools/tds_test_server/tds_test_server" "$ROOT/tests/fixtures/instnwnd.sql"
echo "SQL Server test server with Northwind on 127.0.0.1,$TDS_PORT"

# The passwords travel in the environment, never on a command line.
export TABULON_MSSQL_PASSWORD="$TDS_TEST_PASSWORD"

echo
echo "== TABRUN --src=Northwind --dump --dest=$OUT/northwind.sql --mssqlh=127.0.0.1,$TDS_PORT --mssqlu=sa"
demo_tabrun "$TABRUN" --src=Northwind --dump --dest="$OUT/northwind.sql" \
  --mssqlh="127.0.0.1,$TDS_PORT" --mssqlu=sa

echo
bash "$ROOT/tools/demo_mysql.sh" "$TABRUN" "127.0.0.1,$TDS_PORT" sa Northwind "$OUT" "$OUT/northwind.sql"

echo
echo "Dump file:                       $OUT/northwind.sql"
echo "Agent:                           $TABRUN"
echo
echo "demo: finished; every step ended well."
