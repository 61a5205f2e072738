// A Galera cluster as the destination (see sql_cluster.h).
#include "SQL/sql_cluster.h"

#include <mysql.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "SQL/sql_conn.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_util.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "UDB/udb_sche.h"

namespace {

using row = std::vector<std::optional<std::string>>;

// The whole result of one statement; failures raise sql_exception.
std::vector<row> rows_of(st_mysql* handle, const std::string& sql)
{
    // The statement is sent by its length rather than as a C string, so embedded zero bytes reach
    // the server; a refused statement raises before any result is read.
    if (::mysql_real_query(handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throw sql_exception(handle);
    // mysql_store_result buffers the whole result on the client, so the connection can take the
    // next statement at once, as the retry loop of sql_take_run_lock does with read_holder.
    sql_result result(::mysql_store_result(handle));
    std::vector<row> rows;
    // No result while the field count is 0 is a statement without columns (DDL, DELETE) and yields
    // an empty vector; no result while columns were expected is a failed read and raises.
    if (!result) {
        if (::mysql_field_count(handle) != 0) throw sql_exception(handle);
        return rows;
    }
    const unsigned n = ::mysql_num_fields(result.get());
    while (MYSQL_ROW r = ::mysql_fetch_row(result.get())) {
        // The per-cell lengths keep values with zero bytes whole, which a plain C string copy
        // would cut.
        const unsigned long* len = ::mysql_fetch_lengths(result.get());
        row cells;
        // A SQL NULL becomes std::nullopt, so it stays distinct from an empty string.
        for (unsigned i = 0; i < n; ++i)
            cells.push_back(r[i] ? std::optional<std::string>(std::string(r[i], len[i])) : std::nullopt);
        rows.push_back(std::move(cells));
    }
    return rows;
}

// A NULL cell and an index past the row's end both read as "": cell(r, 5) on a three-column row
// gives "".
std::string cell(const row& r, std::size_t i) { return i < r.size() && r[i] ? *r[i] : std::string(); }

std::string table_name()
{
    // Schema and table are quoted apart, so the dot between them stays a separator.
    return sql_quote_name(sql_run_lock_schema) + "." + sql_quote_name(sql_run_lock_table);
}

// Who runs this process: the login name and the machine.
std::string this_user()
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    // A failed lookup, an unknown uid or a buffer too small for the entry falls back to the
    // numeric form, e.g. "uid 1000".
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(::getuid());
}

std::string this_machine()
{
    char name[256] = {};
    // One byte is left free so that a truncated name still ends in the zero the array was filled
    // with.
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// The error of the last statement, read before anything else is sent.
unsigned last_errno(st_mysql* handle) { return ::mysql_errno(handle); }

// The lock row of a run that holds `lock_name`, described for a message.
struct holder_row {
    std::string node_uuid, node_name, owner, machine, pid, started;
    // Parsed as a number so that it can be compared with the connection id this run recorded.
    unsigned long long connection = 0;
};

std::optional<holder_row> read_holder(st_mysql* handle, const std::string& lock_name)
{
    // lock_name is the table's primary key, so at most one row comes back.
    const std::vector<row> rows =
        rows_of(handle, "SELECT node_uuid, node_name, connection_id, owner, client_host, client_pid, started FROM " +
                            table_name() + " WHERE lock_name = " + sql_string_literal(lock_name));
    // No row: the holder removed it between the failed insert and this read.
    if (rows.empty()) return std::nullopt;
    const row& r = rows.front();
    holder_row h;
    h.node_uuid = cell(r, 0);
    h.node_name = cell(r, 1);
    // An empty or non-numeric cell parses as 0.
    h.connection = std::strtoull(cell(r, 2).c_str(), nullptr, 10);
    h.owner = cell(r, 3);
    h.machine = cell(r, 4);
    h.pid = cell(r, 5);
    h.started = cell(r, 6);
    return h;
}

std::string describe(const holder_row& h)
{
    // Example: "the run of ann on host1 (process 42), started 2024-… through the cluster node n1
    // (connection 17)" built from the row's cells in this order.
    return "the run of " + h.owner + " on " + h.machine + " (process " + h.pid + "), started " + h.started +
           " through the cluster node " + h.node_name + " (connection " + std::to_string(h.connection) + ")";
}

// Whether the node recorded in the row is still one of the cluster's
// members (its member id changes when it starts again).
bool node_is_member(st_mysql* handle, const std::string& node_uuid)
{
    try {
        const std::vector<row> rows =
            rows_of(handle, "SELECT COUNT(*) FROM mysql.wsrep_cluster_members WHERE node_uuid = " +
                                sql_string_literal(node_uuid));
        // COUNT(*) normally gives one row; "0" means the id is not among the members. An empty
        // result counts as a member, so doubt keeps the holder alive.
        return rows.empty() || cell(rows.front(), 0) != "0";
    } catch (const sql_exception& e) {
        // A server without the members' table (Galera 3) cannot tell: the
        // run may still be alive.
        if (e.level() > 0) throw;
        tk_trace(2, "Cluster members unknown: %s", e.message().c_str());
        // Returning true makes the caller refuse the lock rather than take a row over.
        return true;
    }
}

// Every statement of the lock first waits until the node has applied what
// the cluster committed before it (causal reads and writes).
class causal_session {
public:
    explicit causal_session(st_mysql* handle) : m_handle(handle)
    {
        // A failing SET raises from the constructor, so no destructor runs and no reset is sent.
        sql_send(handle, "SET SESSION wsrep_sync_wait = 15");
    }
    ~causal_session()
    {
        // mysql_real_query is called directly and only traced on failure, because a destructor
        // must not throw as sql_send would.
        if (::mysql_real_query(m_handle, reset, sizeof reset - 1) != 0)
            tk_trace(2, "wsrep_sync_wait not reset: %s", ::mysql_error(m_handle));
    }
    // Copies are deleted so that the reset is sent once per SET.
    causal_session(const causal_session&) = delete;
    causal_session& operator=(const causal_session&) = delete;

private:
    // sizeof reset - 1 leaves out the terminating zero from the sent length.
    static constexpr char reset[] = "SET SESSION wsrep_sync_wait = DEFAULT";
    st_mysql* m_handle;
};

constexpr unsigned err_duplicate_key = 1062;
// The cluster reports a lost certification as a deadlock, so this code marks a concurrent insert
// of the same key on another node.
constexpr unsigned err_deadlock = 1213;  // a write-set that failed certification

}  // namespace

sql_cluster_facts sql_read_cluster_facts(st_mysql* handle, std::uint32_t version) noexcept
{
    tk_trace(2, "sql_read_cluster_facts");
    sql_cluster_facts facts;
    // Servers older than 5.0.0 (major·65536 + minor·256 + patch) are taken as no cluster without a
    // query.
    if (version < 0x050000) return facts;
    try {
        bool on = false;
        std::string provider;
        // Variables the server lacks simply produce no row, leaving those fields at 0.
        for (const row& r : rows_of(handle, "SHOW VARIABLES WHERE Variable_name IN "
                                            "('wsrep_on', 'wsrep_provider', 'wsrep_max_ws_rows', "
                                            "'wsrep_max_ws_size')")) {
            const std::string name = cell(r, 0), value = cell(r, 1);
            if (name == "wsrep_on") on = value == "ON" || value == "1";
            else if (name == "wsrep_provider") provider = value;
            else if (name == "wsrep_max_ws_rows") facts.max_ws_rows = std::strtoull(value.c_str(), nullptr, 10);
            else if (name == "wsrep_max_ws_size") facts.max_ws_size = std::strtoull(value.c_str(), nullptr, 10);
        }
        // A provider of "" or "none" means wsrep is switched on but nothing replicates.
        facts.galera = on && !provider.empty() && provider != "none";
        if (facts.galera) {
            const std::vector<row> size = rows_of(handle, "SHOW STATUS LIKE 'wsrep_cluster_size'");
            // A status row is name then value, so the size is read from cell 1.
            if (!size.empty()) facts.size = static_cast<unsigned>(std::strtoul(cell(size.front(), 1).c_str(), nullptr, 10));
        }
    } catch (const tk_exception& e) {
        tk_trace(2, "Cluster facts unknown: %s", e.message().c_str());
        // Any failure discards limits read so far and reports no cluster.
        return {};
    }
    // Limits read from a server that is not a Galera node are dropped, so they never throttle a
    // plain server.
    if (!facts.galera) facts.max_ws_rows = facts.max_ws_size = 0;
    tk_trace(2, "Galera: %d, cluster size %u, wsrep_max_ws_rows %llu, wsrep_max_ws_size %llu",
             facts.galera ? 1 : 0, facts.size, static_cast<unsigned long long>(facts.max_ws_rows),
             static_cast<unsigned long long>(facts.max_ws_size));
    return facts;
}

std::string sql_run_lock_clear_statement(const std::string& lock_name)
{
    // Unlike sql_release_run_lock, this matches the name only, removing the row whoever holds it.
    return "DELETE FROM " + table_name() + " WHERE lock_name = " + sql_string_literal(lock_name);
}

bool sql_take_run_lock(st_mysql* handle, const std::string& lock_name, const std::string& database,
                       sql_run_lock& taken, std::string& holder, std::string& taken_over)
{
    tk_trace(2, "sql_take_run_lock(%s)", lock_name.c_str());
    // Schema and table are created before the causal session starts, so this DDL does not wait on
    // the node's sync.
    sql_send(handle, "CREATE DATABASE IF NOT EXISTS " + sql_quote_name(sql_run_lock_schema) +
                         " DEFAULT CHARACTER SET utf8mb4");
    sql_send(handle, "CREATE TABLE IF NOT EXISTS " + table_name() +
                         " (lock_name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL PRIMARY KEY,"
                         " database_name VARCHAR(64) NOT NULL, node_uuid VARCHAR(64) NOT NULL,"
                         " node_name VARCHAR(255) NOT NULL, connection_id BIGINT UNSIGNED NOT NULL,"
                         " owner VARCHAR(255) NOT NULL, client_host VARCHAR(255) NOT NULL,"
                         " client_pid BIGINT NOT NULL, started DATETIME NOT NULL) ENGINE=InnoDB");
    // The session setting covers the identity query, inserts, reads and deletes below, and is
    // reset when the function leaves, by return or exception.
    const causal_session causal(handle);
    const std::vector<row> me = rows_of(
        handle, "SELECT VARIABLE_VALUE, @@wsrep_node_name, CONNECTION_ID() FROM information_schema.GLOBAL_STATUS "
                "WHERE VARIABLE_NAME = 'WSREP_GCOMM_UUID'");
    // A server without the WSREP_GCOMM_UUID status row stops here.
    TK_ASSERT(!me.empty());
    taken.name = lock_name;
    taken.node_uuid = cell(me.front(), 0);
    taken.connection = std::strtoull(cell(me.front(), 2).c_str(), nullptr, 10);
    // The statement is built once, so every attempt inserts the same identity, user, machine and
    // process.
    const std::string insert =
        "INSERT INTO " + table_name() +
        " (lock_name, database_name, node_uuid, node_name, connection_id, owner, client_host, client_pid, started)"
        " VALUES (" +
        sql_string_literal(lock_name) + ", " + sql_string_literal(database) + ", " +
        sql_string_literal(taken.node_uuid) + ", " + sql_string_literal(cell(me.front(), 1)) + ", " +
        std::to_string(taken.connection) + ", " + sql_string_literal(this_user()) + ", " +
        sql_string_literal(this_machine()) + ", " + std::to_string(::getpid()) + ", NOW())";
    // A row that goes while it is read, or one taken over, is tried again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Success on any of the four attempts takes the lock.
        if (::mysql_real_query(handle, insert.data(), static_cast<unsigned long>(insert.size())) == 0) return true;
        // Read before read_holder sends another statement, which would replace the error.
        const unsigned error = last_errno(handle);
        // Only an existing key or a lost certification is retried; any other error raises.
        if (error != err_duplicate_key && error != err_deadlock) throw sql_exception(handle);
        const std::optional<holder_row> h = read_holder(handle, lock_name);
        if (!h) continue;
        // Recorded on this node by another connection: this connection holds
        // the node's named lock, so that connection has ended. Recorded on a
        // node that is no member any more: it has stopped since.
        const bool stale = (h->node_uuid == taken.node_uuid && h->connection != taken.connection) ||
                           !node_is_member(handle, h->node_uuid);
        // A live holder ends the attempt at once with the holder described.
        if (!stale) {
            holder = describe(*h);
            return false;
        }
        // With several takeovers, only the last row taken over is described.
        taken_over = describe(*h);
        // Matching node and connection too means a row another run inserted meanwhile is left
        // alone; the next insert then fails and that run is judged anew.
        sql_send(handle, "DELETE FROM " + table_name() + " WHERE lock_name = " + sql_string_literal(lock_name) +
                             " AND node_uuid = " + sql_string_literal(h->node_uuid) +
                             " AND connection_id = " + std::to_string(h->connection));
    }
    // After four failed attempts, the current holder is described, or "another run" when the row
    // vanished again.
    const std::optional<holder_row> h = read_holder(handle, lock_name);
    holder = h ? describe(*h) : "another run";
    return false;
}

void sql_release_run_lock(st_mysql* handle, const sql_run_lock& lock) noexcept
{
    tk_trace(2, "sql_release_run_lock(%s)", lock.name.c_str());
    // A connection already reported gone is not sent the delete.
    if (sql_is_client_connection_gone(::mysql_errno(handle))) return;
    // Node and connection in the condition remove only this run's own row.
    const std::string sql = "DELETE FROM " + table_name() + " WHERE lock_name = " + sql_string_literal(lock.name) +
                            " AND node_uuid = " + sql_string_literal(lock.node_uuid) +
                            " AND connection_id = " + std::to_string(lock.connection);
    // A failed delete is only traced, keeping the function noexcept.
    if (::mysql_real_query(handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        tk_trace(2, "Run lock not removed: %s", ::mysql_error(handle));
}

std::string sql_cluster_key_for(const std::string& table, const udb_schema& schema,
                                const std::string& auto_column)
{
    tk_trace(2, "sql_cluster_key_for(%s)", table.c_str());
    const sql_engine& engine = sql_engine::instance();
    const std::string head = "Table '" + table + "' has no primary key: a Galera cluster replicates its rows unsafely";
    // Without the option, the table is only reported and keeps no key.
    if (!engine.cluster_add_pk()) {
        tk_report(tk_loss::notice, head + " (--galera_add_pk gives it an invisible key column)");
        return {};
    }
    const sql_target target = engine.target();
    // MariaDB 10.3.3 or MySQL 8.0.23 and later, in the same version word encoding.
    const bool invisible = target.mariadb ? target.version >= 0x0A0303 : target.version >= 0x080017;
    std::string reason;
    // The first reason that applies decides; a table with its own AUTO_INCREMENT column is refused
    // before the name clash is checked.
    if (!auto_column.empty())
        reason = "it has an AUTO_INCREMENT column of its own ('" + auto_column + "')";
    else if (schema.find_field(sql_cluster_key_column))
        reason = std::string("it has a column named '") + sql_cluster_key_column + "'";
    else if (!invisible)
        reason = "the server has no invisible columns";
    if (!reason.empty()) {
        tk_report(tk_loss::notice, head + "; it was not given a key column: " + reason);
        return {};
    }
    tk_report(tk_loss::notice, head + "; it was given the invisible key column '" +
                                   std::string(sql_cluster_key_column) + "'");
    const std::string column = engine.quote_identifier(sql_cluster_key_column);
    // The leading comma lets the caller append this to a column list: with the quoted name Q it
    // yields ", Q BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE, PRIMARY KEY (Q)".
    return ", " + column + " BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE, PRIMARY KEY (" + column + ")";
}
