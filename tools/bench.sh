#!/usr/bin/env bash
# Throughput benchmark of TABRUN: builds in Release, starts the SQL Server
# test server with a generated table of ROWS rows (default 1,000,000; 11
# mixed columns) and a private MariaDB, and prints in one run:
#   - TABRUN dump rows/s against the rate of reading the table through the
#     FreeTDS ODBC driver alone;
#   - the load time of TABRUN's modern dump against that of mariadb-dump's
#     dump of the same data (both with the mariadb client);
#   - TABRUN direct time against LOAD DATA LOCAL INFILE of the same rows;
#   - TABRUN's peak RSS (dump and direct) at SMALL_ROWS (default 100,000) and
#     at ROWS.
#   TABULON_RELEASE_DIR  build folder (default: build-release, configured as
#                        Release when new; an existing folder keeps its type)
#   ROWS, SMALL_ROWS     table sizes
#   REPEAT               runs of each timed step, whose median counts (default 3)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_RELEASE_DIR:-$ROOT/build-release}"
ROWS="${ROWS:-1000000}"
SMALL_ROWS="${SMALL_ROWS:-100000}"
REPEAT="${REPEAT:-3}"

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

# ---- the SQL Server test server: bench.Big (ROWS) and small.Big (SMALL_ROWS)
start_tds "$WORK" "$BUILD/tools/tds_test_server/tds_test_server" --user bench \
  --synthetic "bench.Big:$ROWS" --synthetic "small.Big:$SMALL_ROWS"

# ---- a private MariaDB with its defaults
start_private_mariadb "$WORK"
MPORT="$PORT"
MYSQL_USER=demo
MYSQL_PW="$PW"
sql() { mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" --local-infile=1 "$@"; }

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN{printf "%.2f", e - s}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }
# Runs a command (output discarded) and prints its peak RSS in KiB.
peak_rss() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
if r.returncode != 0:
    sys.stderr.write(r.stderr.decode(errors="replace"))
    sys.exit(r.returncode)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
src_args() {
  echo "--src=$1" "--mssqlh=127.0.0.1,$TDS_PORT" "--mssqlu=bench" "--mssqlp=$TDS_TEST_PASSWORD"
}
HKCU="$WORK/hkcu.reg"
export TABULON_HKCU="$HKCU"

if grep -q '^\[FreeTDS\]' /etc/odbcinst.ini 2>/dev/null; then DRIVER=FreeTDS; else DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so; fi
CS="DRIVER={$DRIVER};SERVER=127.0.0.1;PORT=$TDS_PORT;UID={bench};PWD={$TDS_TEST_PASSWORD};DATABASE={bench};TDS_Version=7.4;ClientCharset=UTF-8"

echo "== bench.dbo.Big: $ROWS rows of 11 columns; MariaDB $(sql -N -e 'SELECT VERSION()'); median of $REPEAT runs each"

# Each timed step runs REPEAT times; its median is kept (a shared machine's
# noise moves single runs by a fifth and more). Two steps that are compared
# run in turn, so that both meet the same background work of the server.
mid() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
median() {
  local times=() t
  for _ in $(seq 1 "$REPEAT"); do
    t="$("$@")" || return 1
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | mid
}
# The medians of two steps run in turn, as "A B".
median_pair() {
  local a=() b=() t
  for _ in $(seq 1 "$REPEAT"); do
    t="$("$1")" || return 1
    a+=("$t")
    t="$("$2")" || return 1
    b+=("$t")
  done
  echo "$(printf '%s\n' "${a[@]}" | mid) $(printf '%s\n' "${b[@]}" | mid)"
}
# Runs a command (output discarded) and prints the seconds it took.
timed() {
  local start end
  start="$(now)"
  "$@" >/dev/null || return 1
  end="$(now)"
  elapsed "$start" "$end"
}

# 1. Reading through the ODBC driver alone.
odbc_once() { "$BUILD/tools/tds_test_server/bench_tds_odbc" "$CS" "SELECT * FROM [dbo].[Big]" | grep -o 'in [0-9.]* s' | cut -d' ' -f2; }
ODBC_S="$(median odbc_once)"
ODBC_RATE="$(awk -v n="$ROWS" -v s="$ODBC_S" 'BEGIN{printf "%.0f", n / s}')"
echo "  odbc read: $ODBC_S s, $ODBC_RATE rows/s"

# 2. TABRUN into a modern dump.
# shellcheck disable=SC2046
dump_once() { timed "$TABRUN" $(src_args bench) --dest="$WORK/bench.sql" --dump --dump_syntax=modern; }
DUMP_S="$(median dump_once)"
DUMP_RATE="$(awk -v n="$ROWS" -v s="$DUMP_S" 'BEGIN{printf "%.0f", n / s}')"
echo "  TABRUN dump: $DUMP_S s, $DUMP_RATE rows/s ($(du -h "$WORK/bench.sql" | cut -f1))"

