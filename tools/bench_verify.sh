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
export TDS_TEST_PASSWORD="bench-$RANDOM$RANDOM"
"$BUILD/tools/tds_test_server/tds_test_server" --user bench --port 0 --synthetic "bench.Big:$ROWS" \
  >"$WORK/port" 2>"$WORK/server.log" &
SERVER=$!
MDB="$WORK/mariadb"
mkdir -p "$MDB/data" "$MDB/tmp"
SOCK="$MDB/mysqld.sock"
ADMIN="$(id -un)"
as_root=()
[ "$(id -u)" -eq 0 ] && as_root=(--user=root)
PID=""
cleanup() {
  kill -TERM "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT="$(head -1 "$WORK/port")"
[ -n "$PORT" ] || { cat "$WORK/server.log" >&2; exit 1; }

mariadb-install-db --no-defaults --datadir="$MDB/data" --tmpdir="$MDB/tmp" \
  --auth-root-authentication-method=socket --auth-root-socket-user="$ADMIN" --skip-test-db \
  "${as_root[@]}" >"$MDB/install.log" 2>&1
MPORT=$((20000 + RANDOM % 20000))
mariadbd --no-defaults --datadir="$MDB/data" --socket="$SOCK" --tmpdir="$MDB/tmp" \
  --pid-file="$MDB/mysqld.pid" --log-error="$MDB/mysqld.log" --port="$MPORT" \
  --bind-address=127.0.0.1 --skip-name-resolve --innodb-flush-log-at-trx-commit=0 "${as_root[@]}" \
  >"$MDB/mysqld.out" 2>&1 &
PID=$!
for _ in $(seq 1 120); do
  mariadb-admin --no-defaults --socket="$SOCK" -u "$ADMIN" ping >/dev/null 2>&1 && break
  sleep 0.5
done
PW="bench$RANDOM$RANDOM"
mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" -e \
  "CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY '$PW'; GRANT ALL PRIVILEGES ON *.* TO 'bench'@'127.0.0.1';"

export TABULON_HKCU="$WORK/hkcu.reg" MYSQL_PWD="$PW"
ARGS=(--src=bench --mssqlh="127.0.0.1,$PORT" --mssqlu=bench --mssqlp="$TDS_TEST_PASSWORD"
      --mysqlh=127.0.0.1 --port="$MPORT" --mysqlu=bench --dest=bench)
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
