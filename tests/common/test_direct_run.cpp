// Direct conversion runs into the private MariaDB: the four existing-data
// modes, identity 0, duplicate-key repair, refused foreign keys, and the
// preparation errors with their messages.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

#include "common/direct_env.h"
#include "common/shop_source.h"
#include "support/child_process.h"

using namespace direct_test;
using run_test::build_shop;
using run_test::shop_customers;
using run_test::shop_orders;

namespace {

rows foreign_keys(const std::string& db)
{
    return select(db, "SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                      "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" +
                          db + "' ORDER BY 1");
}

rows tables_of(const std::string& db)
{
    return server().query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + db +
                          "' ORDER BY 1");
}

void fresh_database(const std::string& db, const std::string& statements)
{
    server().query("DROP DATABASE IF EXISTS `" + db + "`");
    server().query("CREATE DATABASE `" + db + "`");
    const auto r = server().run_client_sql(statements, db);
    ASSERT_EQ(r.status, 0) << r.err;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(DirectRun, ModeZeroReplacesAnExistingDatabase)
{
    fresh_database("dr_mode0", "CREATE TABLE Junk (a INT); INSERT INTO Junk VALUES (1);");
    direct_env env("dr_mode0");
    build_shop(*env.source);
    EXPECT_EQ(env.run(), 0);
    EXPECT_EQ(env.console,
              "Converting database srcdb (3 tables)\n"
              "Converting table Customers (2 records)\n"
              "Converting table Orders (3 records)\n"
              "Converting table Empty (0 records)\n");
    EXPECT_EQ(tables_of("dr_mode0"), (rows{{"Customers"}, {"Empty"}, {"Orders"}}));
    EXPECT_EQ(select("dr_mode0", "SELECT * FROM Customers ORDER BY 1"), shop_customers());
    EXPECT_EQ(select("dr_mode0", "SELECT * FROM Orders ORDER BY 1"), shop_orders());
    EXPECT_EQ(foreign_keys("dr_mode0"), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
    EXPECT_EQ(scalar("dr_mode0", "SELECT GROUP_CONCAT(DISTINCT INDEX_NAME ORDER BY INDEX_NAME) FROM "
                                 "information_schema.STATISTICS WHERE TABLE_SCHEMA='dr_mode0' AND "
                                 "TABLE_NAME='Orders'"),
              "IX_Orders_Customer,PRIMARY");
    EXPECT_EQ(scalar("dr_mode0", "SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA "
                                 "WHERE SCHEMA_NAME='dr_mode0'"),
              "utf8mb4");
}

TEST(DirectRun, ModeOneRecreatesExistingTablesAndKeepsTheOthers)
{
    fresh_database("dr_mode1",
                   "CREATE TABLE Customers (x INT); INSERT INTO Customers VALUES (99);"
                   "CREATE TABLE Keep (k INT); INSERT INTO Keep VALUES (7);");
    direct_env env("dr_mode1", tab_mode_overwrite_tables);
    build_shop(*env.source);
    EXPECT_EQ(env.run(), 0);
    EXPECT_TRUE(contains(env.console, "Converting table Customers (2 records)"));
    EXPECT_EQ(select("dr_mode1", "SELECT * FROM Customers ORDER BY 1"), shop_customers());
    EXPECT_EQ(select("dr_mode1", "SELECT * FROM Orders ORDER BY 1"), shop_orders());
    EXPECT_EQ(scalar("dr_mode1", "SELECT k FROM Keep"), "7");
    // The tables made again get their keys again.
    EXPECT_EQ(foreign_keys("dr_mode1"), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
}

TEST(DirectRun, ModeTwoKeepsExistingTablesAndNamesThem)
{
    fresh_database("dr_mode2", "CREATE TABLE Customers (x INT); INSERT INTO Customers VALUES (99);");
    direct_env env("dr_mode2", tab_mode_skip_tables);
    build_shop(*env.source);
    // The kept Customers table has no column the new Orders' key can refer
    // to: the key does not arrive, and the run says so.
    EXPECT_EQ(env.run(), tab_exit_with_losses);
    EXPECT_EQ(env.console,
              "Converting database srcdb (3 tables)\n"
              "Keeping existing table Customers\n"
              "Converting table Orders (3 records)\n"
              "Converting table Empty (0 records)\n"
              "Error:\n"
              "Foreign key 'FK_Orders_Customers': Can't create foreign key. Contact to "
              "support@quillmarch.example for the solution.\n");
    EXPECT_EQ(select("dr_mode2", "SELECT * FROM Customers"), (rows{{"99"}}));
    EXPECT_EQ(select("dr_mode2", "SELECT * FROM Orders ORDER BY 1"), shop_orders());
}

TEST(DirectRun, ModeThreeAppendsAndRefusesATableOfAnotherShape)
{
    {
        direct_env first("dr_mode3");
        build_shop(*first.source);
        ASSERT_EQ(first.run(), 0);
    }
    const auto r = server().run_client_sql(
        "DELETE FROM Orders; DELETE FROM Customers WHERE CustomerID = 2;"
        "ALTER TABLE Orders DROP FOREIGN KEY FK_Orders_Customers; DROP TABLE Orders;"
        "CREATE TABLE Orders (OrderID INT, Note TEXT);",
        "dr_mode3");
    ASSERT_EQ(r.status, 0) << r.err;
    direct_env env("dr_mode3", tab_mode_merge);
    build_shop(*env.source);
    EXPECT_EQ(env.run(), tab_exit_with_losses);
    // Customer 1 is there already: reported, not repaired; customer 2 is appended.
    EXPECT_TRUE(contains(env.console, "Error:\nCustomers, record #1: Duplicate field values"))
        << env.console;
    EXPECT_TRUE(contains(env.console,
                         "Error:\nOrders: The structure of data source does not conform to the "
                         "destination table: the source has 3 columns, the destination table 2.\n"))
        << env.console;
    EXPECT_FALSE(contains(env.console, "Converting table Orders"));
    EXPECT_TRUE(contains(env.console, "Converting table Empty (0 records)"));
    EXPECT_EQ(select("dr_mode3", "SELECT * FROM Customers ORDER BY 1"), shop_customers());
    EXPECT_EQ(scalar("dr_mode3", "SELECT COUNT(*) FROM Orders"), "0");
    EXPECT_TRUE(foreign_keys("dr_mode3").empty());
    EXPECT_EQ(scalar("dr_mode3", "SELECT EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA="
                                 "'dr_mode3' AND TABLE_NAME='Customers' AND COLUMN_NAME='CustomerID'"),
              "auto_increment");
}

// The session runs with NO_AUTO_VALUE_ON_ZERO: 0 is stored as 0 and the
// column stays auto-numbered.
TEST(DirectRun, IdentityZeroInTheFirstRowKeepsAutoIncrement)
{
    direct_env env("dr_zero");
    env.source->add_table("Zero")
        .column(0, "id", VT_I4, true, true)
        .column(10, "v", VT_BSTR)
        .index(udb_index("PK_Zero", true, true, {"id"}))
        .row({0, "zero"})
        .row({1, "one"})
        .row({5, "five"});
    EXPECT_EQ(env.run(), 0);
    EXPECT_EQ(select("dr_zero", "SELECT id, v FROM Zero ORDER BY id"),
              (rows{{"0", "zero"}, {"1", "one"}, {"5", "five"}}));
    EXPECT_EQ(scalar("dr_zero", "SELECT EXTRA FROM information_schema.COLUMNS WHERE "
                                "TABLE_SCHEMA='dr_zero' AND COLUMN_NAME='id'"),
              "auto_increment");
    EXPECT_EQ(env.console, "Converting database srcdb (1 tables)\nConverting table Zero (3 records)\n");
    server().query("INSERT INTO Zero (v) VALUES ('next')", "dr_zero");
    EXPECT_EQ(scalar("dr_zero", "SELECT id FROM Zero WHERE v='next'"), "6");
}

TEST(DirectRun, DuplicatesAreRepairedTwiceThenReported)
{
    direct_env env("dr_dups");
    env.source->add_table("Dups")
        .column(0, "id", VT_I4, true, true)
        .column(5, "u", VT_BSTR)
        .index(udb_index("PK_Dups", true, true, {"id"}))
        .index(udb_index("UX_Dups", true, false, {"u"}))
        .row({1, "a"})
        .row({2, "a"})   // unique u: UX_Dups made plain, the row written again
        .row({2, "b"})   // primary key holds the identity column: reported
        .row({3, "c"});
    EXPECT_EQ(env.run(), tab_exit_with_losses);
    // Under NO_AUTO_VALUE_ON_ZERO the identity column keeps AUTO_INCREMENT.
    EXPECT_EQ(env.console,
              "Converting database srcdb (1 tables)\n"
              "Converting table Dups (4 records)\n"
              "Warning: Table 'Dups': unique key 'UX_Dups' (u) relaxed to a plain index: rows that are "
              "distinct in the source collide on it in the destination\n"
              "Error:\n"
              "Dups, record #3: Duplicate field values being used for an unique index were found. "
              "See 'Troubleshooting' article of the product documentation for solution.\n");
    EXPECT_EQ(select("dr_dups", "SELECT id, u FROM Dups ORDER BY id"),
              (rows{{"1", "a"}, {"2", "a"}, {"3", "c"}}));
    EXPECT_EQ(select("dr_dups", "SELECT INDEX_NAME, NON_UNIQUE FROM information_schema.STATISTICS WHERE "
                                "TABLE_SCHEMA='dr_dups' ORDER BY 1"),
              (rows{{"PRIMARY", "0"}, {"u", "1"}}));
    EXPECT_EQ(scalar("dr_dups", "SELECT EXTRA FROM information_schema.COLUMNS WHERE "
                                "TABLE_SCHEMA='dr_dups' AND COLUMN_NAME='id'"),
              "auto_increment");
}

TEST(DirectRun, RefusedForeignKeyIsReportedAndTheRunGoesOn)
{
    direct_env env("dr_badfk");
    build_shop(*env.source);
    env.source->add_table("Odd").column(0, "ref", VT_R8).row({1.5});
    env.source->relationships().add(
        udb_relationship("FK_Odd", "", "Odd", "Customers", {"ref"}, {"Name"}, ""));
    EXPECT_EQ(env.run(), tab_exit_with_losses);
    EXPECT_EQ(env.handler->summary_line(),
              "Conversion incomplete: 1 foreign key did not arrive as in the source.");
    EXPECT_TRUE(contains(env.console,
                         "Error:\nForeign key 'FK_Odd': Can't create foreign key. Contact to "
                         "support@quillmarch.example for the solution.\n"))
        << env.console;
    EXPECT_EQ(foreign_keys("dr_badfk"), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
    EXPECT_EQ(scalar("dr_badfk", "SELECT ref FROM Odd"), "1.5");
}

// A stop (the wizard's Cancel) during the last table's rows: the run ends
// as stopped, before the foreign keys.
TEST(DirectRun, AStopDuringTheLastTableMakesNoForeignKey)
{
    for (const bool fetch_fails : {false, true}) {
        SCOPED_TRACE(fetch_fails ? "the fetch fails" : "quietly");
        direct_env env("dr_stopped");
        build_shop(*env.source);
        env.conv->tables = {"Customers", "Orders"};
        tabulon_convertor& conv = *env.conv;
        env.source->table("Orders")->on_read[2] = [&conv, fetch_fails] {
            conv.request_stop();
            if (fetch_fails) throw tk_exception("Function sequence error", 0);
        };
        EXPECT_EQ(env.run(), tab_exit_not_completed) << env.console;
        EXPECT_EQ(conv.last_run_status(), tab_run_status::aborted);
        EXPECT_EQ(foreign_keys("dr_stopped"), rows{});
        EXPECT_FALSE(contains(env.console, "Function sequence error")) << env.console;
        conv.clear_stop();
    }
}

TEST(DirectRun, ARowAboveMaxAllowedPacketIsReportedAndTheRunGoesOn)
{
    // New connections see the small limit; the harness's own stays as it is.
    server().admin_exec("SET GLOBAL max_allowed_packet = 65536;");
    direct_env env("dr_packet");
    env.source->add_table("Big")
        .column(0, "id", VT_I4, true)
        .column(0, "body", VT_BSTR)
        .row({1, "small"})
        .row({2, std::string(70000, 'x')})
        .row({3, std::string(60000, 'y')})  // fits
        .row({4, "after"});
    env.source->add_table("Next").column(0, "id", VT_I4, true).row({7});
    const int status = env.run();
    server().admin_exec("SET GLOBAL max_allowed_packet = 67108864;");
    EXPECT_EQ(status, tab_exit_with_losses);
    EXPECT_EQ(env.console,
              "Converting database srcdb (2 tables)\n"
              "Converting table Big (4 records)\n"
              "Error:\n"
              "Big, record #2: The row is 70031 bytes as an INSERT statement, more than the server's "
              "max_allowed_packet of 65536 bytes; it was not sent.\n"
              "Converting table Next (1 records)\n");
    EXPECT_EQ(env.handler->summary_line(), "Conversion incomplete: 1 row did not arrive as in the source.");
    EXPECT_EQ(select("dr_packet", "SELECT id, LENGTH(body) FROM Big ORDER BY id"),
              (rows{{"1", "5"}, {"3", "60000"}, {"4", "5"}}));
    EXPECT_EQ(scalar("dr_packet", "SELECT id FROM Next"), "7");
}

TEST(DirectPrepare, ServerErrorsCarryTheirCodesAndStop)
{
    struct error_case {
        std::string host, password, port;
        int code;
        const char* message;
    };
    const std::string secret = "N0t-the-Pa55word";
    const error_case cases[] = {
        {server().host(), secret, std::to_string(server().port()), 0x400415,
         "Access denied. Verify the user name and password are correct, and you have"},
        {"no-such-host.invalid", server().password(), std::to_string(server().port()), 0x4007D5,
         "Can't connect to the MySQL server. Check to verify that MySQL server"},
        {server().host(), server().password(), "1", 0x4007D3,
         "Can't connect to the MySQL server. Check to verify that MySQL server"},
        {server().host(), server().password(), "abc", 0, "Invalid port number"},
        {server().host(), server().password(), "0", 0, "Invalid port number"},
        {server().host(), server().password(), "70000", 0, "Invalid port number"},
    };
    for (const auto& c : cases) {
        direct_env env("dr_unused");
        env.conv->store_mysql_settings(c.host, server().user(), c.password, c.port);
        try {
            env.conv->connect_mysql_server();
            ADD_FAILURE() << "connected with " << c.host << " " << c.port;
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.code(), c.code) << e.message();
            EXPECT_EQ(e.level(), 1);
            const std::string shown = env.handler->compose_message(e);
            EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
            EXPECT_FALSE(contains(shown, secret));
        }
    }
    direct_env env("dr_unused");
    env.conv->store_mysql_settings(server().host(), server().user(), server().password(),
                                   std::to_string(server().port()) + "xyz");
    EXPECT_NO_THROW(env.conv->connect_mysql_server());
}

TEST(DirectPrepare, DroppingADatabaseAnotherSessionHoldsEndsAfterTheLockTimeout)
{
    fresh_database("dr_locked", "CREATE TABLE t (a INT) ENGINE=InnoDB; INSERT INTO t VALUES (1);");
    // Another session reads the table inside a transaction and keeps it open.
    tabulon_test::background_child reader([] {
        server().run_client_sql("BEGIN; SELECT * FROM t; SELECT SLEEP(20);", "dr_locked");
    });
    std::string holding = "0";
    for (int i = 0; i < 200 && holding == "0"; ++i) {
        holding = scalar("dr_locked", "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                      "'SELECT SLEEP(20)%'");
        if (holding == "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(holding, "1");
    direct_env env("dr_locked");
    env.conv->set_timeouts({5, 30, 1});
    env.conv->connect_mysql_server();
    const auto start = std::chrono::steady_clock::now();
    try {
        env.conv->del_mysql_base("dr_locked");
        ADD_FAILURE() << "dropped a database in use";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_EQ(env.handler->compose_message(e),
                  "The MySQL database 'dr_locked' could not be dropped: another session held a lock on it for "
                  "longer than 1 second (Lock wait timeout exceeded; try restarting transaction).");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(scalar("dr_locked", "SELECT a FROM t"), "1");
    const std::string id = scalar("dr_locked", "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                               "'SELECT SLEEP(20)%'");
    server().admin_exec("KILL " + id);
}

TEST(DirectPrepare, FailedConnectionEndsTheProcessWith255)
{
    const auto result = tabulon_test::run_in_child([] {
        direct_env env("dr_unused");
        env.conv->store_mysql_settings(server().host(), server().user(), "wrong", "1");
        try {
            env.conv->connect_mysql_server();
        } catch (const tk_exception& e) {
            env.handler->handle(e, 0);
        }
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out,
              "Error:\nCan't connect to the MySQL server. Check to verify that MySQL server "
              "is launched and the correct host/port values were given.\n");
}

TEST(DirectPrepare, DatabaseChecksWithoutAConnectionStop)
{
    direct_env env("dr_unused");
    try {
        env.conv->is_mysql_base_exist("anything");
        ADD_FAILURE() << "answered without a connection";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_GT(e.code(), 0x400000);
    }
    EXPECT_THROW(env.conv->del_mysql_base("anything"), tk_exception);
}

TEST(DirectPrepare, DatabaseNamesByValidatorFamily)
{
    direct_env env("dr_unused");
    env.conv->connect_mysql_server();
    EXPECT_NO_THROW(env.conv->check_mysql_db_name("Northwind 2"));
    try {
        env.conv->check_mysql_db_name("a/b");
        ADD_FAILURE() << "accepted";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_EQ(e.message(),
                  "Not a valid MySQL database name. Use alphanumeric characters\r\n"
                  "(A-Z, a-z, 0-9), '_', '$' and spaces to compose new database name.");
    }
    env.conv->mysql_engine().set_version(0x031705);
    try {
        env.conv->check_mysql_db_name("123");
        ADD_FAILURE() << "accepted";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.message().rfind("Not a valid MySQL database name. It cannot consist only of "
                                    "numbers\nor start with a digit",
                                    0),
                  0u);
    }
}

TEST(DirectPrepare, PasswordNeverInTheJournal)
{
    const std::string journal = std::string(TABULON_BINARY_DIR) + "/direct_journal.log";
    std::remove(journal.c_str());
    {
        tk_trace_log log(journal, 1);
        direct_env env("dr_journal");
        env.source->add_table("T").column(0, "a", VT_I4).row({1});
        EXPECT_EQ(env.run(), 0);
        env.conv->store_mysql_settings(server().host(), server().user(), "Wr0ng-Secret", "1");
        EXPECT_THROW(env.conv->connect_mysql_server(), tk_exception);
    }
    std::ifstream in(journal);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(contains(text.str(), "sql_engine::connect(")) << "journal empty?";
    EXPECT_FALSE(contains(text.str(), server().password()));
    EXPECT_FALSE(contains(text.str(), "Wr0ng-Secret"));
}
