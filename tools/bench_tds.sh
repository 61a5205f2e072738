#!/usr/bin/env bash
# Benchmark of the SQL Server test server: starts it with a generated table of
# ROWS rows (default 1,000,000), reads the table through the FreeTDS ODBC
# driver and with freebcp queryout, and prints rows per second for each plus
# the CPU time the server itself spent, which shows whether it is the limit.
#   TABULON_BUILD_DIR  build folder (default: build); ROWS  table size
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
ROWS="${ROWS:-1000000}"
cmake --build "$BUILD" --target tds_test_server bench_tds_odbc >/dev/null

WORK="$(mktemp -d /tmp/tabulon_bench_XXXXXX)"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
cleanup() { stop_tds; rm -rf "$WORK"; }
trap cleanup EXIT
start_tds "$WORK" "$BUILD/tools/tds_test_server/tds_test_server" --user bench --synthetic "bench.Big:$ROWS"
SERVER="$TDS_PID"
PORT="$TDS_PORT"

server_cpu() { awk '{printf "%.2f", ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$SERVER/stat"; }
if grep -q '^\[FreeTDS\]' /etc/odbcinst.ini 2>/dev/null; then DRIVER=FreeTDS; else DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so; fi
CS="DRIVER={$DRIVER};SERVER=127.0.0.1;PORT=$PORT;UID={bench};PWD={$TDS_TEST_PASSWORD};DATABASE={bench};TDS_Version=7.4;ClientCharset=UTF-8"

echo "table bench.dbo.Big: $ROWS rows of 11 columns (int, bigint, smallint, bit, money, decimal, float, datetime, varchar, nvarchar, uniqueidentifier)"
before="$(server_cpu)"
"$BUILD/tools/tds_test_server/bench_tds_odbc" "$CS" "SELECT * FROM [dbo].[Big]"
echo "  server CPU: $(awk -v a="$before" -v b="$(server_cpu)" 'BEGIN{printf "%.2f", b - a}') s"

before="$(server_cpu)"
start="$(date +%s.%N)"
freebcp "SELECT * FROM bench.dbo.Big" queryout "$WORK/big.bcp" -c -S "127.0.0.1:$PORT" -U bench -P "$TDS_TEST_PASSWORD" >"$WORK/bcp.out"
end="$(date +%s.%N)"
copied="$(grep -o '^[0-9]* rows copied' "$WORK/bcp.out" | cut -d' ' -f1)"
awk -v n="$copied" -v s="$start" -v e="$end" 'BEGIN{printf "freebcp queryout: %d rows in %.2f s: %.0f rows/s\n", n, e - s, n / (e - s)}'
echo "  server CPU: $(awk -v a="$before" -v b="$(server_cpu)" 'BEGIN{printf "%.2f", b - a}') s"
