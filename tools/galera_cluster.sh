# A private MariaDB Galera cluster of three nodes on loopback, for scripts to
# source (bash, set -euo pipefail); nothing is shared with a system server:
#   start_galera_cluster OUT [MARIADBD_OPTIONS...]
#       node 1 gets a fresh data folder (OUT/galera/node1) and bootstraps a
#       new cluster (--wsrep-new-cluster); nodes 2 and 3 start on empty data
#       folders and join it, each receiving the data by rsync state
#       transfer. Each node has its own SQL port, group port, IST port, state
#       transfer port and socket on 127.0.0.1. Returns when the cluster has
#       three members and every node is Synced, with a user demo@127.0.0.1
#       that may do everything (its password generated for the run).
#       Sets GALERA_PORT[1..3], GALERA_SOCK[1..3], GALERA_PID[1..3],
#       GALERA_DIR, ADMIN and PW. The options are added to every node's own.
#   galera_sql N ARGS...
#       runs the mariadb client as the administrator on node N's socket.
#   galera_status N VARIABLE
#       prints a status variable of node N (wsrep_cluster_size ...).
#   stop_galera_cluster
#       stops the nodes (3, 2, then 1).
# Needs the packages galera-4 and rsync (tools/setup.sh).

GALERA_PID=()
GALERA_PORT=()
GALERA_SOCK=()
GALERA_DIR=""

galera_sql() {
  local n="$1"
  shift
  mariadb --no-defaults --socket="${GALERA_SOCK[$n]}" -u "$ADMIN" "$@"
}

galera_status() {
  galera_sql "$1" -N -e "SHOW GLOBAL STATUS LIKE '$2'" </dev/null 2>/dev/null | awk '{print $2}'
}

# Whether nothing listens on any of the loopback ports from $1 to $1+$2-1.
galera_ports_free() {
  local p
  for p in $(seq "$1" $(($1 + $2 - 1))); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then return 1; fi
  done
  return 0
}

galera_provider() {
  local p
  for p in /usr/lib/galera/libgalera_smm.so /usr/lib/libgalera_smm.so /usr/lib64/galera-4/libgalera_smm.so; do
    [ -f "$p" ] && { echo "$p"; return 0; }
  done
  echo "galera: libgalera_smm.so not found (install the package galera-4)" >&2
  return 1
}

# Starts node N (1 to 3) with the extra arguments (galera_wait_node waits
# until it is Synced).
galera_start_node() {
  local n="$1" base="$2"
  shift 2
  local dir="$GALERA_DIR/node$n"
  local sql_port=$((base + 4 * (n - 1))) gcomm_port=$((base + 4 * (n - 1) + 1))
  local ist_port=$((base + 4 * (n - 1) + 2)) sst_port=$((base + 4 * (n - 1) + 3))
  local members="gcomm://127.0.0.1:$((base + 1)),127.0.0.1:$((base + 5)),127.0.0.1:$((base + 9))"
  local as_root=()
  [ "$(id -u)" -eq 0 ] && as_root=(--user=root)
  GALERA_PORT[$n]=$sql_port
  GALERA_SOCK[$n]="$dir/mysqld.sock"
  mkdir -p "$dir/data" "$dir/tmp"
  # The joiner's rsync daemon, started by root, writes as the user nobody
  # (rsync's default for a daemon of root): the empty data folder of a
  # joining node must take its files.
  if [ "$(id -u)" -eq 0 ] && [ "$n" -ne 1 ]; then chown nobody "$dir/data"; fi
  mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --tmpdir="$dir/tmp" \
    --pid-file="$dir/mysqld.pid" --log-error="$dir/mysqld.log" --port="$sql_port" \
    --bind-address=127.0.0.1 --skip-name-resolve "${as_root[@]}" \
    --innodb-log-file-size=8M --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 \
    --max-allowed-packet=64M --binlog-format=ROW --default-storage-engine=InnoDB \
    --innodb-autoinc-lock-mode=2 \
    --wsrep-on=ON --wsrep-provider="$(galera_provider)" --wsrep-cluster-name=tabulon_test \
    --wsrep-cluster-address="$members" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:$gcomm_port" --wsrep-node-incoming-address="127.0.0.1:$sql_port" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$gcomm_port;ist.recv_addr=127.0.0.1:$ist_port;gcache.size=64M;pc.wait_prim_timeout=PT30S" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$sst_port" \
    "$@" >"$dir/mysqld.out" 2>&1 &
  GALERA_PID[$n]=$!
}

galera_wait_node() {
  local n="$1" dir="$GALERA_DIR/node$1" _
  for _ in $(seq 1 360); do
    if [ "$(galera_status "$n" wsrep_local_state_comment)" = "Synced" ]; then return 0; fi
    kill -0 "${GALERA_PID[$n]}" 2>/dev/null || break
    sleep 0.5
  done
  echo "galera: node $n did not become Synced; the end of $dir/mysqld.log:" >&2
  tail -n 40 "$dir/mysqld.log" >&2 || true
  return 1
}

stop_galera_cluster() {
  local n _
  for n in 3 2 1; do
    local pid="${GALERA_PID[$n]:-}"
    [ -n "$pid" ] || continue
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 120); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    GALERA_PID[$n]=""
  done
}

start_galera_cluster() {
  local out="$1"
  shift
  mkdir -p "$out"
  GALERA_DIR="$(cd "$out" && pwd)/galera"
  rm -rf "$GALERA_DIR"
  mkdir -p "$GALERA_DIR/node1/data" "$GALERA_DIR/node1/tmp"
  ADMIN="$(id -un)"
  PW="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 20)"
  local as_root=()
  [ "$(id -u)" -eq 0 ] && as_root=(--user=root)
  mariadb-install-db --no-defaults --datadir="$GALERA_DIR/node1/data" --tmpdir="$GALERA_DIR/node1/tmp" \
    --auth-root-authentication-method=socket --auth-root-socket-user="$ADMIN" --skip-test-db \
    "${as_root[@]}" >"$GALERA_DIR/install.log" 2>&1 ||
    { cat "$GALERA_DIR/install.log" >&2; return 1; }

  # Twelve consecutive free loopback ports: four for each node, below the
  # kernel's range of ephemeral ports (from 32768 by default), where a client
  # socket of the nodes or of another test could take one after this check.
  local base="" try
  for try in $(seq 1 20); do
    try=$((20000 + (RANDOM % 750) * 16))
    if galera_ports_free "$try" 12; then base=$try; break; fi
  done
  [ -n "$base" ] || { echo "galera: no free loopback ports" >&2; return 1; }

  galera_start_node 1 "$base" --wsrep-new-cluster "$@"
  galera_wait_node 1 || return 1
  # Both join at once: the one that finds node 1 busy as a donor asks again
  # and gets its state from the first free one.
  galera_start_node 2 "$base" "$@"
  galera_start_node 3 "$base" "$@"
  galera_wait_node 2 || return 1
  galera_wait_node 3 || return 1
  local n size
  for n in 1 2 3; do
    size="$(galera_status "$n" wsrep_cluster_size)"
    [ "$size" = 3 ] || { echo "galera: node $n sees a cluster of '$size' nodes" >&2; return 1; }
  done
  # Replicated to every node (DDL of the cluster).
  galera_sql 1 -e "CREATE USER 'demo'@'127.0.0.1' IDENTIFIED BY '$PW';
                   GRANT ALL PRIVILEGES ON *.* TO 'demo'@'127.0.0.1';" </dev/null
}
