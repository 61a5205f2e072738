// TABRUN end to end into a MySQL server: Northwind served by the SQL Server
// test server through the real FreeTDS driver, converted directly into the
// private MariaDB and compared with the same conversion written as a dump;
// the existing-database modes through --mode=; and the MySQL connection
// errors with their messages and exit statuses.
#include <sys/statvfs.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <regex>

#include "agent/agent_msgs.h"
#include "TK/tk_status.h"
#include "agent/agent_test_util.h"
#include "support/db_compare.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"
#include "support/loopback.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;

tabulon_test::mariadb_server& mysql()
{
    return tabulon_test::mariadb_server::shared();
}

tabulon_test::tds_server& northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()});
    return server;
}

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-direct";
    std::filesystem::create_directories(dir);
    return dir;
}

// Northwind answering every request after 150 ms: runs long enough for a
// test to act while they run.
tabulon_test::tds_server& slow_northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                           {"--delay-ms", "150"});
    return server;
}

std::vector<std::string> source_args(const tabulon_test::tds_server& s = northwind())
{
    return {"--src=Northwind", "--mssqlh=" + s.host() + "," + std::to_string(s.port()),
            "--mssqlu=" + s.user(), "--mssqlp=" + s.password()};
}

// Arguments of a direct run into `dest` on a private MariaDB (the shared one
// unless given); an extra option takes the place of the usual one of the
// same name (an option may be given once).
std::vector<std::string> direct_args(const std::string& dest, std::vector<std::string> extra = {},
                                     const tabulon_test::mariadb_server& server = mysql(),
                                     const tabulon_test::tds_server& source = northwind())
{
    auto args = source_args(source);
    args.push_back("--dest=" + dest);
    args.push_back("--mysqlh=" + server.host());
    args.push_back("--port=" + std::to_string(server.port()));
    args.push_back("--mysqlu=" + server.user());
    args.push_back("--mysqlp=" + server.password());
    auto name_of = [](const std::string& arg) { return arg.substr(0, arg.find('=')); };
    for (const std::string& e : extra)
        std::erase_if(args, [&](const std::string& a) { return name_of(a) == name_of(e); });
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

tabulon_test::child_result tabrun(const std::vector<std::string>& args)
{
    return run_tabrun(args, work_dir() + "/hkcu.reg");
}

rows query(const std::string& sql, const std::string& db = {})
{
    return mysql().query(sql, db);
}

std::string scalar(const std::string& sql, const std::string& db = {})
{
    const rows r = query(sql, db);
    return r.empty() || r[0].empty() || !r[0][0] ? std::string("<none>") : *r[0][0];
}

rows contents(const std::string& db) { return tabulon_test::db_contents(mysql(), db); }

rows structure(const std::string& db) { return tabulon_test::db_structure(mysql(), db); }

unsigned closed_port() { return tabulon_test::closed_loopback_port(); }

// The converted Northwind, once per test program.
const std::string& converted()
{
    static const std::string out = [] {
        query("DROP DATABASE IF EXISTS nw");
        const auto r = tabrun(direct_args("nw"));
        EXPECT_EQ(r.status, agent_exit_ok) << r.out << r.err;
        return r.out;
    }();
    return out;
}

}  // namespace