# 3. Loading it, then mariadb-dump's dump of the same data.
load_tab_once() {
  sql -e "DROP DATABASE IF EXISTS bench; CREATE DATABASE bench"
  timed sql bench <"$WORK/bench.sql"
}
load_md_once() {
  sql -e "DROP DATABASE IF EXISTS bench"
  timed sql <"$WORK/mdump.sql"
}
load_tab_once >/dev/null
mariadb-dump --no-defaults --socket="$SOCK" -u "$ADMIN" --databases bench >"$WORK/mdump.sql"
read -r LOAD_TAB_S LOAD_MD_S < <(median_pair load_tab_once load_md_once)
echo "  load TABRUN's dump: $LOAD_TAB_S s; load mariadb-dump's dump: $LOAD_MD_S s"

# 4. TABRUN direct, and LOAD DATA LOCAL INFILE of the same rows.
sql -N --raw --batch -e "SELECT * FROM bench.Big" >"$WORK/rows.tsv"
# The table LOAD DATA fills is made like this one (the direct runs drop bench).
sql -e "CREATE DATABASE tpl; CREATE TABLE tpl.Big LIKE bench.Big"
loaddata_once() {
  sql -e "DROP DATABASE IF EXISTS ld; CREATE DATABASE ld; CREATE TABLE ld.Big LIKE tpl.Big"
  timed sql ld -e "LOAD DATA LOCAL INFILE '$WORK/rows.tsv' INTO TABLE Big CHARACTER SET utf8mb4"
}
direct_once() {
  sql -e "DROP DATABASE IF EXISTS bench"
  # shellcheck disable=SC2046
  timed "$TABRUN" $(src_args bench) --dest=bench --mysqlh=127.0.0.1 --port="$MPORT" --mysqlu="$MYSQL_USER" \
    --mysqlp="$MYSQL_PW"
}
read -r LOADDATA_S DIRECT_S < <(median_pair loaddata_once direct_once)
[ "$(sql -N -e 'SELECT COUNT(*) FROM ld.Big')" = "$ROWS" ] || { echo "bench: LOAD DATA lost rows" >&2; exit 1; }
sql -e "DROP DATABASE ld; DROP DATABASE tpl"
[ "$(sql -N -e 'SELECT COUNT(*) FROM bench.Big')" = "$ROWS" ] || { echo "bench: the direct run lost rows" >&2; exit 1; }
echo "  TABRUN direct: $DIRECT_S s; LOAD DATA LOCAL INFILE: $LOADDATA_S s"

# 5. Peak RSS at SMALL_ROWS and ROWS (dump and direct).
# shellcheck disable=SC2046
RSS_DUMP_SMALL="$(peak_rss "$TABRUN" $(src_args small) --dest="$WORK/small.sql" --dump --dump_syntax=modern)"
# shellcheck disable=SC2046
RSS_DUMP_BIG="$(peak_rss "$TABRUN" $(src_args bench) --dest="$WORK/bench2.sql" --dump --dump_syntax=modern)"
# shellcheck disable=SC2046
RSS_DIRECT_SMALL="$(peak_rss "$TABRUN" $(src_args small) --dest=small --mysqlh=127.0.0.1 --port="$MPORT" \
  --mysqlu="$MYSQL_USER" --mysqlp="$MYSQL_PW")"
# shellcheck disable=SC2046
RSS_DIRECT_BIG="$(peak_rss "$TABRUN" $(src_args bench) --dest=bench --mysqlh=127.0.0.1 --port="$MPORT" \
  --mysqlu="$MYSQL_USER" --mysqlp="$MYSQL_PW")"

echo
printf '%-52s %10s %8s\n' "measure ($ROWS rows)" "ratio" "target"
printf '%-52s %10s %8s\n' "TABRUN dump rows/s / ODBC read rows/s" "$(ratio "$DUMP_RATE" "$ODBC_RATE")" ">= 0.8"
printf '%-52s %10s %8s\n' "load TABRUN modern dump / load mariadb-dump dump" "$(ratio "$LOAD_TAB_S" "$LOAD_MD_S")" "<= 1.1"
printf '%-52s %10s %8s\n' "TABRUN direct time / LOAD DATA time" "$(ratio "$DIRECT_S" "$LOADDATA_S")" "<= 1.5"
printf '%-52s %10s %8s\n' "peak RSS dump $ROWS / $SMALL_ROWS rows ($((RSS_DUMP_BIG / 1024)) / $((RSS_DUMP_SMALL / 1024)) MiB)" \
  "$(ratio "$RSS_DUMP_BIG" "$RSS_DUMP_SMALL")" "<= 1.2"
printf '%-52s %10s %8s\n' "peak RSS direct $ROWS / $SMALL_ROWS rows ($((RSS_DIRECT_BIG / 1024)) / $((RSS_DIRECT_SMALL / 1024)) MiB)" \
  "$(ratio "$RSS_DIRECT_BIG" "$RSS_DIRECT_SMALL")" "<= 1.2"
