#!/usr/bin/env bash
# Benchmark of TABRUN --verify against the conversion itself: starts the SQL
# Server test server with a generated table of ROWS rows (default 1,000,000)
# and a private MariaDB (log flushed once a second, not at every commit:
# a benchmark server), converts the table directly, then verifies it with
# --verify=counts and --verify, printing for each the wall time, rows per
# second and peak resident memory (GNU time).
#   TABULON_BUILD_DIR  build folder (default: build); ROWS  table size
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
ROWS="${ROWS:-1000000}"
cmake --build "$BUILD" --target tds_test_server TABRUN >/dev/null

WORK="$(mktemp -d /tmp/tabulon_bench_verify_XXXXXX)"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
cleanup() { stop_tds; stop_private_mariadb; rm -rf "$WORK"; }
trap cleanup EXIT
start_tds "$WORK" "$BUILD/tools/tds_test_server/tds_test_server" --user bench --synthetic "bench.Big:$ROWS"
# A benchmark server: the log flushed once a second, not at every commit.
start_private_mariadb "$WORK" --innodb-flush-log-at-trx-commit=0
MPORT="$PORT"

export TABULON_HKCU="$WORK/hkcu.reg" MYSQL_PWD="$PW"
ARGS=(--src=bench --mssqlh="127.0.0.1,$TDS_PORT" --mssqlu=bench --mssqlp="$TDS_TEST_PASSWORD"
      --mysqlh=127.0.0.1 --port="$MPORT" --mysqlu=demo --dest=bench)
# One timed step: its name, then TABRUN's extra arguments.
step() {
  local name="$1"; shift
  local start end
  start="$(date +%s.%N)"
  /usr/bin/time -f "%M" -o "$WORK/rss" "$BUILD/agent/TABRUN" "${ARGS[@]}" "$@" >"$WORK/out" 2>&1 || true
  end="$(date +%s.%N)"
  awk -v n="$ROWS" -v s="$start" -v e="$end" -v k="$(tail -1 "$WORK/rss")" -v name="$name" \
    'BEGIN{printf "%-16s %d rows in %.1f s: %.0f rows/s, peak RSS %.1f MiB\n", name, n, e - s, n / (e - s), k / 1024}'
  tail -2 "$WORK/out" | sed 's/^/    /'
}
echo "table bench.dbo.Big: $ROWS rows (int, bigint, smallint, bit, money, decimal, float, datetime, varchar, nvarchar, uniqueidentifier)"
step "conversion"
step "--verify=counts" --verify=counts
step "--verify" --verify
