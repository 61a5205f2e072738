#!/usr/bin/env bash
# TABRUN into a Galera cluster of three nodes on loopback (tools/galera_cluster.sh):
#   - Northwind and a generated table of ROWS rows (default 300,000) into
#     node 1 with --jobs=2, then --verify on node 3 exits 0;
#   - the transactions stay under node 1's write-set limits (set low here:
#     wsrep_max_ws_rows 2,000, wsrep_max_ws_size 1 MiB): a batch over them
#     would be refused and copied again row by row, so the write-sets node 1
#     replicated are counted;
#   - a second run into the same database started through node 2 is
#     refused while the first runs, and the first ends with its rows whole;
#   - a run killed (SIGKILL) leaves its lock: a run through another node is
#     refused with the statement that clears it, a run through the same
#     node takes it over;
#   - a lock left by a node that has left the cluster is taken over;
#   - a table without a primary key is reported, and given an invisible key
#     column with --galera_add_pk.
#   usage: galera_run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
ROOT="$(cd "$2" && pwd)"
ROWS="${ROWS:-300000}"
TABRUN="$BUILD/agent/TABRUN"
TDS="$BUILD/tools/tds_test_server/tds_test_server"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tabulon_galera_XXXXXX")"
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
# shellcheck source=tools/galera_cluster.sh
source "$ROOT/tools/galera_cluster.sh"
BG=""
cleanup() {
  [ -n "$BG" ] && kill -9 "$BG" 2>/dev/null || true
  stop_tds
  stop_galera_cluster
  rm -rf "$WORK"
}
trap cleanup EXIT

fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }

start_tds "$WORK" "$TDS" --user sa --script "Northwind=$ROOT/tests/fixtures/instnwnd.sql" \
  --script "NoKey=$ROOT/tests/fixtures/nokey.sql" --synthetic "gbig.Big:$ROWS"
started=$(date +%s)
start_galera_cluster "$WORK"
echo "cluster of three nodes Synced in $(($(date +%s) - started)) s (SQL ports ${GALERA_PORT[1]}, ${GALERA_PORT[2]}, ${GALERA_PORT[3]})"

