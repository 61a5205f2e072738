// Protocol behaviour through the real ODBC driver: cancelling a streaming
// result (attention), the fail-after-rows and delay hooks, multi-packet
// requests, several result sets, several clients, shutdown on SIGTERM.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <thread>

#include "northwind_fixture.h"
#include "odbc_reader.h"

using namespace tds_tests;
using tabulon_test::tds_server;

namespace {

struct stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit stmt(odbc_connection& c) { SQLAllocHandle(SQL_HANDLE_STMT, c.handle(), &h); }
    ~stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    SQLRETURN exec(const std::string& sql)
    {
        return SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
};

// Every SQLSTATE of the statement's diagnostics, space-separated.
std::string sqlstates(SQLHSTMT h)
{
    std::string all;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0}, msg[512];
        SQLINTEGER native;
        SQLSMALLINT len;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, i, state, &native, msg, sizeof msg, &len))) break;
        all += (all.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(state)) + ":" +
               reinterpret_cast<char*>(msg);
    }
    return all;
}

}  // namespace

TEST(Protocol, ClosingACursorEarlyCancelsAndTheConnectionStaysInStep)
{
    tds_server s({}, {"--synthetic", "master.Big:300000"});  // far more than the socket buffers hold
    odbc_connection c(s.odbc_connection_string("master"));
    for (int round = 0; round < 3; ++round) {
        const result part = c.query_partial("SELECT * FROM Big", 10);  // SQLCloseCursor after 10 rows
        ASSERT_EQ(part.rows.size(), 10u);
        EXPECT_EQ(part.rows[9][0], cell{"10"});
        const result next = c.query("SELECT COUNT(*) FROM Big");
        ASSERT_EQ(next.rows.size(), 1u);
        EXPECT_EQ(next.rows[0][0], cell{"300000"});
    }
}

TEST(Protocol, CancelDuringASlowAnswer)
{
    tds_server s({"Northwind=" + tds_server::northwind_script()}, {"--delay-ms", "30000"});
    odbc_connection c(s.odbc_connection_string("Northwind"));
    stmt st(c);
    std::mutex m;
    bool returned = false;
    std::thread canceller([&] {  // keeps cancelling until the statement returns (a slow machine may send late)
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::lock_guard<std::mutex> lock(m);
            if (returned) return;
            SQLCancel(st.h);
        }
    });
    const SQLRETURN rc = st.exec("SELECT * FROM Orders");
    {
        std::lock_guard<std::mutex> lock(m);
        returned = true;
    }
    canceller.join();
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(sqlstates(st.h).find("HY008"), std::string::npos) << sqlstates(st.h);  // operation cancelled, not a result after the delay
}

TEST(Protocol, FailAfterRowsDropsTheConnectionMidResult)
{
    tds_server s({"Northwind=" + tds_server::northwind_script()}, {"--fail-after-rows", "7"});
    odbc_connection c(s.odbc_connection_string("Northwind"));
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM Orders").rows[0][0], cell{"830"});  // a count is no table result
    stmt st(c);
    ASSERT_TRUE(SQL_SUCCEEDED(st.exec("SELECT * FROM Orders")));
    int rows = 0;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) ++rows;
    EXPECT_EQ(rows, 7);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(sqlstates(st.h).find("Unexpected EOF from the server"), std::string::npos) << sqlstates(st.h);
}

TEST(Protocol, RequestsLongerThanOnePacket)
{
    auto c = odbc_connection(northwind().odbc_connection_string("Northwind"));
    const std::string padding(20000, 'x');
    const result r = c.query("/* " + padding + " */ SELECT COUNT(*) FROM [Order Details]");
    EXPECT_EQ(r.rows[0][0], cell{"2155"});
}

namespace {

// First column of every result set of a batch.
std::vector<std::vector<std::string>> result_sets(odbc_connection& c, const std::string& sql)
{
    stmt st(c);
    std::vector<std::vector<std::string>> sets;
    if (!SQL_SUCCEEDED(st.exec(sql))) return sets;
    do {
        SQLSMALLINT n = 0;
        SQLNumResultCols(st.h, &n);
        if (n == 0) continue;
        sets.emplace_back();
        while (SQL_SUCCEEDED(SQLFetch(st.h))) {
            char buf[64];
            SQLLEN ind;
            SQLGetData(st.h, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
            sets.back().push_back(buf);
        }
    } while (SQL_SUCCEEDED(SQLMoreResults(st.h)));
    return sets;
}

}  // namespace

TEST(Protocol, SeveralResultSetsInOneBatch)
{
    // Every DONE but the last carries MORE; a procedure's DONEPROC included.
    auto c = odbc_connection(northwind().odbc_connection_string("Northwind"));
    using sets = std::vector<std::vector<std::string>>;
    EXPECT_EQ(result_sets(c, "SET NOCOUNT ON; SELECT COUNT(*) FROM Shippers; SELECT RegionID FROM Region"),
              (sets{{"3"}, {"1", "2", "3", "4"}}));
    EXPECT_EQ(result_sets(c, "EXEC sp_pkeys @table_name=[Order Details]; SELECT COUNT(*) FROM Shippers"),
              (sets{{"Northwind", "Northwind"}, {"3"}}));
    EXPECT_EQ(result_sets(c, "sp_pkeys Shippers\nEXEC sp_pkeys Region"), (sets{{"Northwind"}, {"Northwind"}}));
}

TEST(Protocol, SmallPacketSizeSplitsRowsAcrossPackets)
{
    auto& s = northwind();
    char dir[] = "/tmp/tabulon_bcp_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/customers.txt";
    const auto r = tabulon_test::run_program({"freebcp", "SELECT * FROM Northwind.dbo.Customers", "queryout", file, "-c",
                                              "-A", "512", "-S", s.host() + ":" + std::to_string(s.port()), "-U",
                                              s.user(), "-P", s.password()});
    EXPECT_NE(r.out.find("91 rows copied."), std::string::npos) << r.out << r.err;
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    EXPECT_EQ(last, "WOLZA\tWolski  Zajazd\tZbyszek Piestrzeniewicz\tOwner\tul. Filtrowa 68\tWarszawa\t\t01-012\t"
                    "Poland\t(26) 642-7012\t(26) 642-7012");
    std::filesystem::remove_all(dir);
}

TEST(Protocol, OdbcCatalogListEnumeratesDatabases)
{
    auto c = odbc_connection(northwind().odbc_connection_string("Northwind"));
    const result r = c.tables_catalogs();
    std::vector<std::string> names;
    for (const auto& rw : r.rows) names.push_back(*rw[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"master", "model", "msdb", "Northwind", "tempdb"}));
}

TEST(Protocol, SeveralClientsAtOnce)
{
    auto& s = northwind();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            odbc_connection c(s.odbc_connection_string("Northwind"));
            if (c.count_rows("SELECT * FROM Orders") == 830 && c.count_rows("SELECT * FROM Big") == 5000) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 4);
}

TEST(Protocol, SigtermStopsCleanlyWithClientsConnected)
{
    tds_server s({"Northwind=" + tds_server::northwind_script()});
    odbc_connection c(s.odbc_connection_string("Northwind"));
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM Region").rows[0][0], cell{"4"});
    EXPECT_EQ(s.stop(), 0);  // SIGTERM: exit status 0, not killed
    EXPECT_NE(s.log().find("tds_test_server: stopped"), std::string::npos);
    EXPECT_THROW(c.query("SELECT COUNT(*) FROM Region"), odbc_error);
}
