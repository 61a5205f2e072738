#!/usr/bin/env bash
# Benchmark of the test server's script loader: a script that BULK INSERTs a
# generated data file of ROWS rows (default 250,000; tab-separated, CR LF row
# ends, int identity kept, nvarchar, money, datetime2, varchar) into one
# table. Prints the load's wall time and the server's CPU time, each with
# rows per second (the port line marks the end of the load; the server is
# then stopped). On a shared machine the CPU figure is the fair one. The
# loaded rows are then checked: their count, the first and the last row.
#   TABULON_BUILD_DIR  build folder (default: build); ROWS  rows in the file
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
ROWS="${ROWS:-250000}"
cmake --build "$BUILD" --target tds_test_server >/dev/null

WORK="$(mktemp -d /tmp/tabulon_bench_bulk_XXXXXX)"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT
awk -v n="$ROWS" 'BEGIN { for (i = 1; i <= n; ++i)
    printf "%d\tName %d \xc3\xa9\t%d.%02d\t2013-%02d-%02d 10:%02d:00.1234567\tcode%d\r\n", i, i, i % 100000, i % 100, i % 12 + 1, i % 28 + 1, i % 60, i % 1000 }' \
    > "$WORK/rows.txt"
cat > "$WORK/bulk.sql" <<'SQL'
CREATE TABLE dbo.Rows (id int IDENTITY(1,1) PRIMARY KEY, name nvarchar(40) NOT NULL, amount money NULL,
    stamp datetime2 NULL, code varchar(10) NULL)
GO
BULK INSERT dbo.Rows FROM 'rows.txt' WITH (KEEPIDENTITY, FIELDTERMINATOR = '\t', ROWTERMINATOR = '\n', CODEPAGE = '65001', TABLOCK)
GO
SQL
start=$(date +%s.%N)
# The port line comes once the load has finished; the server is stopped at once.
TDS_TEST_PASSWORD=bench "$BUILD/tools/tds_test_server/tds_test_server" --user bench --stop-on-error \
    --script "Bench=$WORK/bulk.sql" > "$WORK/port" 2> "$WORK/log" &
pid=$!
while [ ! -s "$WORK/port" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
end=$(date +%s.%N)
cpu=$(awk '{printf "%.3f", ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$pid/stat")
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
grep -q "loaded, 0 errors" "$WORK/log" || { stop; cat "$WORK/log"; echo "the load failed" >&2; exit 1; }
# The data as loaded: the row count, and the first and the last row read back
# through unixODBC's isql and the FreeTDS driver (tab-separated; the fields
# as the awk line above made them, money with 4 decimals).
expect_row() {
    awk -v i="$1" 'BEGIN { printf "%d\tName %d \xc3\xa9\t%d.%02d00\t2013-%02d-%02d 10:%02d:00.1234567\tcode%d\n",
        i, i, i % 100000, i % 100, i % 12 + 1, i % 28 + 1, i % 60, i % 1000 }'
}
got=$(printf 'SELECT COUNT(*) FROM dbo.Rows\nSELECT TOP 1 * FROM dbo.Rows ORDER BY id\nSELECT TOP 1 * FROM dbo.Rows ORDER BY id DESC\n' |
    isql -b -x0x09 -k "DRIVER={FreeTDS};SERVER={127.0.0.1};PORT={$(head -1 "$WORK/port")};UID={bench};PWD={bench};DATABASE={Bench};TDS_Version={7.4}" 2>&1 || true)
stop
for want in "$ROWS" "$(expect_row 1)" "$(expect_row "$ROWS")"; do
    grep -qxF -- "$want" <<<"$got" || { printf '%s\n' "$got"; echo "the loaded data is wrong: no line '$want'" >&2; exit 1; }
done
awk -v a="$start" -v b="$end" -v n="$ROWS" -v c="$cpu" 'BEGIN {
    printf "BULK INSERT of %d rows: wall %.2f s (%.0f rows/s), server CPU %.2f s (%.0f rows/s)\n", n, b - a, n / (b - a), c, n / c }'
