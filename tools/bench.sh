#!/usr/bin/env bash
# Throughput benchmark of TABRUN against baselines that load the same data.
# Builds in Release, starts the SQL Server test server with a generated table
# of ROWS rows (11 mixed columns) and Northwind, and a private MariaDB with
# its defaults, then prints:
#   - TABRUN dump time against reading the table through the FreeTDS ODBC
#     driver alone (bench_tds_odbc, every value fetched as text);
#   - the load time of TABRUN's modern dump against that of mariadb-dump's
#     dump of the same data (both with the mariadb client);
#   - TABRUN direct time against LOAD DATA LOCAL INFILE of the same rows
#     (exported with SELECT ... INTO OUTFILE ... CHARACTER SET binary, loaded
#     with CHARACTER SET binary);
#   - TABRUN direct time against a DBA's script: freebcp out (FreeTDS's own
#     client, character format) from the test server, then LOAD DATA LOCAL
#     INFILE of that file;
#   - Northwind direct time against a reload of the converted Northwind
#     (mariadb-dump | mariadb);
#   - TABRUN's peak RSS (dump and direct) at SMALL_ROWS and at ROWS.
# Every baseline's table is compared with TABRUN's direct table in every
# column (types, row count, a checksum per column and one per row, NULLs
# told from values) and must have loaded without warnings; a baseline that
# differs gets no ratio, only the reason.
# Every time is the median of REPEAT paired runs: the two steps compared run
# in turn, the first of each pair alternating, so that both meet the same
# background work; printed with its min-max, each ratio with the min-max of
# the ratios of the pairs.
#   TABULON_RELEASE_DIR  build folder (default: build-release, configured as
#                        Release when new; an existing folder keeps its type)
#   ROWS                 table size (default 1000000; 100000 and 3000000 are
#                        the other sizes the figures are given for)
#   SMALL_ROWS           the smaller size of the RSS comparison (100000)
#   REPEAT               paired runs of each comparison (default 3)
#   NORTHWIND_REPEAT     paired runs of the Northwind comparison (default 7)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_RELEASE_DIR:-$ROOT/build-release}"
ROWS="${ROWS:-1000000}"
SMALL_ROWS="${SMALL_ROWS:-100000}"
REPEAT="${REPEAT:-3}"
NORTHWIND_REPEAT="${NORTHWIND_REPEAT:-7}"

# A folder configured before keeps its build type (an optimised
# RelWithDebInfo folder can be reused); a new one is configured as Release.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "== $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2) build in $BUILD"
cmake --build "$BUILD" -j"${TABULON_JOBS:-2}" --target TABRUN tds_test_server bench_tds_odbc >/dev/null
TABRUN="$BUILD/agent/TABRUN"

WORK="$(mktemp -d /tmp/tabulon_bench_XXXXXX)"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
cleanup() { stop_tds; stop_private_mariadb; rm -rf "$WORK"; }
trap cleanup EXIT

# ---- the SQL Server test server: bench.Big (ROWS), small.Big (SMALL_ROWS), Northwind
start_tds "$WORK" "$BUILD/tools/tds_test_server/tds_test_server" --user bench \
  --synthetic "bench.Big:$ROWS" --synthetic "small.Big:$SMALL_ROWS" \
  --script "Northwind=$ROOT/tests/fixtures/instnwnd.sql"

