// TABRUN end to end into a dump file: Northwind served by the SQL Server
// test server through the real FreeTDS driver, the dump loaded into the
// private MariaDB with the real client and compared value by value with what
// the sample script inserted (read by a test-only reader of the script); the
// table list, definitions-only and skip-indexes runs; and the console output
// and exit statuses of runs whose source cannot be reached, opened or read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "TK/tk_status.h"
#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/db_compare.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"
#include "support/tsql_script.h"
#include "support/loopback.h"

namespace {

using tabulon_test::db_row;
using rows = std::vector<db_row>;

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-dump";
    std::filesystem::create_directories(dir);
    return dir;
}

tabulon_test::tds_server& northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()});
    return server;
}

const tabulon_test::script_database& script()
{
    static const auto db = tabulon_test::read_tsql_script(tabulon_test::tds_server::northwind_script());
    return db;
}

tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }

std::vector<std::string> source_args(const tabulon_test::tds_server& s, const std::string& dest,
                                     std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"--src=Northwind",
                                  "--dest=" + dest,
                                  "--dump",
                                  "--dump_syntax=modern",
                                  // For the server the dumps are loaded into
                                  // (the default target's notes: tabrun_rules).
                                  "--dump_target=mariadb-10.10",
                                  "--mssqlh=" + s.host() + "," + std::to_string(s.port()),
                                  "--mssqlu=" + s.user(),
                                  "--mssqlp=" + s.password()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

tabulon_test::child_result tabrun(const std::vector<std::string>& args)
{
    return run_tabrun(args, work_dir() + "/hkcu.reg");
}

// Loads the dump into a fresh database `db` with the real client.
void load(const std::string& dump, const std::string& db)
{
    mysql().admin_exec("DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + ";");
    const auto r = mysql().run_client_file(dump, db);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The agent's lines for the tables in the order the script creates them.
std::string table_lines(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += "Converting table " + n + " (" + std::to_string(script().table(n).rows.size()) + " records)\n";
    return out;
}

// The one line Northwind's objects add to a run: a procedure's parameter
// default MySQL cannot hold.
const std::string k_routine_note = "Note: Procedure 'SalesByCategory': the default of @OrdYear ('1998') is not kept: "
                                   "a MySQL routine takes every argument\n";

// The rows of the tables in the source script.
long long script_rows(const std::vector<std::string>& names)
{
    long long rows = 0;
    for (const auto& n : names) rows += static_cast<long long>(script().table(n).rows.size());
    return rows;
}

std::vector<std::string> all_table_names()
{
    std::vector<std::string> names;
    for (const auto& t : script().tables) names.push_back(t.name);
    // The source lists its tables by name, as SQL Server's catalogue does
    // (case-insensitive: Employees before EmployeeTerritories).
    std::sort(names.begin(), names.end(), [](std::string a, std::string b) {
        for (auto* s : {&a, &b})
            for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return a < b;
    });
    return names;
}

std::set<std::string> mariadb_tables(const std::string& db)
{
    std::set<std::string> out;
    for (const auto& r : mysql().query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                       "TABLE_TYPE='BASE TABLE' AND TABLE_SCHEMA='" + db + "'"))
        out.insert(*r[0]);
    return out;
}

// Every value of the table in MariaDB equals the script's.
void expect_same_rows(const tabulon_test::script_table& t, const std::string& db)
{
    EXPECT_EQ(tabulon_test::row_difference(t.rows, mysql().query(tabulon_test::mariadb_select(t), db)), "")
        << "table " << t.name;
}

rows foreign_key_columns(const std::string& db) { return tabulon_test::db_foreign_key_columns(mysql(), db); }

rows script_foreign_keys() { return tabulon_test::script_foreign_key_columns(script()); }

// (table, index, position, column) of every index.
std::set<db_row> index_columns(const std::string& db)
{
    std::set<db_row> out;
    for (auto& r : mysql().query("SELECT TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME FROM "
                                 "information_schema.STATISTICS WHERE TABLE_SCHEMA='" + db + "'"))
        out.insert(r);
    return out;
}

// The Northwind conversion, once per test program.
const tabulon_test::child_result& converted()
{
    static const auto r = [] {
        auto out = tabrun(source_args(northwind(), work_dir() + "/northwind.sql"));
        if (out.status == agent_exit_ok) load(work_dir() + "/northwind.sql", "tabrun_nw");
        return out;
    }();
    return r;
}

}  // namespace

TEST(tabrun_dump, the_script_reader_sees_what_the_sample_holds)
{
    // The sample's own description: 13 tables, 3,308 rows, 13 foreign keys,
    // 13 primary keys, 26 indexes, 6 identity columns.
    std::size_t rows_total = 0, primary = 0, indexes = 0, identity = 0;
    for (const auto& t : script().tables) {
        rows_total += t.rows.size();
        for (const auto& ix : t.indexes) (ix.primary ? primary : indexes)++;
        for (const auto& c : t.columns) identity += c.identity;
    }
    EXPECT_EQ(script().tables.size(), 13u);
    EXPECT_EQ(rows_total, 3308u);
    EXPECT_EQ(script().foreign_keys.size(), 13u);
    EXPECT_EQ(primary, 13u);
    EXPECT_EQ(indexes, 26u);
    EXPECT_EQ(identity, 6u);
    EXPECT_EQ(script().table("Orders").rows.front()[7], "32.3800");
    EXPECT_EQ(script().table("Orders").rows.front()[3], "1996-07-04 00:00:00");
    EXPECT_EQ(script().table("Region").rows.front()[1], "Eastern" + std::string(43, ' '));
}

TEST(tabrun_dump, the_script_reader_reads_literals_as_sql_server_stores_them)
{
    const std::string path = work_dir() + "/reader.sql";
    std::ofstream(path) << "SET DATEFORMAT dmy\nGO\n"
                           "CREATE TABLE [dbo].[T] (\"id\" \"int\" IDENTITY (1, 1) NOT NULL ,\n"
                           "  [c] nchar (6) NULL, m money NULL, d datetime NULL, b varbinary(8) NULL,\n"
                           "  r real NULL, f bit NOT NULL, n decimal(6,2) NULL, -- a comment, (\n"
                           "  CONSTRAINT PK_T PRIMARY KEY CLUSTERED (id))\nGO\n"
                           "INSERT T VALUES(1, N'It''s', -1.5, '31/12/1999 23:59:59', 0xab01, .25, 1, 3)\n"
                           "insert into \"T\" (f, id) values (0, 2), (1, 3)\n";
    const auto db = tabulon_test::read_tsql_script(path);
    const auto& t = db.table("t");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0], (db_row{"1", "It's  ", "-1.5000", "1999-12-31 23:59:59", "AB01", "0.250000", "1", "3.00"}));
    EXPECT_EQ(t.rows[2], (db_row{"3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1",
                                 std::nullopt}));
    EXPECT_TRUE(t.columns[0].identity);
    ASSERT_EQ(t.indexes.size(), 1u);
    EXPECT_TRUE(t.indexes[0].primary);
    std::ofstream(path) << "CREATE TABLE T (a int)\nINSERT T VALUES (1, 2)\n";
    EXPECT_THROW(tabulon_test::read_tsql_script(path), std::runtime_error);
}

