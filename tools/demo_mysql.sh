#!/usr/bin/env bash
# Direct conversion for the demonstration: starts a private MariaDB (its own
# data folder under OUT_DIR, a loopback port, its own socket; nothing shared
# with a system server), converts the source database with TABRUN straight
# into it, prints the tables with their row counts, writes the converted
# database out with mariadb-dump and stops the server.
#   usage: demo_mysql.sh TABRUN MSSQL_HOST[,PORT] MSSQL_USER SOURCE_DB OUT_DIR [DUMP_FILE]
#   With DUMP_FILE, the dump is also loaded into the database <dest>_dump and
#   its row counts are compared with the direct conversion's.
#   The SQL Server password is taken from TDS_TEST_PASSWORD.
set -euo pipefail
TABRUN="$1"; MSSQLH="$2"; MSSQLU="$3"; SRC="$4"; OUT="$5"; DUMP="${6:-}"
DEST="$(echo "$SRC" | tr 'A-Z' 'a-z')"

mkdir -p "$OUT"
MDB="$(cd "$OUT" && pwd)/mariadb"
rm -rf "$MDB"
mkdir -p "$MDB/data" "$MDB/tmp"
SOCK="$MDB/mysqld.sock"
ADMIN="$(id -un)"
as_root=()
[ "$(id -u)" -eq 0 ] && as_root=(--user=root)
PW="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 20)"

mariadb-install-db --no-defaults --datadir="$MDB/data" --tmpdir="$MDB/tmp" \
  --auth-root-authentication-method=socket --auth-root-socket-user="$ADMIN" --skip-test-db \
  "${as_root[@]}" >"$MDB/install.log" 2>&1

PID=""
stop_server() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill "$PID"
    for _ in $(seq 1 60); do kill -0 "$PID" 2>/dev/null || break; sleep 0.5; done
  fi
}
trap stop_server EXIT

for _ in $(seq 1 8); do
  PORT=$((20000 + RANDOM % 20000))
  mariadbd --no-defaults --datadir="$MDB/data" --socket="$SOCK" --tmpdir="$MDB/tmp" \
    --pid-file="$MDB/mysqld.pid" --log-error="$MDB/mysqld.log" --port="$PORT" \
    --bind-address=127.0.0.1 --skip-name-resolve "${as_root[@]}" >"$MDB/mysqld.out" 2>&1 &
  PID=$!
  for _ in $(seq 1 120); do
    mariadb-admin --no-defaults --socket="$SOCK" -u "$ADMIN" ping >/dev/null 2>&1 && break
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.5
  done
  mariadb-admin --no-defaults --socket="$SOCK" -u "$ADMIN" ping >/dev/null 2>&1 && break
  stop_server; PID=""
done
[ -n "$PID" ] || { echo "demo: the private MariaDB did not start, see $MDB/mysqld.log" >&2; exit 1; }

mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" -e \
  "CREATE USER 'demo'@'127.0.0.1' IDENTIFIED BY '$PW'; GRANT ALL PRIVILEGES ON *.* TO 'demo'@'127.0.0.1';"

echo "== TABRUN --src=$SRC --dest=$DEST --mysqlh=127.0.0.1 --port=$PORT --mysqlu=demo --mysqlp=*** --mssqlh=$MSSQLH ..."
"$TABRUN" --src="$SRC" --dest="$DEST" --mysqlh=127.0.0.1 --port="$PORT" --mysqlu=demo \
  --mysqlp="$PW" --mssqlh="$MSSQLH" --mssqlu="$MSSQLU" --mssqlp="$TDS_TEST_PASSWORD"

echo
echo "== Tables of $DEST on the private MariaDB (127.0.0.1:$PORT)"
mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" -t -e \
  "SELECT TABLE_NAME, TABLE_ROWS AS approx_rows, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='$DEST' ORDER BY 1;
   SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='$DEST' ORDER BY 1;"
if [ -n "$DUMP" ]; then
  echo
  echo "== Loading $DUMP into ${DEST}_dump; rows per table (loaded dump / direct conversion)"
  admin_sql() { mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" "$@"; }
  admin_sql -e "CREATE DATABASE \`${DEST}_dump\`"
  admin_sql "${DEST}_dump" <"$DUMP"
  differ=0
  while IFS= read -r t; do
    a="$(admin_sql -N -e "SELECT COUNT(*) FROM \`${DEST}_dump\`.\`$t\`" </dev/null)"
    b="$(admin_sql -N -e "SELECT COUNT(*) FROM \`$DEST\`.\`$t\`" </dev/null 2>/dev/null || echo missing)"
    printf '  %-22s %6s / %s\n' "$t" "$a" "$b"
    [ "$a" = "$b" ] || differ=1
  done < <(admin_sql -N -e "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='${DEST}_dump' ORDER BY 1")
  [ "$differ" -eq 0 ] || { echo "demo: the loaded dump and the direct conversion differ" >&2; exit 1; }
fi
mariadb-dump --no-defaults --socket="$SOCK" -u "$ADMIN" --databases "$DEST" >"$OUT/$DEST-from-mysql.sql"
echo
echo "Converted database written out:  $OUT/$DEST-from-mysql.sql"
echo "MariaDB data folder (stopped):   $MDB/data"
