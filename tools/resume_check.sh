#!/usr/bin/env bash
# Resumption at full size: the SQL Server test server with a generated table
# of ROWS rows (default 1,500,000) and a private MariaDB. A direct TABRUN run
# is killed (SIGKILL) at three points, then the MariaDB is killed and started
# again in the middle of a resumed run; a last --resume ends the copy. The
# script checks that it ends with exit status 0, every id once, --verify
# status 0, and that the last run sent only the rows not yet committed (less
# work than a full run); it prints where each run resumed.
#   TABULON_BUILD_DIR  build folder (default build/)
#   ROWS               table size
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
ROWS="${ROWS:-1500000}"
cmake --build "$BUILD" -j"${TABULON_JOBS:-2}" --target TABRUN tds_test_server >/dev/null
TABRUN="$BUILD/agent/TABRUN"

WORK="$(mktemp -d /tmp/tabulon_resume_XXXXXX)"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
cleanup() { stop_tds; stop_private_mariadb; rm -rf "$WORK"; }
trap cleanup EXIT

start_tds "$WORK" "$BUILD/tools/tds_test_server/tds_test_server" --user check --synthetic "gen.Big:$ROWS"
start_private_mariadb "$WORK" --innodb-flush-log-at-trx-commit=2
sql() { mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" -N -e "$1" 2>/dev/null || true; }
export TABULON_HKCU="$WORK/hkcu.reg"
export MYSQL_PWD="$PW" TABULON_MSSQL_PASSWORD="$TDS_TEST_PASSWORD"
ARGS=(--src=gen "--mssqlh=127.0.0.1,$TDS_PORT" --mssqlu=check --dest=gbig --mysqlh=127.0.0.1 "--port=$PORT" --mysqlu=demo)

committed() { local v; v="$(sql "SELECT rows_done FROM gbig.tabulon_resume WHERE entry = 0")"; echo "${v:-0}"; }
sent() { grep -o 'Conversion complete: [0-9,]* tables\?, [0-9,]* rows\?' "$1" | awk '{print $5}' | tr -d ,; }

# Starts TABRUN (extra options in $@) and kills it once AT rows are committed.
run_killed_at() {
  local at="$1"; shift
  "$TABRUN" "${ARGS[@]}" "$@" >"$WORK/run.out" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$(committed)" -lt "$at" ]; do sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || { echo "FAIL: the run ended before $at rows"; cat "$WORK/run.out"; exit 1; }
  wait "$pid" 2>/dev/null || true
  grep -h 'Resuming table' "$WORK/run.out" || true
  echo "  killed (SIGKILL) with $(committed) rows committed, $(sql 'SELECT COUNT(*) FROM gbig.Big') in the table"
}

echo "== gen.dbo.Big: $ROWS rows"
run_killed_at $((ROWS / 10))
run_killed_at $((ROWS * 4 / 10)) --resume
run_killed_at $((ROWS * 6 / 10)) --resume

# A resumed run whose MariaDB is killed and started again under it.
"$TABRUN" "${ARGS[@]}" --resume --read_timeout=30 >"$WORK/run.out" 2>&1 &
RUN=$!
while kill -0 "$RUN" 2>/dev/null && [ "$(committed)" -lt $((ROWS * 75 / 100)) ]; do sleep 0.1; done
kill -9 "$PID"; wait "$PID" 2>/dev/null || true
mariadbd --no-defaults --datadir="$MDB/data" --socket="$SOCK" --tmpdir="$MDB/tmp" \
  --pid-file="$MDB/mysqld.pid" --log-error="$MDB/mysqld.log" --port="$PORT" \
  --bind-address=127.0.0.1 --skip-name-resolve --innodb-flush-log-at-trx-commit=2 \
  $([ "$(id -u)" -eq 0 ] && echo --user=root) >>"$MDB/mysqld.out" 2>&1 &
PID=$!
for _ in $(seq 1 120); do mariadb-admin --no-defaults --socket="$SOCK" -u "$ADMIN" ping >/dev/null 2>&1 && break; sleep 0.5; done
STATUS=0; wait "$RUN" || STATUS=$?
echo "  MariaDB killed and restarted: the run ended with status $STATUS, $(committed) rows committed"
[ "$STATUS" -eq 255 ] || { echo "FAIL: expected status 255"; cat "$WORK/run.out"; exit 1; }

KEPT="$(committed)"
STATUS=0; "$TABRUN" "${ARGS[@]}" --resume >"$WORK/last.out" 2>&1 || STATUS=$?
cat "$WORK/last.out"
[ "$STATUS" -eq 0 ] || { echo "FAIL: the last --resume ended with status $STATUS"; exit 1; }
SENT="$(sent "$WORK/last.out")"
CHECK="$(sql "SELECT CONCAT(COUNT(*), ' ', COUNT(DISTINCT id), ' ', MIN(id), ' ', MAX(id)) FROM gbig.Big")"
echo "  last run sent $SENT rows (a full run: $ROWS); the table: count distinct min max = $CHECK"
[ "$CHECK" = "$ROWS $ROWS 1 $ROWS" ] || { echo "FAIL: rows missing or twice"; exit 1; }
[ "$SENT" -eq $((ROWS - KEPT)) ] || { echo "FAIL: sent $SENT, expected $((ROWS - KEPT))"; exit 1; }
STATUS=0; "$TABRUN" "${ARGS[@]}" --verify >"$WORK/verify.out" 2>&1 || STATUS=$?
tail -3 "$WORK/verify.out"
[ "$STATUS" -eq 0 ] || { echo "FAIL: --verify ended with status $STATUS"; exit 1; }
echo "OK: every row once, --verify 0"