TEST(tabrun_direct, northwind_equals_its_dump_and_keeps_keys_and_indexes)
{
    const std::string& out = converted();
    EXPECT_EQ(out.rfind("Converting database Northwind (", 0), 0u) << out;
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    // A clean conversion loses nothing and renames nothing; its one note is
    // a procedure's parameter default MySQL cannot hold.
    EXPECT_EQ(out.find("Warning:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Note:"), out.find("Note: Procedure 'SalesByCategory': the default of @OrdYear")) << out;
    EXPECT_EQ(out.find("Note:", out.find("Note:") + 1), std::string::npos) << out;
    const std::regex line("Converting table (.+) \\((\\d+) records\\)");
    int tables = 0;
    long long rows_held = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it, ++tables) {
        const std::string held = scalar("SELECT COUNT(*) FROM `" + (*it)[1].str() + "`", "nw");
        EXPECT_EQ(held, (*it)[2].str()) << (*it)[1];
        rows_held += std::stoll(held);
    }
    EXPECT_GE(tables, 10);
    // The closing line tells what the server holds: the tables, their rows
    // and the foreign keys, and the run's time.
    const std::string keys = scalar(
        "SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='nw'");
    EXPECT_EQ(keys, "13");
    EXPECT_TRUE(std::regex_search(out, std::regex("\nConversion complete: " + std::to_string(tables) + " tables, " +
                                                  tk_group_digits(rows_held) + " rows, " + keys +
                                                  " foreign keys in [0-9]+\\.[0-9] s\n$")))
        << out;

    // The same conversion as a dump file, loaded with the real client.
    const std::string dump = work_dir() + "/nw.sql";
    auto args = source_args();
    args.insert(args.end(), {"--dest=" + dump, "--dump", "--dump_syntax=modern"});
    const auto d = tabrun(args);
    ASSERT_EQ(d.status, agent_exit_ok) << d.out << d.err;
    EXPECT_EQ(d.out.find("Warning:"), std::string::npos) << d.out;
    mysql().admin_exec("DROP DATABASE IF EXISTS nw_dump; CREATE DATABASE nw_dump;");
    const auto load = mysql().run_client_file(dump, "nw_dump");
    ASSERT_EQ(load.status, 0) << load.err;

    // CK_Birthdate (BirthDate < getdate()) reads the clock, which no CHECK
    // may: its triggers refuse a future birth date by INSERT and by UPDATE,
    // and take a past one and an unknown one (NULL), as the CHECK does.
    for (const char* db : {"nw", "nw_dump"}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(query("SELECT TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING FROM information_schema.TRIGGERS "
                        "WHERE TRIGGER_SCHEMA='" + std::string(db) + "' AND EVENT_OBJECT_TABLE='Employees' "
                        "ORDER BY TRIGGER_NAME"),
                  (rows{{"CK_Birthdate_insert", "INSERT", "BEFORE"}, {"CK_Birthdate_update", "UPDATE", "BEFORE"}}));
        const auto future = mysql().run_client_sql(
            "INSERT INTO Employees (LastName, FirstName, BirthDate) VALUES ('Later', 'Lou', NOW() + INTERVAL 1 DAY)", db);
        EXPECT_NE(future.status, 0);
        EXPECT_NE(future.err.find("ERROR 1644 (45000)"), std::string::npos) << future.err;
        EXPECT_NE(future.err.find("CK_Birthdate"), std::string::npos) << future.err;
        const auto past = mysql().run_client_sql(
            "INSERT INTO Employees (LastName, FirstName, BirthDate) VALUES ('Earlier', 'Eve', '1970-05-04');"
            "INSERT INTO Employees (LastName, FirstName, BirthDate) VALUES ('Unknown', 'Uma', NULL)", db);
        EXPECT_EQ(past.status, 0) << past.err;
        const auto moved = mysql().run_client_sql(
            "UPDATE Employees SET BirthDate = NOW() + INTERVAL 1 YEAR WHERE LastName = 'Earlier'", db);
        EXPECT_NE(moved.status, 0);
        EXPECT_NE(moved.err.find("CK_Birthdate"), std::string::npos) << moved.err;
        EXPECT_EQ(scalar("SELECT BirthDate FROM Employees WHERE LastName = 'Earlier'", db), "1970-05-04 00:00:00.000");
        const auto earlier = mysql().run_client_sql(
            "UPDATE Employees SET BirthDate = '1969-01-01' WHERE LastName = 'Earlier'", db);
        EXPECT_EQ(earlier.status, 0) << earlier.err;
        query("DELETE FROM Employees WHERE LastName IN ('Earlier', 'Unknown')", db);
    }

    const rows direct_rows = contents("nw");
    EXPECT_GT(direct_rows.size(), 3000u);
    EXPECT_EQ(direct_rows, contents("nw_dump"));
    const rows direct_structure = structure("nw");
    EXPECT_GT(direct_structure.size(), 100u);
    EXPECT_EQ(direct_structure, structure("nw_dump"));
    EXPECT_EQ(query("SELECT CompanyName, City FROM Customers WHERE CustomerID='ALFKI'", "nw"),
              (rows{{"Alfreds Futterkiste", "Berlin"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `Order Details`", "nw"), "2155");
    EXPECT_NE(scalar("SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                     "CONSTRAINT_SCHEMA='nw'"),
              "0");
    EXPECT_NE(scalar("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA='nw' "
                     "AND INDEX_NAME<>'PRIMARY'"),
              "0");
}

namespace {
// The server's general log, in its table, while it lives; the server's
// log settings as they were afterwards.
class general_log {
public:
    general_log() : m_output(scalar("SELECT @@GLOBAL.log_output")), m_on(scalar("SELECT @@GLOBAL.general_log"))
    {
        mysql().admin_exec("SET GLOBAL general_log = 0; SET GLOBAL log_output = 'TABLE';"
                           "TRUNCATE TABLE mysql.general_log; SET GLOBAL general_log = 1;");
    }
    ~general_log()
    {
        mysql().admin_exec("SET GLOBAL general_log = 0; SET GLOBAL log_output = '" + m_output +
                           "'; SET GLOBAL general_log = " + m_on + ";");
    }
    general_log(const general_log&) = delete;
    general_log& operator=(const general_log&) = delete;

private:
    std::string m_output, m_on;
};
}  // namespace

// What a direct run of Northwind (13 tables, 13 foreign keys on 7 tables,
// all tables under one LOAD DATA batch) needs from the server: per table
// CREATE TABLE, its read-back (an empty page for the columns, SHOW COLUMNS,
// SHOW INDEX) and START TRANSACTION, LOAD DATA, COMMIT; per table with keys
// one SHOW INDEX and one ALTER TABLE; once the session set-up, the lock, the
// database and the keys step's switches. The objects (views, procedures,
// triggers) are left out of the count. 8 a table and 20 for the run leave
// room for a statement or two more, and none for what a run sent before:
// a second read-back of every child table for each of its keys, a
// transactions probe and @@local_infile per table, foreign-key checks
// switched off and on around every CREATE TABLE.
TEST(tabrun_direct, a_northwind_run_sends_a_bounded_number_of_statements_per_table)
{
    query("DROP DATABASE IF EXISTS nw_count");
    {
        const general_log log;
        const auto r = tabrun(direct_args("nw_count"));
        ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    }
    const rows sent = query("SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log "
                            "WHERE command_type = 'Query' AND user_host LIKE '" + mysql().user() + "[%' "
                            "ORDER BY event_time");
    const std::regex object("^(CREATE|DROP) (VIEW|PROCEDURE|FUNCTION|TRIGGER)\\b");
    std::map<std::string, int> kinds;  // by the statement's first words, for the message
    std::size_t counted = 0;
    for (const auto& row : sent) {
        ASSERT_TRUE(row[0].has_value());
        if (std::regex_search(*row[0], object)) continue;
        ++counted;
        ++kinds[row[0]->substr(0, 24)];
    }
    const std::size_t tables = std::stoul(scalar(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'nw_count' AND TABLE_TYPE = 'BASE TABLE'"));
    ASSERT_EQ(tables, 13u);
    std::string listing;
    for (const auto& [kind, n] : kinds) listing += std::to_string(n) + "  " + kind + "\n";
    EXPECT_LE(counted, 8 * tables + 20) << listing;
    // Asked once a run, not once a table.
    EXPECT_EQ(kinds["SELECT @@local_infile"], 1) << listing;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = "
                     "'nw_count'"),
              "13");
}

namespace {
// The console lines of a run, sorted: jobs may write the lines of their
// tables in another order than one job does.
std::vector<std::string> sorted_lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    if (start < out.size()) lines.push_back(out.substr(start));
    std::sort(lines.begin(), lines.end());
    return lines;
}
}  // namespace

TEST(tabrun_direct, two_jobs_make_the_database_one_job_makes)
{
    const std::string& one_job = converted();
    query("DROP DATABASE IF EXISTS nw_jobs");
    const std::string journal = work_dir() + "/jobs-journal.txt";
    const auto r = tabulon_test::run_in_child([&] {
        exec_tabrun(direct_args("nw_jobs", {"--jobs=2"}), work_dir() + "/hkcu.reg",
                    {{"TABULON_TRACE", journal}, {"TABULON_TRACE_LEVEL", "2"}});
    });
    EXPECT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    // Two jobs, each on a connection of its own, took the tables.
    std::ifstream in(journal);
    const std::string trace{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(trace.find("tab_run_jobs(2 workers"), std::string::npos);
    std::size_t workers = 0;
    for (std::size_t at = trace.find("sql_engine::connect_worker"); at != std::string::npos;
         at = trace.find("sql_engine::connect_worker", at + 1))
        ++workers;
    EXPECT_EQ(workers, 2u);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(timeless(r.out)), sorted_lines(timeless(one_job))) << r.out;
    EXPECT_EQ(r.out.rfind("Converting database Northwind (", 0), 0u) << r.out;

    EXPECT_EQ(contents("nw_jobs"), contents("nw"));
    EXPECT_EQ(structure("nw_jobs"), structure("nw"));
    const rows keys = tabulon_test::db_foreign_key_columns(mysql(), "nw_jobs");
    EXPECT_GE(keys.size(), 13u);
    EXPECT_EQ(keys, tabulon_test::db_foreign_key_columns(mysql(), "nw"));

    // Again over the tables the first run made: each job drops and makes its
    // tables again, and the keys are made for them all.
    query("UPDATE Shippers SET CompanyName='Stale' WHERE ShipperID=1", "nw_jobs");
    const auto again = tabrun(direct_args("nw_jobs", {"--jobs=3", "--mode=1"}));
    EXPECT_EQ(again.status, agent_exit_ok) << again.out << again.err;
    EXPECT_EQ(sorted_lines(timeless(again.out)), sorted_lines(timeless(one_job))) << again.out;
    EXPECT_EQ(contents("nw_jobs"), contents("nw"));
    EXPECT_EQ(structure("nw_jobs"), structure("nw"));
    query("DROP DATABASE nw_jobs");
}

// Rows the server refuses while jobs copy tables side by side: merged into
// tables that already hold some of the rows (duplicate keys), one with a
// CHECK constraint that long names fail. Every good
// row arrives and each bad one is reported with its table and record
// number, exactly as one job reports them.
TEST(tabrun_direct, rows_refused_under_two_jobs_are_reported_as_one_job_reports_them)
{
    converted();
    const std::string list = work_dir() + "/refusing.txt";
    std::ofstream(list) << "Customers\nSuppliers\nShippers\n";
    query("DROP DATABASE IF EXISTS nw_refusing");
    const auto first = tabrun(direct_args("nw_refusing", {"--tab_file=" + list}));
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // Left in the tables before each merge: they collide with their source rows.
    const auto keep_only_some_rows = [] {
        query("DELETE FROM Customers WHERE CustomerID NOT IN ('ALFKI', 'BONAP', 'WOLZA')", "nw_refusing");
        query("DELETE FROM Suppliers WHERE SupplierID NOT IN (3, 20)", "nw_refusing");
        query("DELETE FROM Shippers WHERE ShipperID <> 2", "nw_refusing");
    };
    const std::string too_long =
        scalar("SELECT COUNT(*) FROM Customers WHERE CHAR_LENGTH(CompanyName) > 20 AND "
               "CustomerID NOT IN ('ALFKI', 'BONAP', 'WOLZA')",
               "nw");
    ASSERT_GT(std::stoi(too_long), 10);
    const int refused = std::stoi(too_long) + 3 + 2 + 1;

    keep_only_some_rows();
    query("ALTER TABLE Customers ADD CONSTRAINT short_name CHECK (CHAR_LENGTH(CompanyName) <= 20)", "nw_refusing");
    const auto one = tabrun(direct_args("nw_refusing", {"--tab_file=" + list, "--mode=3"}));
    const rows one_contents = contents("nw_refusing");
    keep_only_some_rows();
    const auto two = tabrun(direct_args("nw_refusing", {"--tab_file=" + list, "--mode=3", "--jobs=2"}));

    EXPECT_EQ(one.status, agent_exit_with_losses) << one.out << one.err;
    EXPECT_EQ(two.status, agent_exit_with_losses) << two.out << two.err;
    EXPECT_EQ(sorted_lines(timeless(two.out)), sorted_lines(timeless(one.out))) << two.out;
    const std::string summary = "Conversion incomplete: " + std::to_string(refused) +
                                " rows did not arrive as in the source; the run took T s.\n";
    const std::string two_out = timeless(two.out);
    ASSERT_GE(two_out.size(), summary.size());
    EXPECT_EQ(two_out.substr(two_out.size() - summary.size()), summary) << two.out;
    // Each error is whole and names its table and record, after its table began.
    const std::regex error("Error:\n(Customers|Suppliers|Shippers), record #[0-9]+: [^\n]+\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(two.out.begin(), two.out.end(), error), std::sregex_iterator()),
              refused)
        << two.out;
    for (const char* table : {"Customers", "Suppliers", "Shippers"})
        EXPECT_LT(two.out.find(std::string("Converting table ") + table),
                  two.out.find(std::string("Error:\n") + table + ", record #"))
            << table;
    // The first customer is one of those kept; the second has a long name.
    EXPECT_NE(two.out.find("Error:\nCustomers, record #1: Duplicate field values"), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("Error:\nCustomers, record #2: CONSTRAINT `short_name` failed"),
              std::string::npos)
        << two.out;

    EXPECT_EQ(contents("nw_refusing"), one_contents);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Customers", "nw_refusing"),
              std::to_string(std::stoi(scalar("SELECT COUNT(*) FROM Customers", "nw")) - std::stoi(too_long)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Suppliers", "nw_refusing"), scalar("SELECT COUNT(*) FROM Suppliers", "nw"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Shippers", "nw_refusing"), scalar("SELECT COUNT(*) FROM Shippers", "nw"));
    query("DROP DATABASE nw_refusing");
}

// A value the server takes only changed (money's four decimals into an
// existing column of one) arrives with a console line naming its record.
TEST(tabrun_direct, a_row_the_server_takes_with_a_warning_is_reported_with_its_record_number)
{
    converted();
    const std::string list = work_dir() + "/orders.txt";
    std::ofstream(list) << "Orders\n";
    query("DROP DATABASE IF EXISTS nw_warned");
    const auto first = tabrun(direct_args("nw_warned", {"--tab_file=" + list}));
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    query("DELETE FROM Orders", "nw_warned");
    query("ALTER TABLE Orders MODIFY Freight DECIMAL(10,1)", "nw_warned");

    const auto r = tabrun(direct_args("nw_warned", {"--tab_file=" + list, "--mode=3"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Order 10248 (the first record) paid 32.38.
    EXPECT_NE(r.out.find("Orders, record #1: the server warned: Note 1265: Data truncated for column 'Freight'"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Orders", "nw_warned"), "830");
    EXPECT_EQ(scalar("SELECT Freight FROM Orders WHERE OrderID = 10248", "nw_warned"), "32.4");
}

TEST(tabrun_direct, modes_decide_what_happens_to_an_existing_database)
{
    converted();
    const std::string list = work_dir() + "/shippers.txt";
    std::FILE* f = std::fopen(list.c_str(), "w");
    std::fputs("Shippers\nRegion\n", f);
    std::fclose(f);
    query("DROP DATABASE IF EXISTS nw_modes");
    {
        const auto first = tabrun(direct_args("nw_modes", {"--tab_file=" + list, "--objects=tables"}));
        ASSERT_EQ(first.status, 0) << first.out;
    }
    query("INSERT INTO Shippers (CompanyName) VALUES ('Marker')", "nw_modes");
    query("CREATE TABLE Junk (a INT)", "nw_modes");

    // 2: existing tables are kept, each said where its copy would have been;
    // a missing one is converted, and the summary counts only what this run made.
    query("DROP TABLE Region", "nw_modes");
    auto r = tabrun(direct_args("nw_modes", {"--tab_file=" + list, "--objects=tables", "--mode=2"}));
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string regions = scalar("SELECT COUNT(*) FROM Region", "nw");
    EXPECT_EQ(timeless(r.out), "Converting database Northwind (2 tables)\n"
                               "Keeping existing table Shippers\n"
                               "Converting table Region (" + regions + " records)\n"
                               "Conversion complete: 1 table, " + regions + " rows, 0 foreign keys in T s\n");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Shippers WHERE CompanyName='Marker'", "nw_modes"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Region", "nw_modes"), regions);

    // 3: rows are appended; the ones already there collide and are reported,
    // and the run says at its end that they did not arrive.
    r = tabrun(direct_args("nw_modes", {"--tab_file=" + list, "--objects=tables", "--mode=3"}));
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string summary = "\nConversion incomplete: 7 rows did not arrive as in the source; the run took T s.\n";
    ASSERT_GT(timeless(r.out).size(), summary.size());
    EXPECT_EQ(timeless(r.out).substr(timeless(r.out).size() - summary.size()), summary) << r.out;
    EXPECT_NE(r.out.find("Error:\nShippers, record #1: Duplicate field values"), std::string::npos)
        << r.out;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Shippers WHERE CompanyName='Marker'", "nw_modes"), "1");

    // 1: the listed tables are made again; the others stay.
    r = tabrun(direct_args("nw_modes", {"--tab_file=" + list, "--objects=tables", "--mode=1"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Shippers WHERE CompanyName='Marker'", "nw_modes"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Shippers", "nw_modes"),
              scalar("SELECT COUNT(*) FROM Shippers", "nw"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='nw_modes' "
                     "AND TABLE_NAME='Junk'"),
              "1");

    // 0: the whole database is dropped and made again.
    r = tabrun(direct_args("nw_modes", {"--tab_file=" + list, "--objects=tables", "--mode=0"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='nw_modes' "
                    "ORDER BY 1"),
              (rows{{"Region"}, {"Shippers"}}));
}

TEST(tabrun_direct, mysql_connection_errors_end_with_255_and_their_message)
{
    // Each names the server and its address.
    const std::string cant_connect =
        ": Can't connect to the MySQL server. Check to verify that MySQL server is launched "
        "and the correct host/port values were given.\n";
    const std::string here = "Error:\nMySQL server 127.0.0.1:" + std::to_string(mysql().port());
    const std::string closed = std::to_string(closed_port());
    struct error_case {
        std::vector<std::string> extra;
        std::string out;
        std::string err;
    };
    const error_case cases[] = {
        {{"--mysqlp=Wr0ng-Secret"},
         here + ": Access denied. Verify the user name and password are correct, and you have the "
                "necessary privileges to connect to the target MySQL server.\n", ""},
        {{"--mysqlh=no-such-host.invalid"},
         "Error:\nMySQL server no-such-host.invalid:" + std::to_string(mysql().port()) + cant_connect, ""},
        {{"--port=" + closed}, "Error:\nMySQL server 127.0.0.1:" + closed + cant_connect, ""},
        {{"--port=abc"}, "", "Invalid port number\n"},  // refused with the options
    };
    for (const auto& c : cases) {
        query("DROP DATABASE IF EXISTS nw_refused");
        const auto r = tabrun(direct_args("nw_refused", c.extra));
        EXPECT_EQ(r.status, 255) << c.extra[0];
        EXPECT_EQ(r.out, c.out) << c.extra[0];
        EXPECT_EQ(r.err, c.err) << c.extra[0];
        EXPECT_EQ(r.out.find("Wr0ng-Secret"), std::string::npos);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='nw_refused'"),
                  "0");
    }
}

// The local server is named by its socket, and the client library's own
// message stays whole.
TEST(tabrun_direct, a_local_socket_without_a_server_is_named_in_the_error)
{
    const std::string socket = work_dir() + "/no-server.sock";
    const auto run = start_tabrun(direct_args("nw_socket", {"--mysqlh=", "--no-defaults"}),
                                  work_dir() + "/hkcu.reg", {{"MYSQL_UNIX_PORT", socket}});
    const auto r = run->wait(60);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Error:\nMySQL server localhost (socket " + socket +
                         "): Can't connect to local server through socket '" + socket + "' (2)\n");
}

TEST(tabrun_direct, refused_database_check_creation_or_deletion_ends_with_255)
{
    converted();
    mysql().admin_exec(
        "DROP USER IF EXISTS 'tab_limited'@'127.0.0.1';"
        "CREATE USER 'tab_limited'@'127.0.0.1' IDENTIFIED BY 'Lim1ted-pw';"
        "GRANT SELECT ON nw.* TO 'tab_limited'@'127.0.0.1';"
        "GRANT SELECT ON nw_no_create.* TO 'tab_limited'@'127.0.0.1';");
    const std::string denied =
        "Error:\nAccess denied. Ask your system administrator to grant you the necessary "
        "privileges to write into the database.\n";
    struct refused_case {
        const char* what;
        std::string dest;
    };
    const refused_case cases[] = {
        {"check", "nw_elsewhere"},   // no rights on it: the check itself is refused
        {"deletion", "nw"},          // mode 0 drops an existing database
        {"creation", "nw_no_create"},
    };
    for (const auto& c : cases) {
        const auto r = tabrun(direct_args(c.dest, {"--mysqlu=tab_limited", "--mysqlp=Lim1ted-pw"}));
        EXPECT_EQ(r.status, 255) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, denied) << c.what;
    }
    EXPECT_NE(scalar("SELECT COUNT(*) FROM Shippers", "nw"), "0");  // not dropped
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME "
                     "IN ('nw_elsewhere', 'nw_no_create')"),
              "0");
    mysql().admin_exec("DROP USER 'tab_limited'@'127.0.0.1';");
}

TEST(tabrun_direct, the_servers_own_databases_are_refused_before_anything_is_dropped)
{
    const std::string mysql_tables =
        scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='mysql'");
    const std::string accounts = scalar("SELECT COUNT(*) FROM mysql.user");
    struct system_case {
        std::string dest, mode;
    };
    const system_case cases[] = {
        {"mysql", "0"}, {"MySQL", "1"}, {"information_schema", "0"}, {"PERFORMANCE_SCHEMA", "0"}, {"Sys", "3"},
    };
    for (const auto& c : cases) {
        const auto r = tabrun(direct_args(c.dest, {"--mode=" + c.mode}));
        EXPECT_EQ(r.status, 255) << c.dest;
        EXPECT_EQ(r.out, "Error:\n'" + c.dest +
                             "' is a system database of the MySQL server and cannot be the destination. "
                             "Choose another database name.\n")
            << c.dest;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='mysql'"), mysql_tables);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mysql.user"), accounts);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='mysql' AND "
                     "TABLE_NAME IN ('Categories', 'Orders')"),
              "0");
}

