#!/usr/bin/env bash
# Peak memory of TABRUN with large values: for each case it converts one
# generated table of the SQL Server test server (--synthetic-lob) into a
# modern dump and directly into a private MariaDB, prints TABRUN's peak RSS
# against the bound 3 x the largest single value + 64 MiB with PASS or FAIL,
# and checks that every value arrived intact (length and SHA-256 of each
# value in the destination, and in the dump loaded with the mariadb client,
# against the values the test server generates).
#   TABULON_RELEASE_DIR  build folder (default: build-release, configured as
#                        Release when new; an existing folder keeps its type)
#   TABRUN_BINARY        the TABRUN measured (default: the build folder's),
#                        e.g. an earlier build for a comparison
#   LOB_KEEP_DUMPS       a folder the dumps are moved to (default: removed),
#                        e.g. to compare the dumps of two builds byte for byte
#   LOB_CASES            the cases, "NAME:ROWS:KIND:SIZE" separated by blanks
#                        (default: a 100 MiB varbinary(max) value, a 100 MiB
#                        nvarchar(max) value and 50 varchar(max) values of
#                        10,000,000 characters); SIZE counts characters or bytes
# The largest single value is the larger of its size on the source
# (DATALENGTH: two bytes a character for nvarchar) and in the destination
# (UTF-8). The server takes statements of up to 1 GiB (max_allowed_packet),
# so that a 100 MiB value may go directly; the exit status is 1 when a case
# fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_RELEASE_DIR:-$ROOT/build-release}"
LOB_CASES="${LOB_CASES:-bin:1:varbinary:104857600 ntext:1:nvarchar:52428800 many:50:varchar:10000000}"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "== $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" | cut -d= -f2) build in $BUILD"
cmake --build "$BUILD" -j"${TABULON_JOBS:-2}" --target TABRUN tds_test_server >/dev/null
TABRUN="${TABRUN_BINARY:-$BUILD/agent/TABRUN}"

WORK="$(mktemp -d /tmp/tabulon_bench_lob_XXXXXX)"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
cleanup() { stop_tds; stop_private_mariadb; rm -rf "$WORK"; }
trap cleanup EXIT

# ---- the test server: one database per case, its table T
server_args=()
for c in $LOB_CASES; do
  IFS=: read -r name rows kind size <<<"$c"
  server_args+=(--synthetic-lob "lob_$name.T:$rows:$kind:$size")
done
start_tds "$WORK" "$BUILD/tools/tds_test_server/tds_test_server" --user bench "${server_args[@]}"

# ---- a private MariaDB that takes statements of up to 1 GiB
start_private_mariadb "$WORK" --max-allowed-packet=1073741824 --innodb-log-file-size=1073741824
MPORT="$PORT"
sql() { mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" --max-allowed-packet=1073741824 "$@"; }
src_args() {
  echo "--src=$1" "--mssqlh=127.0.0.1,$TDS_PORT" "--mssqlu=bench" "--mssqlp=$TDS_TEST_PASSWORD"
}
export TABULON_HKCU="$WORK/hkcu.reg"

# Runs a command (output discarded) and prints its peak RSS in KiB: the
# largest resident size of the finished child, as the kernel counted it.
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

# The values the test server makes for a case (tds_catalog.h,
# add_synthetic_lob_table), one line per row: id, length in the destination,
# SHA-256 of the destination's bytes, size on the source.
expected() {
  python3 - "$@" <<'PY'
import hashlib, sys
rows, kind, units = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
alphabet = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)] \
    + [chr(c) for c in range(ord("0"), ord("9") + 1)] + [" ", " ", ",", ".", "'", "\\", '"', "\n", "\r", "\t",
                                                          "\u00e9", "\u00fc", "\u20ac"]
M = (1 << 64) - 1
for row_id in range(1, rows + 1):
    state, block = row_id, []
    for _ in range(min(units, 65521)):
        state = (state * 6364136223846793005 + 1442695040888963407) & M
        x = state >> 33
        block.append(x & 0xFF if kind == "varbinary" else alphabet[x % len(alphabet)])
    if kind == "varbinary":
        unit = bytes(block)
        value = (unit * (units // len(unit) + 1))[:units]
        source = len(value)
    else:
        unit = "".join(block)
        text = (unit * (units // len(unit) + 1))[:units]
        value = text.encode("utf-8")
        source = 2 * units if kind == "nvarchar" else units
    print(row_id, len(value), hashlib.sha256(value).hexdigest(), source)
PY
}

# id, length and SHA-256 of every value of table T of database DB.
arrived() { sql -N -e "SELECT id, LENGTH(v), SHA2(v, 256) FROM \`$1\`.T ORDER BY id"; }

mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k / 1024}'; }
FAILED=0
RESULTS=()
# Records one measurement: case, mode, peak KiB, bound KiB, intact or not.
verdict() {
  local label="$1" peak="$2" bound="$3" intact="$4" result=PASS
  if [ "$peak" -gt "$bound" ] || [ "$intact" != yes ]; then result=FAIL; FAILED=1; fi
  RESULTS+=("$(printf '%-34s %10s %10s %8s %6s' "$label" "$(mib "$peak")" "$(mib "$bound")" "$intact" "$result")")
}

for c in $LOB_CASES; do
  IFS=: read -r name rows kind size <<<"$c"
  db="lob_$name"
  expected "$rows" "$kind" "$size" >"$WORK/$name.expected"
  want="$(cut -d' ' -f1-3 "$WORK/$name.expected" | tr ' ' '\t')"
  largest="$(awk '{v = $2 > $4 ? $2 : $4; if (v > m) m = v} END {print m}' "$WORK/$name.expected")"
  bound=$(( (3 * largest + 64 * 1024 * 1024) / 1024 ))
  label="$rows x $kind(max) of $size"
  echo "== $label: largest value $largest bytes, bound $(mib "$bound") MiB"

  # A modern dump, then loaded by the mariadb client.
  # shellcheck disable=SC2046
  peak="$(peak_rss "$TABRUN" $(src_args "$db") --dest="$WORK/$name.sql" --dump --dump_syntax=modern)"
  sql -e "DROP DATABASE IF EXISTS \`$db\`; CREATE DATABASE \`$db\`"
  sql "$db" <"$WORK/$name.sql"
  intact=no
  [ "$(arrived "$db")" = "$want" ] && intact=yes
  verdict "$name dump" "$peak" "$bound" "$intact"
  if [ -n "${LOB_KEEP_DUMPS:-}" ]; then mkdir -p "$LOB_KEEP_DUMPS" && mv "$WORK/$name.sql" "$LOB_KEEP_DUMPS/"; fi
  rm -f "$WORK/$name.sql"

  # Directly into the server.
  sql -e "DROP DATABASE IF EXISTS \`$db\`"
  # shellcheck disable=SC2046
  peak="$(peak_rss "$TABRUN" $(src_args "$db") --dest="$db" --mysqlh=127.0.0.1 --port="$MPORT" --mysqlu=demo \
    --mysqlp="$PW")"
  intact=no
  [ "$(arrived "$db")" = "$want" ] && intact=yes
  verdict "$name direct" "$peak" "$bound" "$intact"
  sql -e "DROP DATABASE \`$db\`"
done

echo
printf '%-34s %10s %10s %8s %6s\n' "case" "peak MiB" "bound MiB" "intact" "result"
printf '%s\n' "${RESULTS[@]}"
exit "$FAILED"
