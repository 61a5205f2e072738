// The MySQL engine against a real server: connecting, version and session
// settings, refused connections with their error codes, and whole-database
// management.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "SQL/sql_exce.h"
#include "UDB/udb_vali.h"
#include "sql/sql_server_env.h"
#include "support/loopback.h"

using namespace sql_test;

namespace {

unsigned closed_port() { return tabulon_test::closed_loopback_port(); }

}  // namespace

TEST(SqlConnect, TodaysServerGetsUtf8mb4AndKeepsIdentityZero)
{
    sql_engine engine;
    const std::optional<std::string> text =
        engine.connect(server().host(), server().user(), server().password(), server().port());
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(engine.connected());
    EXPECT_EQ(engine.version(), sql_parse_version(*text).value());
    EXPECT_GE(engine.version(), sql_ver_utf8mb4);
    EXPECT_EQ(engine.fk_capable(), 1);
    EXPECT_EQ(engine.quote_identifier("Order Details"), "`Order Details`");
    EXPECT_NE(dynamic_cast<sql_new_validator*>(engine.create_dn_validator().get()), nullptr);
    EXPECT_EQ(engine_scalar(engine, "SELECT @@character_set_client"), "utf8mb4");
    EXPECT_EQ(engine_scalar(engine, "SELECT @@character_set_results"), "utf8mb4");
    // MariaDB 10.x: its own version line, above the gates. The session
    // stays strict and numbers no identity 0.
    EXPECT_TRUE(engine.target().mariadb);
    EXPECT_TRUE(engine.modern());
    const std::string mode = engine_scalar(engine, "SELECT @@SESSION.sql_mode");
    EXPECT_NE(mode.find("STRICT_TRANS_TABLES"), std::string::npos) << mode;
    EXPECT_NE(mode.find("NO_AUTO_VALUE_ON_ZERO"), std::string::npos) << mode;
    EXPECT_EQ(mode.find("ANSI_QUOTES"), std::string::npos) << mode;
}

TEST(SqlConnect, VersionTextsOfOlderServers)
{
    struct version_case {
        const char* text;
        std::uint32_t version;
        int fk_capable;
        bool new_family;
    };
    const version_case cases[] = {
        {"4.0.18-nt", 0x040012, 1, true},  {"3.23.5", 0x031705, 0, false},
        {"3.23.6", 0x031706, 0, true},     {"3.23.43", 0x03172B, 0, true},
        {"3.23.44-log", 0x03172C, 1, true}, {"4.1.0", 0x040100, 1, true},
        {"10.11.6-MariaDB-0+deb12u1", 0x0A0B06, 1, true},
    };
    for (const auto& c : cases) {
        sql_engine engine;
        engine.apply_server_version(c.text, false);
        EXPECT_EQ(engine.version(), c.version) << c.text;
        EXPECT_EQ(engine.fk_capable(), c.fk_capable) << c.text;
        const bool new_family =
            dynamic_cast<sql_new_tn_validator*>(engine.create_tn_validator({}, {}).get()) != nullptr;
        EXPECT_EQ(new_family, c.new_family) << c.text;
    }
}

TEST(SqlConnect, Version410RefusesAPasswordAndOddTextsAreInternalErrors)
{
    sql_engine engine;
    try {
        engine.apply_server_version("4.1.0", true);
        FAIL() << "no exception";
    } catch (const sql_auth_not_supported_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_EQ(e.message(), sql_msg_auth_not_supported);
    }
    EXPECT_EQ(engine.version(), 0x040100u);
    EXPECT_NO_THROW(engine.apply_server_version("4.1.1", true));
    EXPECT_THROW(engine.apply_server_version("4.1", false), tk_mail_assertion);
    EXPECT_THROW(engine.apply_server_version("MariaDB", false), tk_mail_assertion);
}

