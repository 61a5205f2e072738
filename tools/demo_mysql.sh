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

# shellcheck source=tools/demo_servers.sh
source "$(dirname "${BASH_SOURCE[0]}")/demo_servers.sh"
trap stop_private_mariadb EXIT
start_private_mariadb "$OUT"

echo "== TABRUN --src=$SRC --dest=$DEST --mysqlh=127.0.0.1 --port=$PORT --mysqlu=demo --mssqlh=$MSSQLH --mssqlu=$MSSQLU"
# The passwords travel in the environment, never on a command line.
MYSQL_PWD="$PW" TABULON_MSSQL_PASSWORD="$TDS_TEST_PASSWORD" \
  demo_tabrun "$TABRUN" --src="$SRC" --dest="$DEST" --mysqlh=127.0.0.1 --port="$PORT" --mysqlu=demo \
  --mssqlh="$MSSQLH" --mssqlu="$MSSQLU"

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