TEST(tabrun_dump, northwind_reaches_mariadb_with_every_value_key_and_index)
{
    const auto& r = converted();
    ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    // The closing line counts what arrived: every row of the source script.
    EXPECT_EQ(timeless(r.out), "Converting database Northwind (13 tables)\n" + table_lines(all_table_names()) +
                                   k_routine_note + "Conversion complete: 13 tables, " +
                                   tk_group_digits(script_rows(all_table_names())) +
                                   " rows, 13 foreign keys in T s\n");
    EXPECT_EQ(r.err, "");

    // Every value, identity column, foreign key, primary key and index.
    EXPECT_EQ(tabulon_test::script_difference(script(), mysql(), "tabrun_nw"), "");
}

TEST(tabrun_dump, a_table_list_with_an_unknown_name_converts_the_others)
{
    const std::string list = work_dir() + "/tables.txt";
    // Shippers twice (the second time in other letter case, with blanks and a
    // CR LF line end): converted once.
    std::ofstream(list) << "Orders\n\nNoSuchTable\nShippers\n  SHIPPERS \r\n";
    const std::string dump = work_dir() + "/listed.sql";
    // The tables only: the views would name the tables not listed.
    const auto r = tabrun(source_args(northwind(), dump, {"--tab_file=" + list, "--objects=tables"}));
    // The table asked for that cannot arrive makes the run incomplete.
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(timeless(r.out), "Table SHIPPERS is listed more than once; it is converted once\n"
                               "Converting database Northwind (3 tables)\n" +
                                   table_lines({"Orders"}) + "Table NoSuchTable not exists\n" +
                                   table_lines({"Shippers"}) +
                                   "Conversion incomplete: 1 table did not arrive as in the source; the run "
                                   "took T s.\n");

    // The dump loads: it holds the two tables, their rows and the key between
    // them, and no key to a table it does not hold.
    load(dump, "tabrun_listed");
    EXPECT_EQ(mariadb_tables("tabrun_listed"), (std::set<std::string>{"Orders", "Shippers"}));
    expect_same_rows(script().table("Orders"), "tabrun_listed");
    expect_same_rows(script().table("Shippers"), "tabrun_listed");
    EXPECT_EQ(foreign_key_columns("tabrun_listed"),
              (rows{{"FK_Orders_Shippers", "Orders", "ShipVia", "Shippers", "ShipperID"}}));
}