# ---- a private MariaDB with its defaults; SELECT ... INTO OUTFILE may write
# into one folder of the run only.
OUTFILES="$WORK/outfiles"
mkdir -p "$OUTFILES"
start_private_mariadb "$WORK" --secure-file-priv="$OUTFILES"
MPORT="$PORT"
MYSQL_USER=demo
MYSQL_PW="$PW"
sql() { mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" --local-infile=1 "$@"; }

HKCU="$WORK/hkcu.reg"
export TABULON_HKCU="$HKCU"
# The passwords travel in the environment, never on TABRUN's command line.
export MYSQL_PWD="$MYSQL_PW" TABULON_MSSQL_PASSWORD="$TDS_TEST_PASSWORD"
src_args() { echo "--src=$1" "--mssqlh=127.0.0.1,$TDS_PORT" "--mssqlu=bench"; }
dest_args() { echo "--dest=$1" "--mysqlh=127.0.0.1" "--port=$MPORT" "--mysqlu=$MYSQL_USER"; }

if grep -q '^\[FreeTDS\]' /etc/odbcinst.ini 2>/dev/null; then DRIVER=FreeTDS; else DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so; fi
CS="DRIVER={$DRIVER};SERVER=127.0.0.1;PORT=$TDS_PORT;UID={bench};PWD={$TDS_TEST_PASSWORD};DATABASE={bench};TDS_Version=7.4;ClientCharset=UTF-8"

# freebcp finds the test server through a configuration file of the run.
export FREETDSCONF="$WORK/freetds.conf"
cat >"$FREETDSCONF" <<EOF
[benchsrv]
	host = 127.0.0.1
	port = $TDS_PORT
	tds version = 7.4
	client charset = UTF-8
EOF

echo "== bench.dbo.Big: $ROWS rows of 11 columns; MariaDB $(sql -N -e 'SELECT VERSION()');" \
  "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

# ---- timing ----------------------------------------------------------------
now() { date +%s.%N; }
# Runs a command (output discarded) and prints the seconds it took.
timed() {
  local start end
  start="$(now)"
  "$@" >/dev/null || return 1
  end="$(now)"
  awk -v s="$start" -v e="$end" 'BEGIN{printf "%.3f\n", e - s}'
}
# pair NAME_A STEP_A NAME_B STEP_B [COUNT]: COUNT (REPEAT) pairs of runs, A
# first in odd pairs and B first in even ones; each step prints its seconds,
# kept one a line in $WORK/times/NAME.
mkdir -p "$WORK/times"
pair() {
  local na="$1" a="$2" nb="$3" b="$4" count="${5:-$REPEAT}" i
  : >"$WORK/times/$na"
  : >"$WORK/times/$nb"
  for i in $(seq 1 "$count"); do
    if [ $((i % 2)) -eq 1 ]; then
      "$a" >>"$WORK/times/$na" || return 1
      "$b" >>"$WORK/times/$nb" || return 1
    else
      "$b" >>"$WORK/times/$nb" || return 1
      "$a" >>"$WORK/times/$na" || return 1
    fi
  done
}
# "median s (min-max)" of a step's times.
spread() {
  sort -n "$WORK/times/$1" | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f s (%.2f-%.2f)", m, v[1], v[NR]}'
}
median_of() {
  sort -n "$WORK/times/$1" | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
# "median (min-max)" of the ratios A/B of the pairs.
ratio_spread() {
  paste "$WORK/times/$1" "$WORK/times/$2" | awk '{print $1 / $2}' | sort -n | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR]}'
}