TEST(SqlConnect, ConnectingAgainClosesTheFirstConnection)
{
    sql_engine engine;
    engine.connect(server().host(), server().user(), server().password(), server().port());
    const std::string first = engine_scalar(engine, "SELECT CONNECTION_ID()");
    engine.connect(server().host(), server().user(), server().password(), server().port());
    const std::string second = engine_scalar(engine, "SELECT CONNECTION_ID()");
    EXPECT_NE(first, second);
    std::string left = "1";
    for (int i = 0; i < 50 && left != "0"; ++i) {
        left = *server().query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + first)[0][0];
        if (left != "0") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(left, "0");
}

TEST(SqlConnect, RefusedConnectionsCarryTheServerErrorNumber)
{
    const std::string secret = "wrong-Pa55word";
    struct refused_case {
        std::string host;
        std::string password;
        unsigned port;
        int code;
    };
    const refused_case cases[] = {
        {server().host(), secret, server().port(), 0x400415},  // 1045 access denied
        {server().host(), server().password(), closed_port(), 0x4007D3},  // 2003 no server
        {"no-such-host.invalid", server().password(), server().port(), 0x4007D5},  // 2005
    };
    for (const auto& c : cases) {
        sql_engine engine;
        try {
            engine.connect(c.host, server().user(), c.password, c.port);
            ADD_FAILURE() << "connected to " << c.host << ":" << c.port;
        } catch (const sql_exception& e) {
            EXPECT_EQ(e.code(), c.code) << e.message();
            EXPECT_EQ(e.level(), 0);
            EXPECT_NE(sql_message_for(e.code()), nullptr);
            EXPECT_EQ(e.message().find(secret), std::string::npos);
        }
        EXPECT_FALSE(engine.connected());
    }
}

TEST(SqlConnect, JournalShowsNoPassword)
{
    const std::string journal = std::string(TABULON_BINARY_DIR) + "/sql_connect_journal.log";
    std::remove(journal.c_str());
    {
        tk_trace_log log(journal, 1);
        sql_engine engine;
        engine.connect(server().host(), server().user(), server().password(), server().port());
        EXPECT_THROW(engine.connect(server().host(), server().user(), "Secret-9x", server().port()),
                     sql_exception);
    }
    std::ifstream in(journal);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("sql_engine::connect(" + server().host() + "," + server().user() + ",***)"),
              std::string::npos);
    EXPECT_EQ(text.str().find(server().password()), std::string::npos);
    EXPECT_EQ(text.str().find("Secret-9x"), std::string::npos);
}

TEST(SqlDatabases, CreateCheckOpenAndDrop)
{
    const std::string name = "tab weird`db";
    server().query("DROP DATABASE IF EXISTS `tab weird``db`");
    connected_engine c;
    sql_engine& engine = c.engine;
    EXPECT_FALSE(engine.is_db_exist(name));
    {
        std::unique_ptr<sql_database> db = engine.create_db(name);
        EXPECT_EQ(db->name(), name);
        EXPECT_EQ(db->open_mode(), udb_mode_created);
        EXPECT_TRUE(db->tables().empty());
    }
    EXPECT_EQ(*server().query("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA "
                              "WHERE SCHEMA_NAME='tab weird`db'")[0][0],
              "utf8mb4");
    ASSERT_NO_THROW(sql_send(engine.handle(), "USE mysql"));
    EXPECT_TRUE(engine.is_db_exist(name));
    EXPECT_EQ(engine_scalar(engine, "SELECT DATABASE()"), name);  // selected as a side effect
    EXPECT_EQ(engine.open_db(name, udb_mode_reuse_tables)->open_mode(), udb_mode_reuse_tables);
    engine.db_delete(name);
    EXPECT_FALSE(engine.is_db_exist(name));
    try {
        engine.db_delete(name);
        ADD_FAILURE() << "dropped a missing database";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000 + 1008);
    }
    try {
        engine.open_db(name, udb_mode_new_tables);
        ADD_FAILURE() << "opened a missing database";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000 + 1049);
    }
}