TEST(tabrun_dump, definitions_only_creates_every_table_empty_with_its_keys)
{
    const std::string dump = work_dir() + "/definitions.sql";
    const auto r = tabrun(source_args(northwind(), dump, {"--tab_def"}));
    ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    EXPECT_EQ(timeless(r.out), "Converting database Northwind (13 tables)\n" + table_lines(all_table_names()) +
                                   k_routine_note + "Conversion complete: 13 tables, 0 rows, 13 foreign keys in T s\n");
    load(dump, "tabrun_def");
    EXPECT_EQ(mariadb_tables("tabrun_def").size(), 13u);
    for (const auto& t : script().tables) {
        EXPECT_EQ(mysql().query("SELECT COUNT(*) FROM `" + t.name + "`", "tabrun_def")[0][0], "0") << t.name;
        EXPECT_EQ(mysql().query("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='tabrun_def' "
                                "AND TABLE_NAME='" + t.name + "'")[0][0],
                  std::to_string(t.columns.size()))
            << t.name;
    }
    EXPECT_EQ(foreign_key_columns("tabrun_def"), script_foreign_keys());
}

TEST(tabrun_dump, skip_indexes_copies_every_row_without_keys_or_indexes)
{
    const std::string dump = work_dir() + "/no-indexes.sql";
    const auto r = tabrun(source_args(northwind(), dump, {"--skip_idx"}));
    ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    EXPECT_EQ(r.out.find("Warning:"), std::string::npos) << r.out;
    load(dump, "tabrun_noidx");
    for (const auto& t : script().tables) expect_same_rows(t, "tabrun_noidx");
    EXPECT_TRUE(foreign_key_columns("tabrun_noidx").empty());
    // The only indexes left are the ones MySQL needs on AUTO_INCREMENT columns.
    std::set<db_row> identity_indexes;
    for (const auto& t : script().tables)
        for (const auto& c : t.columns)
            if (c.identity) identity_indexes.insert({t.name, c.name, "1", c.name});
    EXPECT_EQ(index_columns("tabrun_noidx"), identity_indexes);
}

namespace {

unsigned closed_port() { return tabulon_test::closed_loopback_port(); }

struct refused_case {
    const char* what;
    std::vector<std::string> args;  // replace the matching arguments of a good run
    std::string out, err;
};

}  // namespace

