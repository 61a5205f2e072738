# The servers of the demonstrations and benchmarks, for scripts to source
# (bash, set -euo pipefail):
#   start_tds OUT TDS_BINARY SERVER_ARGS...
#       starts the SQL Server test server on a free loopback port with the
#       given arguments (a user, --script or --synthetic databases) and a
#       password generated for the run; sets TDS_PID, TDS_PORT and exports
#       TDS_TEST_PASSWORD. stop_tds stops it.
#   start_tds_northwind OUT TDS_BINARY NORTHWIND_SCRIPT
#       start_tds with Northwind and the user sa.
#   start_private_mariadb OUT [MARIADBD_OPTIONS...]
#       installs and starts a private MariaDB (data folder OUT/mariadb, a
#       loopback port, its own socket; nothing shared with a system server),
#       the options added to the server's own (a benchmark's settings), with
#       a user demo@127.0.0.1 that may do everything, its password generated
#       for the run; sets MDB, SOCK, ADMIN, PORT, PW and PID.
#       stop_private_mariadb stops it.

#   demo_tabrun TABRUN ARGS...
#       runs TABRUN; when it does not end with status 0 the demonstration
#       stops there with a line that says what the status means.

demo_tabrun() {
  local status=0
  "$@" || status=$?
  [ "$status" -eq 0 ] && return 0
  local meaning
  case "$status" in
    1) meaning="the conversion ended, but something the source holds did not arrive as it is (see the lines above)" ;;
    255) meaning="the conversion failed (see the message above)" ;;
    129|130|143) meaning="TABRUN was stopped by a signal" ;;
    *) meaning="unexpected status" ;;
  esac
  echo "demo: TABRUN ended with status $status: $meaning. The demonstration stops here." >&2
  exit "$status"
}

demo_password() { head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 20; }

TDS_PID=""
start_tds() {
  local out="$1" binary="$2"
  shift 2
  TDS_TEST_PASSWORD="$(demo_password)"
  export TDS_TEST_PASSWORD
  "$binary" "$@" --port 0 >"$out/tds.out" 2>"$out/tds.log" &
  TDS_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$out/tds.out" ] && break
    kill -0 "$TDS_PID" 2>/dev/null || { cat "$out/tds.log" >&2; return 1; }
    sleep 0.2
  done
  TDS_PORT="$(head -n 1 "$out/tds.out")"
  [ -n "$TDS_PORT" ] || { cat "$out/tds.log" >&2; return 1; }
}
start_tds_northwind() { start_tds "$1" "$2" --user sa --script Northwind="$3"; }
stop_tds() {
  [ -n "$TDS_PID" ] || return 0
  kill "$TDS_PID" 2>/dev/null || true
  wait "$TDS_PID" 2>/dev/null || true
}

PID=""
stop_private_mariadb() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill "$PID"
    for _ in $(seq 1 60); do kill -0 "$PID" 2>/dev/null || break; sleep 0.5; done
  fi
}

start_private_mariadb() {
  local out="$1"
  shift
  mkdir -p "$out"
  MDB="$(cd "$out" && pwd)/mariadb"
  rm -rf "$MDB"
  mkdir -p "$MDB/data" "$MDB/tmp"
  SOCK="$MDB/mysqld.sock"
  ADMIN="$(id -un)"
  local as_root=()
  [ "$(id -u)" -eq 0 ] && as_root=(--user=root)
  PW="$(demo_password)"

  mariadb-install-db --no-defaults --datadir="$MDB/data" --tmpdir="$MDB/tmp" \
    --auth-root-authentication-method=socket --auth-root-socket-user="$ADMIN" --skip-test-db \
    "${as_root[@]}" >"$MDB/install.log" 2>&1

  for _ in $(seq 1 8); do
    PORT=$((20000 + RANDOM % 20000))
    mariadbd --no-defaults --datadir="$MDB/data" --socket="$SOCK" --tmpdir="$MDB/tmp" \
      --pid-file="$MDB/mysqld.pid" --log-error="$MDB/mysqld.log" --port="$PORT" \
      --bind-address=127.0.0.1 --skip-name-resolve "${as_root[@]}" "$@" >"$MDB/mysqld.out" 2>&1 &
    PID=$!
    for _ in $(seq 1 120); do
      mariadb-admin --no-defaults --socket="$SOCK" -u "$ADMIN" ping >/dev/null 2>&1 && break
      kill -0 "$PID" 2>/dev/null || break
      sleep 0.5
    done
    mariadb-admin --no-defaults --socket="$SOCK" -u "$ADMIN" ping >/dev/null 2>&1 && break
    stop_private_mariadb; PID=""
  done
  [ -n "$PID" ] || { echo "demo: the private MariaDB did not start, see $MDB/mysqld.log" >&2; return 1; }

  mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" -e \
    "CREATE USER 'demo'@'127.0.0.1' IDENTIFIED BY '$PW'; GRANT ALL PRIVILEGES ON *.* TO 'demo'@'127.0.0.1';"
}