TEST(SqlDatabases, TheServersOwnDatabasesAreNeverOpenedCreatedOrDropped)
{
    connected_engine c;
    sql_engine& engine = c.engine;
    const std::string tables_before =
        *server().query("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='mysql'")[0][0];
    for (const std::string name : {"mysql", "MySQL", "INFORMATION_SCHEMA", "Performance_Schema", "SYS"}) {
        ASSERT_TRUE(sql_is_system_schema(name)) << name;
        const std::string message =
            "'" + name + "' is a system database of the MySQL server and cannot be the destination.\n"
            "Choose another database name.";
        const std::function<void()> calls[] = {
            [&] { engine.db_delete(name); },
            [&] { engine.create_db(name); },
            [&] { engine.open_db(name, udb_mode_reuse_tables); },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << name << " was accepted";
            } catch (const tk_exception& e) {
                EXPECT_EQ(e.message(), message);
                EXPECT_EQ(e.level(), 1);
            }
        }
    }
    EXPECT_EQ(*server().query("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='mysql'")[0][0],
              tables_before);
    // Names that only look alike are ordinary databases.
    for (const char* name : {"mysql2", "my_sql", "sys_", "mysq", "information schema", ""})
        EXPECT_FALSE(sql_is_system_schema(name)) << name;
}

TEST(SqlDatabases, CheckWithoutAConnectionIsAnErrorNotAMissingDatabase)
{
    sql_engine engine;
    EXPECT_THROW(engine.is_db_exist("anything"), sql_exception);
}

TEST(SqlDatabases, StatementsGoWithTheirWholeLength)
{
    connected_engine c;
    static const char raw[] = "SELECT LENGTH('a\0b'), 'x'";  // a NUL inside the statement
    const std::string sql(raw, sizeof raw - 1);
    sql_tmp_recordset result(sql_send_for_rows(c.engine.handle(), sql), c.engine.handle());
    result.reset();
    ASSERT_NE(result.get_item(), nullptr);
    EXPECT_EQ((*result.get_item())[0].to_string(), "3");
    EXPECT_EQ((*result.get_item())[1].to_string(), "x");
}