# TABRUN N SOURCE DEST [OPTIONS...]: a run through node N; output in $WORK/out.
tabrun() {
  local n="$1" src="$2" dest="$3"
  shift 3
  MYSQL_PWD="$PW" TABULON_MSSQL_PASSWORD="$TDS_TEST_PASSWORD" TABULON_HKCU="$WORK/hkcu.reg" \
    "$TABRUN" --no-defaults --src="$src" --mssqlh="127.0.0.1,$TDS_PORT" --mssqlu=sa \
    --mysqlh=127.0.0.1 --port="${GALERA_PORT[$n]}" --mysqlu=demo --dest="$dest" "$@"
}
# The same in the background (run with &): $! is TABRUN itself.
tabrun_bg() {
  local n="$1" src="$2" dest="$3"
  shift 3
  MYSQL_PWD="$PW" TABULON_MSSQL_PASSWORD="$TDS_TEST_PASSWORD" TABULON_HKCU="$WORK/hkcu.reg" \
    exec "$TABRUN" --no-defaults --src="$src" --mssqlh="127.0.0.1,$TDS_PORT" --mssqlu=sa \
    --mysqlh=127.0.0.1 --port="${GALERA_PORT[$n]}" --mysqlu=demo --dest="$dest" "$@"
}
# expect_status WHAT STATUS COMMAND...: runs it, its output kept in $WORK/out.
expect_status() {
  local what="$1" want="$2" got=0
  shift 2
  "$@" >"$WORK/out" 2>&1 || got=$?
  if [ "$got" -eq "$want" ]; then pass "$what (status $got)"; else
    fail "$what: status $got, expected $want"; cat "$WORK/out" >&2; fi
}
lock_rows() {
  galera_sql "$1" -N -e "SELECT COUNT(*) FROM tabulon_locks.run_lock WHERE lock_name = 'tabulon:$2'" \
    </dev/null 2>/dev/null || echo 0
}
# Waits until node 2 sees the run lock of database $1 and node 1 holds rows of gbig.Big.
wait_for_run() {
  local _
  for _ in $(seq 1 600); do
    if [ "$(lock_rows 2 "$1")" = 1 ] &&
      [ "$(galera_sql 1 -N -e "SELECT COUNT(*) > 0 FROM \`$1\`.Big" </dev/null 2>/dev/null)" = 1 ]; then
      return 0
    fi
    kill -0 "$BG" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# ---- the write-set limits of node 1, where the rows arrive
galera_sql 1 -e "SET GLOBAL wsrep_max_ws_rows = 2000; SET GLOBAL wsrep_max_ws_size = 1048576" </dev/null

# ---- Northwind into node 1, verified on node 3
expect_status "Northwind into node 1 with --jobs=2" 0 tabrun 1 Northwind northwind --jobs=2
expect_status "Northwind verified on node 3" 0 tabrun 3 Northwind northwind --verify
# Every Northwind table has a primary key: no report of one without.
if grep -q "has no primary key" "$WORK/out"; then fail "Northwind: a table reported without a primary key"; fi

# ---- a big table into node 1 while a second run through node 2 is refused
before=$(galera_status 1 wsrep_replicated)
tabrun_bg 1 gbig gbig --jobs=2 >"$WORK/first.out" 2>&1 &
BG=$!
if wait_for_run gbig; then
  expect_status "a second run into gbig through node 2 while the first runs" 255 tabrun 2 gbig gbig --mode=0
  grep -q "Another conversion is writing into the MySQL database 'gbig'" "$WORK/out" ||
    fail "the refusal does not say that another conversion writes into gbig"
  grep -q "through the cluster node node1" "$WORK/out" || fail "the refusal does not name node 1"
  kill -0 "$BG" 2>/dev/null || fail "the first run ended before the second was refused"
else
  fail "the first run's lock never showed on node 2"; cat "$WORK/first.out" >&2
fi
status=0
wait "$BG" || status=$?
BG=""
if [ "$status" -eq 0 ]; then pass "the first run into gbig ended (status 0)"; else
  fail "the first run into gbig: status $status"; cat "$WORK/first.out" >&2; fi
replicated=$(($(galera_status 1 wsrep_replicated) - before))
# ROWS / 2,000 batches and a few statements: a batch over a limit would
# be copied again row by row, ROWS write-sets.
if [ "$replicated" -ge $((ROWS / 2000)) ] && [ "$replicated" -le $((ROWS / 2000 + 200)) ]; then
  pass "the rows of gbig went in $replicated write-sets"
else
  fail "the rows of gbig went in $replicated write-sets, expected about $((ROWS / 2000))"
fi
[ "$(lock_rows 3 gbig)" = 0 ] || fail "the run lock of gbig stayed after the run"
expect_status "gbig verified on node 3" 0 tabrun 3 gbig gbig --verify

# ---- a killed run's lock: refused through node 2, taken over through node 1
tabrun_bg 1 gbig gbig --mode=0 >"$WORK/killed.out" 2>&1 &
BG=$!
if wait_for_run gbig; then
  kill -9 "$BG"
  wait "$BG" 2>/dev/null || true
  BG=""
  expect_status "a run through node 2 after a killed run" 255 tabrun 2 gbig gbig --mode=0
  grep -q "remove its lock with: DELETE FROM \`tabulon_locks\`.\`run_lock\` WHERE lock_name = 'tabulon:gbig'" \
    "$WORK/out" || fail "the refusal does not give the statement that removes the lock"
  # Node 1 ends the killed run's connection (and its named lock) once it
  # notices the connection closed.
  for _ in $(seq 1 300); do
    [ "$(galera_sql 1 -N -e "SELECT IS_USED_LOCK('tabulon:gbig') IS NULL" </dev/null)" = 1 ] && break
    sleep 0.1
  done
  expect_status "a run through node 1 after a killed run" 0 tabrun 1 gbig gbig --mode=0
  grep -q "Note: The lock of the MySQL database 'gbig' left by the run of" "$WORK/out" ||
    fail "the run through node 1 does not say it took the lock over"
  expect_status "gbig verified on node 3 after the run that took the lock over" 0 tabrun 3 gbig gbig --verify
else
  fail "the run to be killed never held its lock"; cat "$WORK/killed.out" >&2
fi

# A lock left by a run through a node that has left the cluster since (its
# member id is no member's) is taken over through any node.
galera_sql 1 -e "INSERT INTO tabulon_locks.run_lock VALUES ('tabulon:nokey', 'nokey',
  '00000000-0000-0000-0000-000000000000', 'node9', 7, 'someone', 'elsewhere', 42, NOW())" </dev/null

# ---- a table without a primary key
expect_status "NoKey into node 2 (a stale lock of a node that left)" 0 tabrun 2 NoKey nokey
grep -q "Note: The lock of the MySQL database 'nokey' left by the run of someone on elsewhere (process 42)" \
  "$WORK/out" || fail "the lock of a node that left was not taken over"
grep -q "Note: Table 'EventLog' has no primary key: a Galera cluster replicates its rows unsafely" "$WORK/out" ||
  fail "the table without a primary key is not reported"
grep -q "Table 'Kinds' has no primary key" "$WORK/out" && fail "a table with a primary key is reported"
expect_status "NoKey into node 1 with --galera_add_pk" 0 tabrun 1 NoKey nokey_pk --galera_add_pk
grep -q "Table 'EventLog' has no primary key: .*it was given the invisible key column 'tabulon_row_id'" "$WORK/out" ||
  fail "the table given a key column is not reported"
galera_sql 3 -N -e "SHOW CREATE TABLE nokey_pk.EventLog" </dev/null | grep -q 'PRIMARY KEY (`tabulon_row_id`)' ||
  fail "EventLog on node 3 has no primary key tabulon_row_id"
expect_status "NoKey (key column added) verified on node 3" 0 tabrun 3 NoKey nokey_pk --verify

echo "galera: $fails failure(s)"
[ "$fails" -eq 0 ]
