// A Galera cluster as the destination: which failures stop a run as a lost
// connection, the batches kept within the write-set limits, and a server that
// is no cluster left as it was. The cluster itself is tested end to end by
// tests/galera/galera_run.sh.
#include <gtest/gtest.h>

#include "SQL/sql_bulk.h"
#include "SQL/sql_cluster.h"
#include "SQL/sql_exce.h"
#include "sql/sql_server_env.h"

namespace {

// Restores the process-wide cluster settings a test changes.
struct cluster_settings_guard {
    ~cluster_settings_guard()
    {
        sql_set_cluster_destination(false);
        sql_set_write_set_limits(0, 0);
    }
};

TEST(sql_cluster, a_transaction_the_cluster_aborts_is_a_lost_connection_only_on_a_cluster)
{
    const cluster_settings_guard guard;
    struct row {
        unsigned error;
        bool lost_on_a_server, lost_on_a_cluster;
    };
    const row cases[] = {
        {2006, true, true},    // server gone
        {2013, true, true},    // lost during the query
        {1213, false, true},   // deadlock: a certification failure on a cluster
        {1047, false, true},   // node not in the primary component
        {1062, false, false},  // duplicate key: the row's own failure
        {1205, false, false},  // lock wait timeout
    };
    for (const row& c : cases) {
        sql_set_cluster_destination(false);
        EXPECT_EQ(sql_is_connection_lost(c.error), c.lost_on_a_server) << c.error;
        sql_set_cluster_destination(true);
        EXPECT_EQ(sql_is_connection_lost(c.error), c.lost_on_a_cluster) << c.error;
        // Only the client's own numbers say the connection itself is gone.
        EXPECT_EQ(sql_is_client_connection_gone(c.error), c.lost_on_a_server) << c.error;
    }
}

TEST(sql_cluster, batches_stay_within_the_write_set_limits)
{
    const cluster_settings_guard guard;
    struct row {
        std::uint64_t max_rows, max_bytes;
        std::size_t rows, bytes;
    };
    const row cases[] = {
        {0, 0, sql_bulk_rows, sql_bulk_bytes},                              // no limits
        {2000, 1048576, 1999, 524288},                                      // both below the batch, a row left for the state
        {131072, 2147483647, sql_bulk_rows, sql_bulk_bytes},                // the cluster's defaults above it
        {1, 100, 1, 1024},                                                  // at least one row, 1 KiB
        {0, 4u * 1024u * 1024u, sql_bulk_rows, 2u * 1024u * 1024u},         // only the size limited
    };
    for (const row& c : cases) {
        sql_set_write_set_limits(c.max_rows, c.max_bytes);
        EXPECT_EQ(sql_bulk_batch_rows(), c.rows) << c.max_rows;
        EXPECT_EQ(sql_bulk_batch_bytes(), c.bytes) << c.max_bytes;
    }
}

// The private MariaDB has wsrep compiled in but off: no cluster, its named
// lock alone, no table of run locks made on it.
TEST(sql_cluster, a_server_that_is_no_cluster_keeps_its_named_lock_alone)
{
    sql_test::connected_engine first;
    EXPECT_FALSE(first.engine.cluster().galera);
    EXPECT_EQ(first.engine.cluster().max_ws_rows, 0u);
    EXPECT_FALSE(sql_cluster_destination());
    EXPECT_EQ(sql_bulk_batch_rows(), sql_bulk_rows);
    ASSERT_TRUE(first.engine.lock_database("cluster_lock_test"));
    EXPECT_TRUE(first.engine.lock_holder().empty());
    const sql_test::rows schemas = sql_test::server().query(
        "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'tabulon_locks'");
    EXPECT_EQ(schemas.at(0).at(0).value_or(""), "0");
    // Another session finds the named lock taken.
    const sql_test::rows other = sql_test::server().query("SELECT GET_LOCK('tabulon:cluster_lock_test', 0)");
    EXPECT_EQ(other.at(0).at(0).value_or(""), "0");
}

}  // namespace