TEST(SqlConnect, InterruptEndsTheRunningStatement)
{
    connected_engine c;
    const std::string id = engine_scalar(c.engine, "SELECT CONNECTION_ID()");
    std::string outcome;
    std::thread worker([&] {
        try {
            outcome = engine_scalar(c.engine, "SELECT SLEEP(600)");
        } catch (const sql_exception& e) {
            outcome = "error " + std::to_string(e.code() - 0x400000);
        }
    });
    // Wait until the server runs the statement, then interrupt it.
    std::string running = "0";
    for (int i = 0; i < 300 && running == "0"; ++i) {
        running = *server().query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + id +
                                  " AND INFO LIKE 'SELECT SLEEP%'")[0][0];
        if (running == "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(running, "1");
    EXPECT_TRUE(c.engine.interrupt());
    worker.join();
    // SLEEP reports an interruption by returning 1.
    EXPECT_TRUE(outcome == "1" || outcome == "error 1317") << outcome;
    EXPECT_EQ(engine_scalar(c.engine, "SELECT 2"), "2");  // the connection goes on
}

// A worker connection (a job of a parallel run) is made as the engine's own,
// its failures are told with its own error, and interrupt() ends its
// statement together with the engine's.
TEST(SqlConnect, WorkerConnectionsAreMadeAsTheEnginesOwnAndInterruptedWithIt)
{
    sql_engine engine;
    engine.set_timeouts(30, 600, 7);
    engine.connect(server().host(), server().user(), server().password(), server().port());
    sql_worker_handle worker = engine.connect_worker();
    const auto scalar_on = [](st_mysql* h, const std::string& sql) {
        sql_tmp_recordset result(sql_send_for_rows(h, sql), h);
        result.reset();
        return (*result.get_item())[0].to_string();
    };
    for (const char* sql : {"SELECT @@SESSION.sql_mode", "SELECT @@character_set_connection",
                            "SELECT @@SESSION.lock_wait_timeout", "SELECT CURRENT_USER()"})
        EXPECT_EQ(scalar_on(worker.get(), sql), engine_scalar(engine, sql)) << sql;
    EXPECT_EQ(scalar_on(worker.get(), "SELECT @@SESSION.lock_wait_timeout"), "7");
    const std::string worker_id = scalar_on(worker.get(), "SELECT CONNECTION_ID()");
    const std::string engine_id = engine_scalar(engine, "SELECT CONNECTION_ID()");
    EXPECT_NE(worker_id, engine_id);

    try {
        sql_send(worker.get(), "SELECT * FROM no_such_table_here");
        ADD_FAILURE() << "refused statement went through";
    } catch (const sql_exception& e) {
        // The worker's error; the engine's connection has none.
        EXPECT_EQ(e.message(), "No database selected");
        EXPECT_EQ(e.code(), 0x400000 + 1046);
    }

    std::string outcomes[2];
    const auto sleep_on = [&](int i, st_mysql* h) {
        try {
            outcomes[i] = scalar_on(h, "SELECT SLEEP(600)");
        } catch (const sql_exception& e) {
            outcomes[i] = "error " + std::to_string(e.code() - 0x400000);
        }
    };
    std::thread on_engine(sleep_on, 0, engine.handle()), on_worker(sleep_on, 1, worker.get());
    std::string running = "0";
    for (int i = 0; i < 300 && running != "2"; ++i) {
        running = *server().query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID IN (" + engine_id +
                                  ", " + worker_id + ") AND INFO LIKE 'SELECT SLEEP%'")[0][0];
        if (running != "2") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(running, "2");
    EXPECT_TRUE(engine.interrupt());
    on_engine.join();
    on_worker.join();
    for (const std::string& outcome : outcomes) EXPECT_TRUE(outcome == "1" || outcome == "error 1317") << outcome;
}

namespace {

// Stops the server process while it lives; it goes on afterwards.
struct stopped_server {
    const tabulon_test::mariadb_server& server;
    explicit stopped_server(const tabulon_test::mariadb_server& s) : server(s) { server.pause(); }
    ~stopped_server() { server.resume(); }
};

long long ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(SqlConnect, AServerThatStopsAnsweringEndsTheWaitWithATimeoutMessage)
{
    sql_engine engine;
    engine.set_timeouts(1, 1, 7);
    engine.connect(server().host(), server().user(), server().password(), server().port());
    // DDL waits on another session's lock no longer than this.
    EXPECT_EQ(engine_scalar(engine, "SELECT @@SESSION.lock_wait_timeout"), "7");
    struct wait_case {
        const char* what;
        std::function<void()> call;
        std::string message_start;
    };
    const wait_case cases[] = {
        {"statement", [&] { sql_send(engine.handle(), "SELECT 1"); },
         "The MySQL server " + server().host() + ":" + std::to_string(server().port()) +
             " did not answer within 1 second (Lost connection"},
        {"login", [&] { engine.connect(server().host(), server().user(), server().password(), server().port()); },
         "The MySQL server " + server().host() + ":" + std::to_string(server().port()) +
             " did not answer the login within 1 second ("},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        {
            stopped_server stopped(server());
            try {
                c.call();
                ADD_FAILURE() << c.what << ": a stopped server answered";
            } catch (const sql_exception& e) {
                EXPECT_EQ(e.level(), 1) << c.what;
                EXPECT_EQ(e.message().rfind(c.message_start, 0), 0u) << e.message();
                EXPECT_EQ(sql_message_for(e.code()), nullptr) << c.what;  // shown as it is
            }
        }
        const long long waited = ms_since(start);
        EXPECT_GE(waited, 900) << c.what;
        EXPECT_LT(waited, 3000) << c.what;
    }
    EXPECT_EQ(server().query("SELECT 1")[0][0], "1");  // the server goes on
}