TEST(tabrun_dump, a_source_that_cannot_be_opened_ends_with_255_and_its_message)
{
    const std::string dump = work_dir() + "/refused.sql";
    const std::string closed = std::to_string(closed_port());
    const refused_case cases[] = {
        // A failed login names the server and its address.
        {"wrong password", {"--mssqlp=wrong-password"},
         "Error:\nSQL Server 127.0.0.1," + std::to_string(northwind().port()) + ": Invalid user name or password.\n",
         ""},
        {"no server on the port",
         {"--mssqlh=127.0.0.1," + closed},
         "Error:\nSQL Server 127.0.0.1," + closed +
             ": Unable to connect: Adaptive Server is unavailable or does not exist\n",
         ""},
        {"unknown database", {"--src=NoSuchDatabase"}, "", "Database 'NoSuchDatabase' does not exist\n"},
        // A password is kept out of messages, not cut out of them afterwards:
        // one that occurs in the message's words leaves them whole.
        {"a password that is part of the message's words",
         {"--mssqlh=127.0.0.1," + closed, "--mssqlp=p"},
         "Error:\nSQL Server 127.0.0.1," + closed +
             ": Unable to connect: Adaptive Server is unavailable or does not exist\n",
         ""},
    };
    for (const auto& c : cases) {
        auto args = source_args(northwind(), dump);
        for (const auto& replacement : c.args)
            for (auto& a : args)
                if (a.substr(0, a.find('=')) == replacement.substr(0, replacement.find('='))) a = replacement;
        const auto r = tabrun(args);
        EXPECT_EQ(r.status, 255) << c.what << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dump)) << c.what;
    }
}

namespace {

// Northwind answering every request after 150 ms: runs long enough for a
// test to act while they run.
tabulon_test::tds_server& slow_northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                           {"--delay-ms", "150"});
    return server;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A dump from an earlier run at `path`: its exact bytes.
std::string previous_dump(const std::string& path)
{
    const std::string text = "# an earlier dump\nCREATE TABLE keep (a INT);\n";
    std::ofstream(path, std::ios::binary) << text;
    return text;
}

// The note's text after the unfinished file's name ("NAME.XXXXXX.incomplete").
std::string removed_note(const std::string& path)
{
    return ".incomplete' was removed; the previous '" + path +
           "' was left as it was.\n";
}

}  // namespace

