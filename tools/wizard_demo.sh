#!/usr/bin/env bash
# The wizard's demonstration: installs what is needed, builds tabwiz and the
# SQL Server test server, starts the test server with the Northwind sample
# and a private MariaDB, writes a settings file of its own with the
# connection fields filled in (host, port, user, source database, the
# scenario into MySQL) and opens tabwiz on it. Click Next through the pages,
# typing the two passwords printed below (passwords are never stored in the
# settings file), and the wizard converts Northwind into the database
# "northwind" of the private MariaDB. Both servers stop when the wizard
# ends. Needs a desktop session (X11 or Wayland).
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
cmake --build "$BUILD" --target tabwiz tds_test_server -j "$JOBS"

OUT="$BUILD/wizard_demo"
rm -rf "$OUT"
mkdir -p "$OUT"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
trap 'stop_tds; stop_private_mariadb' EXIT
start_tds_northwind "$OUT" "$BUILD/tools/tds_test_server/tds_test_server" "$ROOT/tests/fixtures/instnwnd.sql"
start_private_mariadb "$OUT"

# The wizard's settings, apart from the user's own.
export TABULON_HKCU="$OUT/hkcu.reg"
cat >"$TABULON_HKCU" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Quillmarch\\Tabulon]
"direct"=dword:00000001
"sec_log"=dword:00000000
"mssqlh"="127.0.0.1,$TDS_PORT"
"mssqlu"="sa"
"host"="127.0.0.1"
"port"="$PORT"
"user"="demo"
"src"="Northwind"
"dest"="northwind"
REG

echo "SQL Server test server with Northwind: 127.0.0.1,$TDS_PORT   user sa    password $TDS_TEST_PASSWORD"
echo "Private MariaDB:                       127.0.0.1:$PORT      user demo  password $PW"
echo "(both passwords were made for this demonstration and end with it)"
echo "Opening the wizard; its settings file is $TABULON_HKCU"
status=0
"$BUILD/GUI2/tabwiz" || status=$?

echo
echo "== Tables of northwind on the private MariaDB"
mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" -t -e \
  "SELECT TABLE_NAME, TABLE_ROWS AS approx_rows, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='northwind' ORDER BY 1;" || true
exit "$status"
