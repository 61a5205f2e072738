// A Galera cluster as the destination: what the connected node tells of its
// cluster (write-set limits), and the run lock that holds across the nodes
// (a row in a table of Tabulon's own, which the cluster replicates; the
// server's named locks are the node's own and are not replicated).
#pragma once

#include <cstdint>
#include <string>

struct st_mysql;

// What the connected server tells of a cluster it belongs to.
struct sql_cluster_facts {
    bool galera = false;              // wsrep_on and a provider loaded
    unsigned size = 0;                // wsrep_cluster_size (0 unknown)
    std::uint64_t max_ws_rows = 0;    // wsrep_max_ws_rows (0: no limit)
    std::uint64_t max_ws_size = 0;    // wsrep_max_ws_size in bytes (0: no limit)
};

// Reads the facts over the connection (one statement; a second one, the
// cluster's size, only on a cluster node). A server that cannot tell (no
// wsrep variables, older than 5.0) is no cluster. Never raises.
sql_cluster_facts sql_read_cluster_facts(st_mysql* handle, std::uint32_t version) noexcept;

// The database and table of the run locks on a cluster.
inline constexpr const char* sql_run_lock_schema = "tabulon_locks";
inline constexpr const char* sql_run_lock_table = "run_lock";

// One run lock this connection holds on a cluster.
struct sql_run_lock {
    std::string name;        // the lock's name (sql_database_lock_name)
    std::string node_uuid;   // the node's group member id at the time
    unsigned long long connection = 0;
};

// Takes the cluster-wide run lock `lock_name` of `database` for the
// connection, which must hold the node's own named lock of the same name
// already (GET_LOCK): that proves a run recorded on this node with another
// connection gone. The row names the node, the connection, the user and
// machine and process of this run and its start; the key's uniqueness is
// certified by the cluster, so of two runs that insert it on two nodes at
// once one fails. A row left by a run that no longer runs (recorded on this
// node, or on a node that has left the cluster since) is taken over and
// `taken_over` describes it. Returns true when taken; false when another
// run holds it, `holder` then describing that run. A failure of the
// statements: sql_exception.
bool sql_take_run_lock(st_mysql* handle, const std::string& lock_name, const std::string& database,
                       sql_run_lock& taken, std::string& holder, std::string& taken_over);

// Removes the lock's row, when the connection still answers. Never raises.
void sql_release_run_lock(st_mysql* handle, const sql_run_lock& lock) noexcept;

// The statement that removes the run lock of a database by hand (shown in
// the refusal, for a run that no longer runs).
std::string sql_run_lock_clear_statement(const std::string& lock_name);

class udb_schema;

// The name of the key column a table without a primary key is given on a
// cluster when asked (sql_engine::set_cluster_add_pk).
inline constexpr const char* sql_cluster_key_column = "tabulon_row_id";

// For a table `table` created without a primary key on a Galera cluster:
// reports it (a notice: the cluster replicates its rows unsafely) and
// returns the clauses that give it an invisible BIGINT UNSIGNED
// AUTO_INCREMENT primary key column sql_cluster_key_column (", col ...,
// PRIMARY KEY (col)") when the engine is asked to add one and can (no
// AUTO_INCREMENT column of its own, no column of that name, a server that
// has invisible columns: MariaDB 10.3.3, MySQL 8.0.23); "" otherwise.
std::string sql_cluster_key_for(const std::string& table, const udb_schema& schema,
                                const std::string& auto_column);