TEST(tabrun_dump, a_connection_lost_in_the_middle_of_a_table_stops_the_run_and_keeps_the_previous_dump)
{
    // The server drops the connection after 100 rows of a table: Order
    // Details (2155 rows) is the first table that long.
    tabulon_test::tds_server failing({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                     {"--fail-after-rows", "100"});
    const std::string dump = work_dir() + "/dropped.sql";
    const std::string before = previous_dump(dump);
    const auto r = tabrun(source_args(failing, dump));
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    const std::string head = "Converting database Northwind (13 tables)\n" +
                             table_lines({"Categories", "CustomerCustomerDemo", "CustomerDemographics", "Customers",
                                          "Employees", "EmployeeTerritories", "Order Details"});
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    // The message names the server that went away, by its address.
    const std::string lost = "Error:\nOrder Details: The connection to the SQL Server 127.0.0.1," +
                             std::to_string(failing.port()) + " was lost (";
    EXPECT_EQ(r.out.substr(head.size(), lost.size()), lost) << r.out;
    // The error, then the line that says what became of the dump: nothing else.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::count(head.begin(), head.end(), '\n') + 3)
        << "the run went on after the lost connection:\n" << r.out;
    const std::string note = removed_note(dump);
    ASSERT_GT(r.out.size(), note.size());
    EXPECT_EQ(r.out.substr(r.out.size() - note.size()), note) << r.out;
    EXPECT_EQ(slurp(dump), before);
    EXPECT_EQ(dump_companions(dump), std::vector<std::string>{});
}

TEST(tabrun_dump, a_run_stopped_by_sigterm_keeps_the_previous_dump_byte_for_byte)
{
    const std::string dump = work_dir() + "/terminated.sql";
    const std::string before = previous_dump(dump);
    const auto run = start_tabrun(source_args(slow_northwind(), dump), work_dir() + "/hkcu.reg");
    ASSERT_TRUE(run->wait_for_output("Converting table Categories", 60)) << run->out_so_far();
    ASSERT_EQ(dump_companions(dump).size(), 2u);  // the unfinished dump and the lock
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    const auto r = run->wait(30);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_NE(r.err.find("TABRUN was stopped by a signal; the conversion did not finish (SIGTERM)\n"),
              std::string::npos)
        << r.err;
    const std::string note = removed_note(dump);
    ASSERT_GT(r.out.size(), note.size());
    EXPECT_EQ(r.out.substr(r.out.size() - note.size()), note) << r.out;
    EXPECT_EQ(slurp(dump), before);
    EXPECT_EQ(dump_companions(dump), std::vector<std::string>{});
}

// Ctrl+C while the last (and only) table's rows are fetched: the same end
// as SIGTERM, never the finishing steps after the tables.
TEST(tabrun_dump, a_run_interrupted_during_the_last_tables_rows_keeps_the_previous_dump)
{
    const std::string dump = work_dir() + "/interrupted.sql";
    const std::string before = previous_dump(dump);
    const std::string list = work_dir() + "/only.txt";
    std::ofstream(list) << "Order Details\n";
    const auto run = start_tabrun(source_args(slow_northwind(), dump, {"--tab_file=" + list}), work_dir() + "/hkcu.reg");
    ASSERT_TRUE(run->wait_for_output("Converting table Order Details", 60)) << run->out_so_far();
    ASSERT_EQ(::kill(run->pid(), SIGINT), 0);
    const auto r = run->wait(30);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
    const std::string note = removed_note(dump);
    ASSERT_GT(r.out.size(), note.size());
    EXPECT_EQ(r.out.substr(r.out.size() - note.size()), note) << r.out;
    EXPECT_EQ(slurp(dump), before);
    EXPECT_FALSE(std::filesystem::exists(dump + ".incomplete"));
}

TEST(tabrun_dump, a_second_run_on_the_same_dump_file_is_refused)
{
    const std::string list = work_dir() + "/three.txt";
    std::ofstream(list) << "Shippers\nRegion\nCategories\n";
    const std::string dump = work_dir() + "/shared.sql";
    std::filesystem::remove(dump);
    const auto first = start_tabrun(source_args(slow_northwind(), dump, {"--tab_file=" + list}),
                                    work_dir() + "/hkcu.reg");
    ASSERT_TRUE(first->wait_for_output("Converting table Shippers", 60)) << first->out_so_far();
    const auto second = tabrun(source_args(northwind(), dump));
    EXPECT_EQ(second.status, 255) << second.out << second.err;
    EXPECT_EQ(second.out, "Error:\nThe dump file '" + dump +
                              "' is being written by another conversion. Try again when it has finished.\n");
    const auto r = first->wait(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    load(dump, "tabrun_shared");
    EXPECT_EQ(mariadb_tables("tabrun_shared"), (std::set<std::string>{"Categories", "Region", "Shippers"}));
}

// Run 2 given run 1's unfinished file as its destination used to finish,
// rename its dump onto that name, and run 1 then put run 2's dump in place
// of its own. Now run 2 is refused, and the old unfinished name is an
// ordinary destination that run 1 never touches.
TEST(tabrun_dump, no_dump_is_lost_when_a_second_run_is_given_the_first_ones_unfinished_file)
{
    const std::string list = work_dir() + "/race.txt";
    std::ofstream(list) << "Shippers\nRegion\nCategories\n";
    const std::string dump = work_dir() + "/race.sql";
    std::filesystem::remove(dump);
    // An earlier run's dump under the old unfinished name (made below) is
    // no unfinished file of the run to come.
    std::filesystem::remove(dump + ".incomplete");
    const auto first = start_tabrun(source_args(slow_northwind(), dump, {"--tab_file=" + list}),
                                    work_dir() + "/hkcu.reg");
    ASSERT_TRUE(first->wait_for_output("Converting table Shippers", 60)) << first->out_so_far();
    std::string unfinished;
    for (const std::string& p : dump_companions(dump))
        if (p.ends_with(".incomplete")) unfinished = p;
    ASSERT_FALSE(unfinished.empty());
    const auto refused = tabrun(source_args(northwind(), unfinished, {"--tab_file=" + list}));
    EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
    EXPECT_EQ(refused.out, "Error:\n'" + unfinished + "' is a file another conversion is writing; it is left as it is.\n");
    const std::string old_name = dump + ".incomplete";
    std::filesystem::remove(old_name);
    std::ofstream(work_dir() + "/one.txt") << "Region\n";
    const auto beside = tabrun(source_args(northwind(), old_name, {"--tab_file=" + work_dir() + "/one.txt"}));
    EXPECT_EQ(beside.status, 0) << beside.out << beside.err;
    const auto r = first->wait(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    load(dump, "tabrun_race");
    EXPECT_EQ(mariadb_tables("tabrun_race"), (std::set<std::string>{"Categories", "Region", "Shippers"}));
    EXPECT_NE(slurp(old_name).find("CREATE TABLE `Region`"), std::string::npos);
    EXPECT_EQ(dump_companions(dump), std::vector<std::string>{old_name});
}

TEST(tabrun_dump, a_dump_name_of_250_characters_works)
{
    const std::string dump = work_dir() + "/" + std::string(246, 'd') + ".sql";
    std::ofstream(work_dir() + "/one.txt") << "Region\n";
    const auto r = tabrun(source_args(northwind(), dump, {"--tab_file=" + work_dir() + "/one.txt"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(slurp(dump).find("CREATE TABLE `Region`"), std::string::npos);
    EXPECT_EQ(dump_companions(dump), std::vector<std::string>{});
    std::filesystem::remove(dump);
}

TEST(tabrun_dump, a_fifo_destination_is_refused_and_left_as_it_was)
{
    const std::string fifo = work_dir() + "/pipe.sql";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto r = tabrun(source_args(northwind(), fifo));
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Error:\nDestination name specifies a device, pipe or socket, not a regular file.\n");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(dump_companions(fifo), std::vector<std::string>{});
    std::filesystem::remove(fifo);
}

TEST(tabrun_dump, a_source_that_never_answers_ends_with_a_timeout_message_within_the_timeout)
{
    tabulon_test::tds_server silent({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                    {"--delay-ms", "6000"});
    const std::string dump = work_dir() + "/silent.sql";
    const auto start = std::chrono::steady_clock::now();
    const auto r = tabrun(source_args(silent, dump, {"--read_timeout=1"}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    const std::string head =
        "Error:\nThe SQL Server 127.0.0.1," + std::to_string(silent.port()) + " did not answer within 1 second (";
    const std::string tail = "). The conversion stopped.\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    ASSERT_GT(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_LT(waited, std::chrono::seconds(4));
    EXPECT_FALSE(std::filesystem::exists(dump));
}

// The driver waits as long again for a hung server to confirm its cancel:
// a run with --read_timeout=5 took 10.7 s. It ends after the time set.
TEST(tabrun_dump, a_stopped_sql_server_ends_the_run_after_the_read_timeout_not_twice_it)
{
    tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                    {"--delay-ms", "150"});
    const std::string dump = work_dir() + "/stopped-server.sql";
    // The stop may come while a statement waits or while a new session logs
    // in: both waits are set to 5 seconds.
    const auto run = start_tabrun(source_args(server, dump, {"--read_timeout=5", "--connect_timeout=5"}),
                                  work_dir() + "/hkcu.reg");
    ASSERT_TRUE(run->wait_for_output("Converting table Categories", 60)) << run->out_so_far();
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    const auto r = run->wait(30);
    const auto waited = std::chrono::steady_clock::now() - stopped;
    ::kill(server.pid(), SIGCONT);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("The SQL Server 127.0.0.1," + std::to_string(server.port()) + " did not answer "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("within 5 seconds ("), std::string::npos) << r.out;
    EXPECT_LT(waited, std::chrono::milliseconds(6000));
    EXPECT_GE(waited, std::chrono::milliseconds(4000)) << "gave up before the time set";
    EXPECT_FALSE(std::filesystem::exists(dump));
}

// The driver reads the values of the connection string as ISO-8859-1
// whatever ClientCharset says: a password with a non-ASCII character, given
// in UTF-8, was refused ("Login failed") while FreeTDS's own tsql logged in
// with it. The string now reaches the driver in ISO-8859-1; a character
// beyond it is refused with a message that says why.
TEST(tabrun_dump, a_sql_server_password_with_non_ascii_characters_logs_in)
{
    const std::string password = "P\xC3\xA4ssw\xC3\xB6rd-\xC2\xA1\xC3\xA7";  // Pässwörd-¡ç
    tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                    {"--password", password});
    std::ofstream(work_dir() + "/one.txt") << "Region\n";
    const std::string dump = work_dir() + "/non-ascii-password.sql";
    const auto run_with = [&](const std::string& pw) {
        return tabrun({"--src=Northwind", "--mssqlh=" + server.host() + "," + std::to_string(server.port()),
                       "--mssqlu=" + server.user(), "--mssqlp=" + pw, "--dump", "--dest=" + dump,
                       "--tab_file=" + work_dir() + "/one.txt"});
    };
    const auto r = run_with(password);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(slurp(dump).find("CREATE TABLE `Region`"), std::string::npos);
    const auto wrong = run_with("P\xC3\xA4sswort");
    EXPECT_EQ(wrong.status, 255) << wrong.out << wrong.err;
    const auto euro = run_with("P\xE2\x82\xACssword");  // the euro sign is not in ISO-8859-1
    EXPECT_EQ(euro.status, 255) << euro.out << euro.err;
    EXPECT_NE(euro.out.find("outside ISO-8859-1 (Latin-1), which the FreeTDS ODBC driver cannot take"),
              std::string::npos)
        << euro.out;
}

TEST(tabrun_dump, a_dump_folder_that_does_not_exist_ends_with_255)
{
    const auto r = tabrun(source_args(northwind(), work_dir() + "/missing/x.sql"));
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Error:\nDestination path does not exist. Please verify the correct path was given.\n");
}

// Encryption of the SQL Server connection. The project's test server speaks
// no TLS: a required encryption is refused with a message that names the
// server and says why, off and optional log in; a CA file (which reaches
// FreeTDS through a configuration section of the run's own) requires
// encryption, so it is refused the same way.
TEST(tabrun_dump, sql_server_encryption_options_reach_the_driver)
{
    const std::string dump = work_dir() + "/encrypted.sql";
    const std::string list = work_dir() + "/encrypted-tables.txt";
    std::ofstream(list) << "Shippers\n";
    const std::string ca = work_dir() + "/ca.pem";
    std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\nnot used: the server offers no TLS\n-----END CERTIFICATE-----\n";
    const std::string cnf = work_dir() + "/encrypt.cnf";
    std::ofstream(cnf) << "[tabrun]\nmssql-encrypt = required\n";
    const std::string server = "SQL Server 127.0.0.1," + std::to_string(northwind().port());
    const std::string why = " (encryption was required: the server may offer none, or its certificate was not "
                            "accepted)\n";
    struct encrypt_case {
        std::vector<std::string> extra;
        int status;
        std::string out_head, out_tail, err;
    };
    const encrypt_case cases[] = {
        {{"--mssql_encrypt=off"}, 0, "Converting database Northwind (1 tables)\n", "", ""},
        {{"--mssql_encrypt=optional"}, 0, "Converting database Northwind (1 tables)\n", "", ""},
        {{"--mssql_encrypt=REQUIRED"}, 255, "Error:\n" + server + ": ", why, ""},
        {{"--mssql_ca=" + ca}, 255, "Error:\n" + server + ": ", why, ""},
        // The server reached through the section that holds the CA file:
        // optional encryption logs in without TLS.
        {{"--mssql_ca=" + ca, "--mssql_encrypt=optional"}, 0, "Converting database Northwind (1 tables)\n", "", ""},
        {{"--defaults-file=" + cnf}, 255, "Error:\n" + server + ": ", why, ""},
        // The command line comes before the option file.
        {{"--defaults-file=" + cnf, "--mssql_encrypt=off"}, 0, "Converting database Northwind (1 tables)\n", "", ""},
        {{"--mssql_encrypt=strict"}, 255, "", "", "Invalid SQL Server encryption (off, optional or required)\n"},
        {{"--mssql_ca=" + ca, "--mssql_encrypt=off"}, 255, "", "",
         "--mssql_ca= checks the certificate of an encrypted connection: it cannot go with --mssql_encrypt=off\n"},
        {{"--mssql_ca=" + work_dir() + "/no-such-ca.pem"}, 255, "", "",
         "SQL Server CA file " + work_dir() + "/no-such-ca.pem is not a readable file\n"},
    };
    for (const encrypt_case& c : cases) {
        std::vector<std::string> extra = c.extra;
        extra.push_back("--tab_file=" + list);
        const auto r = tabrun(source_args(northwind(), dump, extra));
        SCOPED_TRACE(c.extra.back());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.substr(0, c.out_head.size()), c.out_head) << r.out;
        ASSERT_GE(r.out.size(), c.out_tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail) << r.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(std::filesystem::exists(dump), c.status == 0);
        std::filesystem::remove(dump);
    }
}