TEST(tabrun_direct, a_user_who_cannot_create_tables_gets_status_1_and_one_summary_line)
{
    converted();
    mysql().admin_exec(
        "DROP DATABASE IF EXISTS nw_no_tables; CREATE DATABASE nw_no_tables;"
        "DROP USER IF EXISTS 'tab_nocreate'@'127.0.0.1';"
        "CREATE USER 'tab_nocreate'@'127.0.0.1' IDENTIFIED BY 'NoCre4te-pw';"
        "GRANT SELECT, INSERT, UPDATE, DELETE, DROP ON nw_no_tables.* TO 'tab_nocreate'@'127.0.0.1';");
    const auto r =
        tabrun(direct_args("nw_no_tables", {"--mysqlu=tab_nocreate", "--mysqlp=NoCre4te-pw", "--mode=1", "--objects=tables"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string summary = "Conversion incomplete: 13 tables did not arrive as in the source; the run took T s.\n";
    const std::string out = timeless(r.out);
    ASSERT_GE(out.size(), summary.size()) << r.out;
    EXPECT_EQ(out.substr(out.size() - summary.size()), summary) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 13 * 2 + 1) << r.out;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='nw_no_tables'"), "0");
    mysql().admin_exec("DROP USER 'tab_nocreate'@'127.0.0.1'; DROP DATABASE nw_no_tables;");
}

TEST(tabrun_direct, overwriting_tables_twice_keeps_every_foreign_key_and_takes_fresh_rows)
{
    converted();
    query("DROP DATABASE IF EXISTS nw_twice");
    for (int run = 1; run <= 2; ++run) {
        const auto r = tabrun(direct_args("nw_twice", {"--mode=1"}));
        ASSERT_EQ(r.status, agent_exit_ok) << "run " << run << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("Warning:"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error:"), std::string::npos) << r.out;
        if (run == 1) {
            // Rows the second run must replace, in parents other tables reference.
            query("UPDATE Shippers SET CompanyName='Stale' WHERE ShipperID=1", "nw_twice");
            query("INSERT INTO Region VALUES (99, 'Stale')", "nw_twice");
            query("UPDATE Customers SET City='Stale' WHERE CustomerID='ALFKI'", "nw_twice");
        }
    }
    const auto keys = [](const std::string& db) {
        return query("SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                     "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" + db +
                     "' ORDER BY 1");
    };
    EXPECT_EQ(keys("nw_twice").size(), 13u);
    EXPECT_EQ(keys("nw_twice"), keys("nw"));
    EXPECT_EQ(contents("nw_twice"), contents("nw"));
    query("DROP DATABASE nw_twice");
}

TEST(tabrun_direct, a_destination_server_killed_mid_run_stops_it_at_once_with_255)
{
    converted();
    tabulon_test::mariadb_server doomed;
    const auto run = start_tabrun(direct_args("nw_killed", {}, doomed), work_dir() + "/hkcu.reg");
    ASSERT_TRUE(run->wait_for_output("Converting table Order Details", 60)) << run->out_so_far();
    ASSERT_EQ(::kill(doomed.pid(), SIGKILL), 0);
    const auto r = run->wait(60);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    // One message, the last thing the run says.
    const auto at = r.out.find("Error:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string tail = r.out.substr(at);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 2) << r.out;
    // It names the server that went away, by its address.
    EXPECT_NE(tail.find("The connection to the MySQL server 127.0.0.1:" + std::to_string(doomed.port()) +
                        " was lost ("),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(tabrun_direct, a_second_run_into_the_same_database_is_refused_before_it_drops_anything)
{
    converted();
    const std::string list = work_dir() + "/three.txt";
    std::ofstream(list) << "Shippers\nRegion\nCategories\n";
    query("DROP DATABASE IF EXISTS nw_locked");
    const auto first = start_tabrun(direct_args("nw_locked", {"--tab_file=" + list}, mysql(), slow_northwind()),
                                    work_dir() + "/hkcu.reg");
    ASSERT_TRUE(first->wait_for_output("Converting table Shippers", 60)) << first->out_so_far();
    // Mode 0 would drop the database the first run is filling.
    const auto second = tabrun(direct_args("nw_locked", {"--mode=0"}));
    EXPECT_EQ(second.status, 255) << second.out << second.err;
    EXPECT_EQ(second.out, "Error:\nAnother conversion is writing into the MySQL database 'nw_locked'. "
                          "Try again when it has finished.\n");
    const auto r = first->wait(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='nw_locked' ORDER BY 1"),
              (rows{{"Categories"}, {"Region"}, {"Shippers"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Shippers", "nw_locked"), scalar("SELECT COUNT(*) FROM Shippers", "nw"));
    // Over: the lock went with the first run's connection.
    EXPECT_EQ(tabrun(direct_args("nw_locked", {"--tab_file=" + list})).status, 0);
    query("DROP DATABASE nw_locked");
}

TEST(tabrun_direct, a_stopped_mysql_server_ends_the_run_with_a_timeout_message_within_the_timeout)
{
    converted();
    struct stop_case {
        const char* when;
        std::string option, message_head;
        const char* wait_for;  // stopped once this line is out; nullptr: before the start
    };
    const stop_case cases[] = {
        {"at the login", "--connect_timeout=1",
         "Error:\nThe MySQL server 127\\.0\\.0\\.1:" + std::to_string(mysql().port()) +
             " did not answer the login within 1 second \\(",
         nullptr},
        // A batch in flight has no single record: the table alone is named.
        {"in the middle of a table", "--read_timeout=2", "Error:\nOrder Details(, record #[0-9]+)?: ",
         "Converting table Order Details"},
    };
    for (const auto& c : cases) {
        query("DROP DATABASE IF EXISTS nw_stopped");
        std::optional<std::chrono::steady_clock::time_point> stopped_at;
        const auto stop = [&] {
            stopped_at = std::chrono::steady_clock::now();
            mysql().pause();
        };
        if (!c.wait_for) stop();
        const auto run = start_tabrun(direct_args("nw_stopped", {c.option}), work_dir() + "/hkcu.reg");
        if (c.wait_for) {
            EXPECT_TRUE(run->wait_for_output(c.wait_for, 60)) << run->out_so_far();
            stop();
        }
        const auto r = run->wait(30);
        const auto waited = std::chrono::steady_clock::now() - *stopped_at;
        mysql().resume();
        EXPECT_EQ(r.status, 255) << c.when << "\n" << r.out << r.err;
        const auto at = r.out.find("Error:\n");
        ASSERT_NE(at, std::string::npos) << c.when << "\n" << r.out;
        EXPECT_TRUE(std::regex_search(r.out.substr(at), std::regex("^" + c.message_head))) << r.out;
        EXPECT_NE(r.out.find("The MySQL server 127.0.0.1:" + std::to_string(mysql().port()) + " did not answer"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 27), "). The conversion stopped.\n") << r.out;
        EXPECT_LT(waited, std::chrono::seconds(6)) << c.when;
    }
    EXPECT_EQ(scalar("SELECT 1"), "1");  // the server goes on
}

// With the server's disk full every remaining row was retried and reported
// one by one: millions of lines over minutes. Now the table stops at the
// first "table is full" with one message counting the rows not sent.
TEST(tabrun_direct, a_full_destination_disk_stops_the_table_with_one_message)
{
    tabulon_test::mariadb_server::options opts;
    opts.data_folder_mib = 96;  // a tmpfs data folder of its own
    tabulon_test::mariadb_server small(opts);
    const std::string data = small.folder() + "/data";
    // Leave about 2 MiB: far less than the table's rows need.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(data.c_str(), &fs), 0);
    const unsigned long long free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(free_bytes, 4ull << 20);
    {
        std::ofstream filler(data + "/filler", std::ios::binary);
        const std::string mib(1 << 20, 'f');
        for (unsigned long long left = free_bytes - (2ull << 20); left >= mib.size(); left -= mib.size())
            filler << mib;
    }
    constexpr long long total = 200000;
    tabulon_test::tds_server source({}, {"--synthetic", "Full.Big:" + std::to_string(total)});
    auto args = direct_args("full_disk", {"--src=Full"}, small, source);
    const auto r = tabrun(args);
    const auto lines = std::count(r.out.begin(), r.out.end(), '\n');
    EXPECT_LT(lines, 100) << r.out.substr(0, 4000);
    if (r.status == 255) {
        // InnoDB may end the server itself when its disk is full: the run
        // then stops at once on the lost connection, with one message.
        EXPECT_NE(r.out.find("The connection to the MySQL server 127.0.0.1:" + std::to_string(small.port()) +
                             " was lost"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(lines, 4) << r.out;
        return;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("The copy of Big stopped here: its remaining "), std::string::npos) << r.out;
    const long long arrived = std::stoll(*small.query("SELECT COUNT(*) FROM Big", "full_disk").at(0).at(0));
    EXPECT_LT(arrived, total);
    // The summary counts every row that did not arrive.
    EXPECT_NE(r.out.find("Conversion incomplete: " + std::to_string(total - arrived) +
                         " rows did not arrive as in the source; the run took "),
              std::string::npos)
        << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
}

namespace {
// A CA, a server certificate it signed for 127.0.0.1, and a CA that signed
// nothing here, made with openssl in `dir`.
void make_certificates(const std::string& dir)
{
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out",
         dir + "/ca.pem", "-days", "2", "-subj", "/CN=Tabulon test CA"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/server.key", "-out",
         dir + "/server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
         "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile", dir + "/ext.cnf"},
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/other.key", "-out",
         dir + "/other.pem", "-days", "2", "-subj", "/CN=Another CA"},
    };
    for (const auto& step : steps) {
        const auto r = tabulon_test::run_program(step);
        ASSERT_EQ(r.status, 0) << step[1] << ": " << r.err;
    }
}
}  // namespace

// Encrypted connections with the server's certificate verified: a run over
// TLS to a server with a certificate of the test's own CA; the same server
// with another CA given is refused, and so is a server without TLS when
// encryption is required.
TEST(tabrun_direct, tls_with_a_verified_certificate_and_refusals)
{
    const std::string dir = work_dir() + "/tls";
    make_certificates(dir);
    if (::testing::Test::HasFatalFailure()) return;
    tabulon_test::mariadb_server::options opts;
    opts.ssl_cert = dir + "/server.pem";
    opts.ssl_key = dir + "/server.key";
    opts.ssl_ca = dir + "/ca.pem";
    tabulon_test::mariadb_server tls(opts);
    const auto accepted = [&] {
        return std::stoll(*tls.query("SHOW GLOBAL STATUS LIKE 'Ssl_accepts'").at(0).at(1));
    };
    const std::string list = work_dir() + "/tls-tables.txt";
    std::ofstream(list) << "Shippers\n";
    const long long before = accepted();
    const auto r = tabrun(direct_args(
        "nw_tls", {"--ssl-mode=VERIFY_IDENTITY", "--ssl-ca=" + dir + "/ca.pem", "--tab_file=" + list}, tls));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const long long after = accepted();
    EXPECT_GT(after, before) << "the run did not use TLS";
    EXPECT_EQ(*tls.query("SELECT COUNT(*) FROM Shippers", "nw_tls").at(0).at(0), "3");

    // A CA that did not sign the server's certificate: refused before anything is done.
    const auto wrong_ca =
        tabrun(direct_args("nw_tls_other", {"--ssl-ca=" + dir + "/other.pem", "--tab_file=" + list}, tls));
    EXPECT_EQ(wrong_ca.status, 255) << wrong_ca.out << wrong_ca.err;
    EXPECT_EQ(wrong_ca.out.rfind("Error:\n", 0), 0u) << wrong_ca.out;
    EXPECT_TRUE(tls.query("SHOW DATABASES LIKE 'nw_tls_other'").empty());

    // DISABLED is honoured: the same server, no TLS session.
    const long long before_plain = accepted();
    const auto plain = tabrun(direct_args("nw_plain", {"--ssl-mode=DISABLED", "--tab_file=" + list}, tls));
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(accepted(), before_plain);
}

// A table the server says is full (ER_RECORD_FILE_FULL): here a MyISAM
// table made for at most a few rows (a 64 KiB data file) that a merge fills. The copy stops at the first
// such row with one message, the rows not sent are counted, the run goes
// on and ends with status 1.
TEST(tabrun_direct, a_full_table_stops_its_copy_with_one_message_and_counts_the_rest)
{
    constexpr long long total = 20000;
    tabulon_test::tds_server source({}, {"--synthetic", "FullT.Big:" + std::to_string(total)});
    // The table as the run would create it, made small.
    mysql().admin_exec("DROP DATABASE IF EXISTS full_table");
    ASSERT_EQ(tabrun(direct_args("full_table", {"--src=FullT", "--tab_def"}, mysql(), source)).status, 0);
    mysql().admin_exec("ALTER TABLE full_table.Big ENGINE=MyISAM MAX_ROWS=10 AVG_ROW_LENGTH=10");
    const auto r = tabrun(direct_args("full_table", {"--src=FullT", "--mode=3"}, mysql(), source));
    EXPECT_EQ(r.status, 1) << r.out.substr(0, 4000);
    EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out.substr(0, 4000);
    const long long arrived = std::stoll(*mysql().query("SELECT COUNT(*) FROM Big", "full_table").at(0).at(0));
    EXPECT_GT(arrived, 0);
    EXPECT_LT(arrived, total);
    EXPECT_NE(r.out.find("The copy of Big stopped here: its remaining " + tk_group_digits(total - arrived - 1) +
                         " rows were not sent."),
              std::string::npos)
        << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("Conversion incomplete: " + std::to_string(total - arrived) +
                         " rows did not arrive as in the source; the run took "),
              std::string::npos)
        << r.out.substr(0, 4000);
}
