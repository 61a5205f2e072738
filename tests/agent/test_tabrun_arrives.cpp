// TABRUN end to end on hostile sources: every value and every key arrives in
// the private MariaDB, directly and through a dump loaded with the plain
// client, or the console says what was left out. The source is the SQL
// Server test server with tests/fixtures/arrive.sql (and a generated script
// holding large binary values).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using strings = std::vector<std::string>;

tabulon_test::mariadb_server& mysql()
{
    // Every test uses the one server returned by shared(); tests are kept apart by database name,
    // and each test drops the database it writes before using it.
    return tabulon_test::mariadb_server::shared();
}

std::string work_dir()
{
    // Inside the build tree; create_directories does nothing when the folder exists, so this is
    // called on every use.
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-arrives";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string write_file(const std::string& name, const std::string& text)
{
    const std::string path = work_dir() + "/" + name;
    // Binary mode keeps non-ASCII bytes as given, and trunc replaces what an earlier run wrote;
    // the unnamed stream closes at the end of this statement, so the file is complete before the
    // path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

tabulon_test::tds_server& arrive_server()
{
    // A function-local static: the server is built with the fixture script on the first call and
    // shared by every later caller.
    static tabulon_test::tds_server server({TABULON_SOURCE_DIR "/tests/fixtures/arrive.sql"});
    return server;
}

std::vector<std::string> source_args(const tabulon_test::tds_server& s, const std::string& db)
{
    // Host and port travel in one --mssqlh value, joined by a comma.
    return {"--src=" + db, "--mssqlh=" + s.host() + "," + std::to_string(s.port()), "--mssqlu=" + s.user(),
            "--mssqlp=" + s.password()};
}

// A direct run into `dest` on the private MariaDB.
tabulon_test::child_result direct(const tabulon_test::tds_server& s, const std::string& src,
                                  const std::string& dest, strings extra = {})
{
    // The MySQL connection options follow the source options, and extra comes last; every run
    // shares the settings file hkcu.reg in work_dir().
    auto args = source_args(s, src);
    args.insert(args.end(), {"--dest=" + dest, "--mysqlh=" + mysql().host(),
                             "--port=" + std::to_string(mysql().port()), "--mysqlu=" + mysql().user(),
                             "--mysqlp=" + mysql().password()});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tabrun(args, work_dir() + "/hkcu.reg");
}

// A modern dump of `src` into the file `name`.sql, loaded with the plain
// client (no --force) into a fresh database `name`. The load must succeed.
tabulon_test::child_result dump_and_load(const tabulon_test::tds_server& s, const std::string& src,
                                         const std::string& name, int status, strings extra = {},
                                         const strings& client_args = {})
{
    // The dump is written into work_dir() under the database name, so each name has its own file.
    const std::string file = work_dir() + "/" + name + ".sql";
    auto args = source_args(s, src);
    args.insert(args.end(), {"--dest=" + file, "--dump", "--dump_syntax=modern"});
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_tabrun(args, work_dir() + "/hkcu.reg");
    // EXPECT, not ASSERT, so the file is still loaded and checked when the exit status differs.
    EXPECT_EQ(r.status, status) << r.out << r.err;
    // The database is dropped and recreated so the load never meets tables from an earlier load.
    mysql().admin_exec("DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name + "`;");
    // client_args passes extra options to the client, such as a larger packet size for big values.
    const auto load = mysql().run_client_file(file, name, client_args);
    EXPECT_EQ(load.status, 0) << load.err;
    return r;
}

rows query(const std::string& db, const std::string& sql)
{
    return mysql().query(sql, db);
}

std::string scalar(const std::string& db, const std::string& sql)
{
    const rows r = query(db, sql);
    // The first column of the first row; no rows, no columns and SQL NULL all give "<null>", so a
    // missing row and a NULL compare alike.
    return r.empty() || r[0].empty() || !r[0][0] ? std::string("<null>") : *r[0][0];
}

strings tables_of(const std::string& db)
{
    strings names;
    // ORDER BY BINARY sorts by bytes, so upper case sorts before lower case: "Z" comes before
    // "sales_T", as in k_dest_tables.
    for (const auto& r : query(db, "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + db +
                                       "' ORDER BY BINARY TABLE_NAME"))
        names.push_back(*r[0]);
    return names;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The destination tables of the whole Arrive database.
const strings k_dest_tables = {"Child", "D",      "F",       "K",      "M",    "Notes", "Parent",
                               "Seeded", "T",     "Tab_",    "Used",   "Z",    "sales_T", "t00000"};

// One converted database and the standard output of the run that made it, where the rename notes
// and warnings appear.
struct converted_db {
    std::string db;
    std::string console;
};

// The Arrive database converted directly and as a dump loaded with the
// plain client, once per test program.
const std::vector<converted_db>& converted()
{
    // The lambda runs only on the first call of converted(), so both conversions are done once per
    // test program and every later test reads the same two databases.
    static const std::vector<converted_db> dbs = [] {
        std::vector<converted_db> out;
        // Only arr_direct is dropped here; dump_and_load drops and recreates arr_dump itself.
        mysql().admin_exec("DROP DATABASE IF EXISTS arr_direct;");
        // Both runs leave defaults out (reported): the exit status says so.
        const auto d = direct(arrive_server(), "Arrive", "arr_direct");
        // A failed EXPECT inside the lambda is charged to whichever test first called converted().
        EXPECT_EQ(d.status, agent_exit_with_losses) << d.out << d.err;
        out.push_back({"arr_direct", d.out});
        const auto r = dump_and_load(arrive_server(), "Arrive", "arr_dump", agent_exit_with_losses);
        out.push_back({"arr_dump", r.out});
        return out;
    }();
    return dbs;
}

}  // namespace

TEST(tabrun_arrives, names_that_collide_get_tables_of_their_own)
{
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(tables_of(c.db), k_dest_tables);
        // dbo.T keeps its name; sales.T becomes sales_T, and the table t, which would collide with
        // T, becomes t00000 and holds the three rows 7, 8 and 9.
        EXPECT_EQ(query(c.db, "SELECT id, v FROM T ORDER BY id"), (rows{{"1", "dbo-T"}, {"2", "dbo-T"}}));
        EXPECT_EQ(query(c.db, "SELECT id, w FROM sales_T"), (rows{{"1", "sales-T"}}));
        EXPECT_EQ(scalar(c.db, "SELECT GROUP_CONCAT(k ORDER BY k) FROM t00000 WHERE x='dbo-t'"), "7,8,9");
        // Each rename is announced on standard output, in the dump run as well as the direct one.
        for (const char* note : {"Note: Table 't' -> 't00000'\n", "Note: Table 'sales.T' -> 'sales_T'\n",
                                 "Note: Table 'Tab\xF0\x9F\x98\x80' -> 'Tab_'\n",
                                 "Note: Column 'c\xF0\x9F\x98\x80' of table 'Tab_' -> 'c_'\n"})
            EXPECT_TRUE(contains(c.console, note)) << note << c.console;
    }
}

TEST(tabrun_arrives, overwriting_tables_again_keeps_three_tables_with_their_rows)
{
    mysql().admin_exec("DROP DATABASE IF EXISTS arr_mode1;");
    // The second run finds every table in place; the counts stay 2, 1 and 3 and the table list
    // stays the same, so the earlier tables and their rows are replaced, not added to.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto r = direct(arrive_server(), "Arrive", "arr_mode1", {"--mode=1"});
        EXPECT_EQ(r.status, agent_exit_with_losses) << r.out << r.err;  // the defaults of D
        EXPECT_EQ(tables_of("arr_mode1"), k_dest_tables);
        EXPECT_EQ(scalar("arr_mode1", "SELECT COUNT(*) FROM T"), "2");
        EXPECT_EQ(scalar("arr_mode1", "SELECT COUNT(*) FROM sales_T"), "1");
        EXPECT_EQ(scalar("arr_mode1", "SELECT COUNT(*) FROM t00000"), "3");
    }
}

TEST(tabrun_arrives, floats_reals_and_money_are_exact_after_load)
{
    // FreeTDS gives a real as 9 digits and a float as 17: the value the
    // source holds, which the destination must hold too. 16777217 as a real
    // is 16777216.
    struct real_case {
        int id;
        const char* d;
        const char* r;
    };
    const real_case cases[] = {
        {1, "1.7976931348623157e308", "3.4028234663852886e38"},
        {2, "-1.7976931348623157e308", "-3.4028234663852886e38"},
        {3, "0.30000000000000004", "16777216"},
        {4, "12345678", "12345678"},
        {5, "2.2250738585072014e-308", "1.1754943508222875e-38"},
    };
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        for (const auto& x : cases)
            EXPECT_EQ(scalar(c.db, "SELECT d = " + std::string(x.d) + " AND r = " + x.r + " FROM F WHERE id = " +
                                       std::to_string(x.id)),
                      "1")
                << x.id << " " << scalar(c.db, "SELECT CONCAT(d, ' ', r) FROM F WHERE id = " + std::to_string(x.id));
        // The values at both ends of the range must keep all four decimal places.
        EXPECT_EQ(query(c.db, "SELECT m, s FROM M ORDER BY id"),
                  (rows{{"922337203685477.5807", "214748.3647"}, {"-922337203685477.5808", "-214748.3648"}}));
    }
}

TEST(tabrun_arrives, defaults_are_kept_with_their_value_or_reported)
{
    struct default_case {
        const char* column;
        // The expected COLUMN_DEFAULT text includes its quotes, as in "'N'".
        std::optional<std::string> value;  // COLUMN_DEFAULT; nothing: left out and reported
        const char* reason;
    };
    const default_case cases[] = {
        {"yn", "'N'", nullptr},
        {"abc", "'abc'", nullptr},
        {"uni", "'\xC3\xBCn\xC3\xAF'", nullptr},
        {"empty", "''", nullptr},
        {"big", "9000000000", nullptr},
        {"made", std::nullopt, "default (getdate()) of column 'made' left out: an expression"},
        {"r", std::nullopt, "default (rand()) of column 'r' left out: an expression"},
        {"g", std::nullopt, "default (newid()) of column 'g' left out: an expression"},
        {"too_long", std::nullopt, "default ('abcd') of column 'too_long' left out: longer than the column"},
    };
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        for (const auto& x : cases) {
            const rows got = query(c.db, "SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" +
                                             c.db + "' AND TABLE_NAME='D' AND COLUMN_NAME='" + x.column + "'");
            ASSERT_EQ(got.size(), 1u) << x.column;
            if (x.value) {
                EXPECT_EQ(got[0][0], x.value) << x.column;
            } else {
                // A left-out default may read back as SQL NULL or as the word NULL; either counts,
                // provided the console carries the matching warning for table D.
                EXPECT_TRUE(!got[0][0] || *got[0][0] == "NULL") << x.column << ": " << *got[0][0];
                EXPECT_TRUE(contains(c.console, std::string("Warning: Table 'D': ") + x.reason)) << c.console;
            }
        }
    }
}

TEST(tabrun_arrives, every_key_exists_under_its_destination_names)
{
    // Also with a table list spelt in other letter case than the source's:
    // the foreign keys name the tables as they were created.
    const auto list = write_file("mixed.txt", "PARENT\nchild\ntab\xF0\x9F\x98\x80\nk\n");
    mysql().admin_exec("DROP DATABASE IF EXISTS arr_listed;");
    const auto d = direct(arrive_server(), "Arrive", "arr_listed", {"--tab_file=" + list});
    // The list leaves out D, whose defaults are the losses elsewhere, so both runs end with
    // agent_exit_ok.
    EXPECT_EQ(d.status, agent_exit_ok) << d.out << d.err;
    const auto r = dump_and_load(arrive_server(), "Arrive", "arr_listed_dump", agent_exit_ok,
                                 {"--tab_file=" + list});
    struct keys_case {
        std::string db;
        std::string parent, child, emoji, k;
        bool all;  // the whole database: also the keys of T and sales.T
    };
    const keys_case cases[] = {
        {"arr_direct", "Parent", "Child", "Tab_", "K", true},
        {"arr_dump", "Parent", "Child", "Tab_", "K", true},
        {"arr_listed", "PARENT", "child", "tab_", "k", false},
        {"arr_listed_dump", "PARENT", "child", "tab_", "k", false},
    };
    // Makes sure arr_direct and arr_dump exist before their rows are checked.
    converted();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        // The key name is cut to 64 characters; the note checked at the end gives the full source
        // name and its cut form.
        rows keys = {{"FK_Child_Parent_with_a_name_much_longer_than_the_sixty_four_MyS", c.child, c.parent}};
        // The name two owners gave their keys is made unique.
        if (c.all) keys.insert(keys.end(), {{"FK_T_Parent", "T", c.parent}, {"FK_T_Parent00000", "sales_T", c.parent}});
        keys.push_back({"FK_Tab__Parent", c.emoji, c.parent});
        EXPECT_EQ(query(c.db, "SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                              "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" +
                                  c.db + "' ORDER BY BINARY CONSTRAINT_NAME"),
                  keys);
        // The escaped underscores match literally. Two rows means the two keys checked above have
        // one column each; the listed runs copy neither T nor sales.T, so they give 0.
        EXPECT_EQ(scalar(c.db, "SELECT COUNT(*) FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA='" +
                                   c.db + "' AND CONSTRAINT_NAME LIKE 'FK\\_T\\_Parent%'"),
                  c.all ? "2" : "0");
        // Every table has its primary key; K's (250 + 240 characters and a
        // bigint of 8 bytes) fits the key limit.
        for (const std::string& table : tables_of(c.db)) {
            // Notes is the one table allowed to have no primary key.
            if (table == "Notes") continue;  // the source has none
            EXPECT_NE(scalar(c.db, "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA='" + c.db +
                                       "' AND TABLE_NAME='" + table + "' AND INDEX_NAME='PRIMARY'"),
                      "0")
                << table;
        }
        // K's primary key must keep all three columns, in this order.
        EXPECT_EQ(scalar(c.db, "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM "
                               "information_schema.STATISTICS WHERE TABLE_SCHEMA='" +
                                   c.db + "' AND TABLE_NAME='" + c.k + "' AND INDEX_NAME='PRIMARY'"),
                  "a,b,n");
        EXPECT_EQ(query(c.db, "SELECT c_, pid FROM " + c.emoji), (rows{{"5", "2"}}));
    }
    // The direct run reports the shortened key name on standard output.
    EXPECT_TRUE(contains(d.out, "Note: Foreign key 'FK_Child_Parent_with_a_name_much_longer_than_the_sixty_"
                                "four_MySQL_takes' -> 'FK_Child_Parent_with_a_name_much_longer_than_the_sixty_"
                                "four_MyS'\n"))
        << d.out;
    // No warnings in either listed run: with these four tables nothing is left out.
    EXPECT_EQ(d.out.find("Warning:"), std::string::npos) << d.out;
    EXPECT_EQ(r.out.find("Warning:"), std::string::npos) << r.out;
}

TEST(tabrun_arrives, identity_columns_keep_auto_increment_and_their_seed)
{
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        // Identity 0 in the first row: stored as 0, the column stays
        // auto-numbered (NO_AUTO_VALUE_ON_ZERO).
        EXPECT_EQ(query(c.db, "SELECT id, v FROM Z ORDER BY id"), (rows{{"0", "zero"}, {"1", "one"}}));
        EXPECT_EQ(scalar(c.db, "SELECT EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + c.db +
                                   "' AND TABLE_NAME='Z' AND COLUMN_NAME='id'"),
                  "auto_increment");
        // An empty table numbers from its seed; one with rows after its largest value.
        query(c.db, "INSERT INTO Seeded (v) VALUES ('new')");
        query(c.db, "INSERT INTO Used (v) VALUES ('new')");
        EXPECT_EQ(scalar(c.db, "SELECT id FROM Seeded WHERE v='new'"), "5001");
        EXPECT_EQ(scalar(c.db, "SELECT id FROM Used WHERE v='new'"), "102");
    }
}

TEST(tabrun_arrives, rows_colliding_under_the_destination_collation_all_arrive)
{
    mysql().admin_exec("DROP DATABASE IF EXISTS arr_dups;");
    // Dups is a second source database, served by the same server.
    const auto d = direct(arrive_server(), "Dups", "arr_dups");
    // The key column keeps the source's sensitivity (a binary collation for
    // its _CS_AS): the values collide no more, the key stays a key.
    EXPECT_EQ(d.status, 0) << d.out << d.err;
    EXPECT_EQ(scalar("arr_dups", "SELECT COUNT(*) FROM Dup"), "5");
    EXPECT_EQ(scalar("arr_dups", "SELECT GROUP_CONCAT(n ORDER BY n) FROM Dup"), "1,2,3,4,5");
    // No "relaxed" note and a primary key still present show that all five rows arrived without
    // dropping the key.
    EXPECT_FALSE(contains(d.out, "relaxed")) << d.out;
    EXPECT_EQ(scalar("arr_dups", "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA='arr_dups' "
                                 "AND TABLE_NAME='Dup' AND INDEX_NAME='PRIMARY'"),
              "1");
    EXPECT_FALSE(contains(d.out, "Error:")) << d.out;
}

TEST(tabrun_arrives, merging_into_a_database_tabulon_made_appends_every_row)
{
    // The first conversion must exist before this run merges into arr_direct.
    converted();
    const auto list = write_file("notes.txt", "Notes\n");
    // Only Notes is listed, and --mode=3 adds to the existing table.
    const auto r = direct(arrive_server(), "Arrive", "arr_direct", {"--tab_file=" + list, "--mode=3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Error:")) << r.out;
    // Each n now appears twice, so the rows were appended, not replaced. n 2 keeps an empty img
    // (HEX gives ""), while n 3 keeps NULL in all three columns.
    EXPECT_EQ(query("arr_direct", "SELECT n, COUNT(*), MIN(t), MIN(nt), HEX(MIN(img)) FROM Notes GROUP BY n "
                                  "ORDER BY n"),
              (rows{{"1", "2", "text one", "ntext one", "0001"},
                    {"2", "2", "text two", "ntext two", ""},
                    {"3", "2", std::nullopt, std::nullopt, std::nullopt}}));
}

namespace {

// Bytes that never repeat a pattern a misplaced chunk could hide in.
std::string noise(std::size_t n, std::uint32_t seed)
{
    // Each byte is the top eight bits of a 32-bit state advanced by a multiply and an add,
    // wrapping at 2^32; the same seed always gives the same bytes.
    std::string out(n, '\0');
    std::uint32_t x = seed;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string hex(const std::string& bytes)
{
    // Upper-case hex, two digits per byte, high nibble first: byte 0x0A becomes "0A". It is used
    // to write binary values as 0x literals in the script.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The column's value compared byte for byte with `expected`.
void expect_bytes(const std::string& db, const std::string& column, int id, const std::string& expected)
{
    const std::string got = scalar(db, "SELECT " + column + " FROM Bin WHERE id = " + std::to_string(id));
    // The length is checked first, so the byte comparison runs only on equal sizes; the comparison
    // does not print the values, which can be megabytes long.
    ASSERT_EQ(got.size(), expected.size()) << column;
    EXPECT_TRUE(got == expected) << column << " differs";
}

}  // namespace

TEST(tabrun_arrives, binary_values_arrive_whole_and_empty_stays_empty)
{
    // 20u << 20 is 20 MiB for the image and 400000 bytes for the varbinary; the different seeds
    // make the two values differ.
    const std::string image = noise(20u << 20, 1);
    const std::string varbinary = noise(400000, 2);
    // GO ends each batch. Row 3 stores 0x in both columns, an empty value that must stay empty and
    // not become NULL.
    const std::string script = write_file(
        "big.sql", "CREATE TABLE Bin (id int NOT NULL CONSTRAINT PK_Bin PRIMARY KEY, img image NULL, "
                   "vb varbinary(max) NULL)\nGO\nINSERT INTO Bin VALUES (1, 0x" + hex(image) + ", NULL)\nGO\n"
                   "INSERT INTO Bin VALUES (2, NULL, 0x" + hex(varbinary) + ")\n"
                   "INSERT INTO Bin VALUES (3, 0x, 0x)\nGO\n");
    // A separate server serves only the database Big, built from this script; the script file is
    // removed once that server is built.
    tabulon_test::tds_server big({"Big=" + script});
    std::filesystem::remove(script);

    mysql().admin_exec("DROP DATABASE IF EXISTS arr_bin;");
    const auto d = direct(big, "Big", "arr_bin");
    EXPECT_EQ(d.status, 0) << d.out << d.err;
    // The client's packet must hold the 40 MiB statement of the image.
    dump_and_load(big, "Big", "arr_bin_dump", agent_exit_ok, {}, {"--max-allowed-packet=64M"});
    // The direct copy is compared byte for byte; the dump copy is compared with it through the MD5
    // join below.
    expect_bytes("arr_bin", "img", 1, image);
    expect_bytes("arr_bin", "vb", 2, varbinary);
    for (const std::string db : {"arr_bin", "arr_bin_dump"}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(query(db, "SELECT LENGTH(img), LENGTH(vb) FROM Bin WHERE id = 3"), (rows{{"0", "0"}}));
        EXPECT_EQ(query(db, "SELECT img IS NULL, vb IS NULL FROM Bin WHERE id = 3"), (rows{{"0", "0"}}));
    }
    // <=> is NULL-safe, so NULL on both sides counts as equal: row 1 has vb NULL and row 2 has img
    // NULL, and all 3 rows must match.
    EXPECT_EQ(scalar("arr_bin", "SELECT COUNT(*) FROM arr_bin.Bin a JOIN arr_bin_dump.Bin b USING (id) "
                                "WHERE MD5(a.img) <=> MD5(b.img) AND MD5(a.vb) <=> MD5(b.vb)"),
              "3");
}