# ---- the same data? ----------------------------------------------------------
# The fingerprint of a table, one line a part ("part<TAB>value"): its
# column types, its row count, and for each column the sum of CRC32 of
# QUOTE(value) (QUOTE tells NULL from the text 'NULL'), then the sum of the
# first 60 bits of the MD5 of each whole row. Sums do not depend on the
# order of the rows.
fingerprint() {
  local db="$1" table="$2" c
  local -a cols items quoted
  mapfile -t cols < <(sql -N -e "SELECT CONCAT('\`', REPLACE(COLUMN_NAME, '\`', '\`\`'), '\`')
    FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '$db' AND TABLE_NAME = '$table' ORDER BY ORDINAL_POSITION")
  sql -N --raw -e "SELECT CONCAT('types', CHAR(9), GROUP_CONCAT(COLUMN_NAME, ' ', COLUMN_TYPE ORDER BY ORDINAL_POSITION))
    FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '$db' AND TABLE_NAME = '$table'"
  [ "${#cols[@]}" -gt 0 ] || return 0
  items=("CONCAT('rows', CHAR(9), COUNT(*))")
  for c in "${cols[@]}"; do
    items+=("CONCAT('column $c', CHAR(9), COALESCE(SUM(CRC32(QUOTE($c))), 0))")
    quoted+=("QUOTE($c)")
  done
  local IFS=,
  items+=("CONCAT('whole rows', CHAR(9), COALESCE(SUM(CAST(CONV(LEFT(MD5(CONCAT_WS(',', ${quoted[*]})), 15), 16, 10) AS UNSIGNED)), 0))")
  sql -N --raw -e "SELECT CONCAT_WS(CHAR(10), ${items[*]}) FROM \`$db\`.\`$table\`"
}
# same_table DB_A DB_B TABLE: nothing when the two tables hold the same data,
# else the parts that differ.
same_table() {
  diff <(fingerprint "$1" "$3") <(fingerprint "$2" "$3") | awk -F'\t' '/^> /{sub(/^> /, "", $1); print $1}' |
    paste -sd, | sed 's/,/, /g'
}
# same_database DB_A DB_B: nothing when every table of A is in B with the
# same data (and B has no other), else why not.
same_database() {
  local a="$1" b="$2" t why
  local list="SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '%s' AND TABLE_TYPE = 'BASE TABLE' ORDER BY 1"
  # shellcheck disable=SC2059
  if [ "$(sql -N -e "$(printf "$list" "$a")")" != "$(sql -N -e "$(printf "$list" "$b")")" ]; then
    echo "the tables of $b are not those of $a"; return
  fi
  # shellcheck disable=SC2059
  while IFS= read -r t; do
    why="$(same_table "$a" "$b" "$t")"
    [ -z "$why" ] || echo "table $t differs in: $why"
  done < <(sql -N -e "$(printf "$list" "$a")")
}
# Reason a baseline gets no ratio, by baseline name ("" when it loaded the same data).
declare -A REFUSED
check_baseline() {
  local name="$1" why="$2"
  if [ -n "$why" ]; then
    REFUSED[$name]="$why"
    echo "  !! $name did not load the same data: $why"
  else
    echo "  $name: the same data as TABRUN's direct run in every column, no warnings"
  fi
}

# ---- 0. TABRUN direct once: the table every baseline is compared with ------
# shellcheck disable=SC2046
"$TABRUN" $(src_args bench) $(dest_args bench) >"$WORK/direct.out" 2>&1 || { cat "$WORK/direct.out" >&2; exit 1; }
sql -e "CREATE DATABASE ref; CREATE TABLE ref.Big LIKE bench.Big; INSERT INTO ref.Big SELECT * FROM bench.Big"
[ "$(sql -N -e 'SELECT COUNT(*) FROM ref.Big')" = "$ROWS" ] || { echo "bench: the direct run lost rows" >&2; exit 1; }

# ---- 1. reading through the ODBC driver alone, and TABRUN's dump ------------
odbc_once() {
  local out
  out="$("$BUILD/tools/tds_test_server/bench_tds_odbc" "$CS" "SELECT * FROM [dbo].[Big]")" || return 1
  echo "$out" | grep -o 'in [0-9.]* s' | cut -d' ' -f2
}
# shellcheck disable=SC2046
dump_once() { timed "$TABRUN" $(src_args bench) --dest="$WORK/bench.sql" --dump --dump_syntax=modern; }
pair odbc odbc_once dump dump_once
echo "  odbc read: $(spread odbc); TABRUN dump: $(spread dump) ($(du -h "$WORK/bench.sql" | cut -f1))"

# ---- 2. loading TABRUN's dump, and mariadb-dump's dump of the same data -----
sql -e "DROP DATABASE IF EXISTS bench; CREATE DATABASE bench"
sql bench <"$WORK/bench.sql"
check_baseline "TABRUN's dump" "$(same_table ref bench Big)"
mariadb-dump --no-defaults --socket="$SOCK" -u "$ADMIN" --databases bench >"$WORK/mdump.sql"
load_tab_once() {
  sql -e "DROP DATABASE IF EXISTS bench; CREATE DATABASE bench"
  timed sql bench <"$WORK/bench.sql"
}
load_md_once() {
  sql -e "DROP DATABASE IF EXISTS bench"
  timed sql <"$WORK/mdump.sql"
}
load_md_once >/dev/null
check_baseline "mariadb-dump's dump" "$(same_table ref bench Big)"
pair load_tab load_tab_once load_md load_md_once
echo "  load TABRUN's dump: $(spread load_tab); load mariadb-dump's dump: $(spread load_md)"

# ---- 3. TABRUN direct, and LOAD DATA of the same rows ------------------------
# The server writes the rows as they are stored (CHARACTER SET binary: no
# conversion; tabs, newlines and backslashes in values escaped).
sql -e "SELECT * INTO OUTFILE '$OUTFILES/rows.txt' CHARACTER SET binary FROM ref.Big"
# The table LOAD DATA fills is made like TABRUN's (the direct runs drop bench).
# LOAD DATA's time includes reading its warning count (one short statement).
load_file_once() {
  local db="$1" load="$2" warnings
  sql -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db; CREATE TABLE $db.Big LIKE ref.Big"
  local start end
  start="$(now)"
  warnings="$(sql -N "$db" -e "$load; SELECT @@warning_count")" || return 1
  end="$(now)"
  [ "$warnings" = 0 ] || { echo "bench: $db: LOAD DATA gave $warnings warnings" >&2; echo "$warnings" >"$WORK/$db.warnings"; }
  awk -v s="$start" -v e="$end" 'BEGIN{printf "%.3f\n", e - s}'
}
LD_SQL="LOAD DATA LOCAL INFILE '$OUTFILES/rows.txt' INTO TABLE Big CHARACTER SET binary"
loaddata_once() { load_file_once ld "$LD_SQL"; }
direct_once() {
  sql -e "DROP DATABASE IF EXISTS bench"
  # shellcheck disable=SC2046
  timed "$TABRUN" $(src_args bench) $(dest_args bench)
}
warnings_of() { if [ -s "$WORK/$1.warnings" ]; then echo "warnings: $(cat "$WORK/$1.warnings")"; fi; }
loaddata_once >/dev/null
check_baseline "LOAD DATA" "$(warnings_of ld)$(same_table ref ld Big)"
pair direct direct_once loaddata loaddata_once
[ -z "$(warnings_of ld)" ] || REFUSED["LOAD DATA"]="$(warnings_of ld) in a timed run"
[ -z "$(same_table ref bench Big)" ] || { echo "bench: a timed direct run differs from the first" >&2; exit 1; }
echo "  TABRUN direct: $(spread direct); LOAD DATA LOCAL INFILE: $(spread loaddata)"

# ---- 4. a DBA's script: freebcp out, then LOAD DATA -------------------------
# Character format with terminators no value holds; NULL is an empty field
# (an empty string would be a NUL character: the table has none), numbers
# and datetimes as plain text ("2000-01-02 00:00:01.000"), the GUID as its
# text (the first three groups are little-endian in the stored bytes),
# nvarchar in UTF-8.
BCP_SQL="LOAD DATA LOCAL INFILE '$WORK/bcp.txt' INTO TABLE Big CHARACTER SET utf8mb4
  FIELDS TERMINATED BY '|~|' ESCAPED BY '' LINES TERMINATED BY '|#|\n'
  (id, @big, @qty, flag, @price, @amount, @ratio, @created, @code, @name, @guid)
  SET big = NULLIF(@big, ''), qty = NULLIF(@qty, ''), price = NULLIF(@price, ''),
      amount = NULLIF(@amount, ''), ratio = NULLIF(@ratio, ''),
      created = NULLIF(@created, ''),
      code = NULLIF(@code, ''), name = NULLIF(@name, ''),
      guid = UNHEX(CONCAT(SUBSTR(@guid, 7, 2), SUBSTR(@guid, 5, 2), SUBSTR(@guid, 3, 2), SUBSTR(@guid, 1, 2),
                          SUBSTR(@guid, 12, 2), SUBSTR(@guid, 10, 2), SUBSTR(@guid, 17, 2), SUBSTR(@guid, 15, 2),
                          SUBSTR(@guid, 20, 4), SUBSTR(@guid, 25, 12)))"
bcp_out() {
  freebcp bench.dbo.Big out "$WORK/bcp.txt" -c -t '|~|' -r $'|#|\n' -S benchsrv -U bench -P "$TDS_TEST_PASSWORD" \
    >"$WORK/bcp.log" 2>&1 || { cat "$WORK/bcp.log" >&2; return 1; }
}
bcp_once() {
  local start end
  start="$(now)"
  bcp_out || return 1
  load_file_once bcp "$BCP_SQL" >/dev/null || return 1
  end="$(now)"
  awk -v s="$start" -v e="$end" 'BEGIN{printf "%.3f\n", e - s}'
}
if bcp_once >/dev/null; then
  check_baseline "freebcp out + LOAD DATA" "$(warnings_of bcp)$(same_table ref bcp Big)"
  pair direct2 direct_once bcp bcp_once
  [ -z "$(warnings_of bcp)" ] || REFUSED["freebcp out + LOAD DATA"]="$(warnings_of bcp) in a timed run"
  echo "  TABRUN direct: $(spread direct2); freebcp out + LOAD DATA: $(spread bcp)"
else
  REFUSED["freebcp out + LOAD DATA"]="freebcp out failed"
  echo "  !! freebcp out failed"
fi
sql -e "DROP DATABASE IF EXISTS ld; DROP DATABASE IF EXISTS bcp"

# ---- 5. Northwind direct, and a reload of the converted Northwind -----------
nw_direct_once() {
  sql -e "DROP DATABASE IF EXISTS northwind"
  # shellcheck disable=SC2046
  timed "$TABRUN" $(src_args Northwind) $(dest_args northwind)
}
nw_direct_once >/dev/null
# Everything the direct run made (tables, views, routines, triggers), loaded
# into a database of its own.
{
  echo "CREATE DATABASE nwreload; USE nwreload;"
  mariadb-dump --no-defaults --socket="$SOCK" -u "$ADMIN" --routines northwind
} >"$WORK/northwind.sql"
nw_reload_once() {
  sql -e "DROP DATABASE IF EXISTS nwreload"
  timed sql <"$WORK/northwind.sql"
}
nw_reload_once >/dev/null
check_baseline "Northwind reload" "$(same_database northwind nwreload)"
pair nw_direct nw_direct_once nw_reload nw_reload_once "$NORTHWIND_REPEAT"
[ -z "$(same_database northwind nwreload)" ] || { echo "bench: a timed Northwind run differs from the reload" >&2; exit 1; }
echo "  Northwind direct: $(spread nw_direct); mariadb-dump | mariadb: $(spread nw_reload)"

# ---- 6. peak RSS at SMALL_ROWS and ROWS (dump and direct) ----------------------
# Runs a command (output discarded) and prints its peak RSS in KiB.
peak_rss() {
  /usr/bin/time -f "%M" -o "$WORK/rss" "$@" >/dev/null 2>"$WORK/rss.err" || { cat "$WORK/rss.err" >&2; return 1; }
  tail -n 1 "$WORK/rss"
}
# shellcheck disable=SC2046
RSS_DUMP_SMALL="$(peak_rss "$TABRUN" $(src_args small) --dest="$WORK/small.sql" --dump --dump_syntax=modern)"
# shellcheck disable=SC2046
RSS_DUMP_BIG="$(peak_rss "$TABRUN" $(src_args bench) --dest="$WORK/bench2.sql" --dump --dump_syntax=modern)"
# shellcheck disable=SC2046
RSS_DIRECT_SMALL="$(peak_rss "$TABRUN" $(src_args small) $(dest_args small))"
# shellcheck disable=SC2046
RSS_DIRECT_BIG="$(peak_rss "$TABRUN" $(src_args bench) $(dest_args bench))"

# ---- the table -----------------------------------------------------------------
echo
echo "== load average at the end $(cut -d' ' -f1-3 /proc/loadavg); ratios: median (min-max) of $REPEAT pairs"
line() { printf '%-50s %-20s %s\n' "$1" "$2" "$3"; }
# A ratio of paired runs, or why there is none.
checked_ratio() {
  local a="$1" b="$2" baseline="$3"
  if [ -n "${REFUSED[$baseline]:-}" ]; then
    echo "none: $baseline did not load the same data (${REFUSED[$baseline]})"
  else
    ratio_spread "$a" "$b"
  fi
}
line "measure ($ROWS rows)" "ratio" "target"
line "TABRUN dump time / ODBC read time" "$(ratio_spread dump odbc)" "<= 0.75"
if [ -n "${REFUSED["TABRUN's dump"]:-}" ]; then
  line "load TABRUN modern dump / load mariadb-dump dump" "none: TABRUN's dump (${REFUSED["TABRUN's dump"]})" "<= 1.1"
else
  line "load TABRUN modern dump / load mariadb-dump dump" "$(checked_ratio load_tab load_md "mariadb-dump's dump")" "<= 1.1"
fi
line "TABRUN direct / LOAD DATA (binary export)" "$(checked_ratio direct loaddata "LOAD DATA")" "<= 1.2"
if [ -s "$WORK/times/bcp" ]; then
  line "TABRUN direct / freebcp out + LOAD DATA" "$(checked_ratio direct2 bcp "freebcp out + LOAD DATA")" "< 1"
else
  line "TABRUN direct / freebcp out + LOAD DATA" "none: ${REFUSED["freebcp out + LOAD DATA"]}" "< 1"
fi
line "Northwind direct / mariadb-dump | mariadb" "$(checked_ratio nw_direct nw_reload "Northwind reload")" "<= 1.5"
line "peak RSS dump $ROWS / $SMALL_ROWS rows ($((RSS_DUMP_BIG / 1024)) / $((RSS_DUMP_SMALL / 1024)) MiB)" \
  "$(awk -v a="$RSS_DUMP_BIG" -v b="$RSS_DUMP_SMALL" 'BEGIN{printf "%.2f", a / b}')" "<= 1.2"
line "peak RSS direct $ROWS / $SMALL_ROWS rows ($((RSS_DIRECT_BIG / 1024)) / $((RSS_DIRECT_SMALL / 1024)) MiB)" \
  "$(awk -v a="$RSS_DIRECT_BIG" -v b="$RSS_DIRECT_SMALL" 'BEGIN{printf "%.2f", a / b}')" "<= 1.2"
