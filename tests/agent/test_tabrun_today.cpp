// TABRUN end to end into today's servers: a SQL Server 2019 source holding
// every newer type, keys over long and binary columns, foreign-key actions and
// defaults (tests/fixtures/today.sql) converted into the private MariaDB
// directly and as a modern dump loaded twice with the plain client. Both give
// the same tables and the same values, and the console names every change.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using strings = std::vector<std::string>;

// The one MariaDB server every test program shares; the converted databases, the client loads and
// all queries in this file go to it.
tabulon_test::mariadb_server& mysql()
{
    return tabulon_test::mariadb_server::shared();
}

std::string work_dir()
{
    // The folder sits under the build tree; create_directories leaves an existing folder as it is,
    // so each call returns the same path and the files in it stay between calls.
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-today";
    std::filesystem::create_directories(dir);
    return dir;
}

tabulon_test::tds_server& today_server()
{
    // This is a function-local static, so the source server starts on the first call, serves the
    // fixture script and reports the given version text to its clients; every later call returns
    // that same server.
    static tabulon_test::tds_server server(
        {TABULON_SOURCE_DIR "/tests/fixtures/today.sql"},
        {"--version-text", "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)"});
    return server;
}

strings source_args(const std::string& db)
{
    const auto& s = today_server();
    // Host and port travel in one option joined by a comma, as "host,port"; user and password
    // follow as their own options.
    return {"--src=" + db, "--mssqlh=" + s.host() + "," + std::to_string(s.port()), "--mssqlu=" + s.user(),
            "--mssqlp=" + s.password()};
}

rows query(const std::string& db, const std::string& sql)
{
    return mysql().query(sql, db);
}

std::string scalar(const std::string& db, const std::string& sql)
{
    const rows r = query(db, sql);
    // Zero rows, a row with no columns and an SQL NULL all give "<null>", so a caller cannot tell
    // them apart; otherwise the result is the first column of the first row.
    return r.empty() || r[0].empty() || !r[0][0] ? std::string("<null>") : *r[0][0];
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// These are the tables the first test compares one by one, and the first dump load must report an
// "Unknown table" note for each of them.
const strings k_tables = {"Child", "Defaults", "Keys", "Kinds", "Names", "Parent", "Priced", "Shapes", "Wide"};

// The statement without its COLLATE clauses.
std::string without_collations(std::string text)
{
    // It also drops every " CHARACTER SET utf8mb4", which is 22 characters counted from its
    // leading space; the search restarts at the same position because the text after the erased
    // part has moved there.
    for (std::size_t at = text.find(" CHARACTER SET utf8mb4"); at != std::string::npos;
         at = text.find(" CHARACTER SET utf8mb4", at))
        text.erase(at, 22);
    // Each " COLLATE " (9 characters) is erased together with the name that follows, up to the
    // first character that is not a letter, digit or underscore: "`s` varchar(10) COLLATE
    // utf8mb4_uca1400_as_ci DEFAULT 'abc'" becomes "`s` varchar(10) DEFAULT 'abc'".
    for (std::size_t at = text.find(" COLLATE "); at != std::string::npos; at = text.find(" COLLATE ", at)) {
        std::size_t end = at + 9;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        text.erase(at, end - at);
    }
    return text;
}

// One converted database and the console output of the run that made it; for the dump this is the
// converter's output, not the client's.
struct converted_db {
    std::string db;
    std::string console;
};

// The Today database converted directly (today_direct) and as a modern dump
// loaded twice into today_dump, once per test program.
const std::vector<converted_db>& converted()
{
    // The immediately invoked lambda runs once, on the first call, in whichever test comes first.
    // The vector holds today_direct first and today_dump second, which is the order the size
    // checks and the loops below expect.
    static const std::vector<converted_db> dbs = [] {
        std::vector<converted_db> out;
        // today_dump must exist before the client loads into it, while today_direct is left for
        // the converter to create.
        mysql().admin_exec("DROP DATABASE IF EXISTS today_direct; DROP DATABASE IF EXISTS today_dump;"
                           "CREATE DATABASE today_dump;");
        auto args = source_args("Today");
        args.insert(args.end(), {"--dest=today_direct", "--mysqlh=" + mysql().host(),
                                 "--port=" + std::to_string(mysql().port()), "--mysqlu=" + mysql().user(),
                                 "--mysqlp=" + mysql().password()});
        const auto d = run_tabrun(args, work_dir() + "/hkcu.reg");
        // The run ends with losses, not cleanly: the tests below find the datetime2 cut, the
        // left-out SET DEFAULT and the other reported changes in this console.
        EXPECT_EQ(d.status, agent_exit_with_losses) << d.out << d.err;
        out.push_back({"today_direct", d.out});

        // The dump run writes this file into the work directory, and the client reads it back
        // twice below.
        const std::string file = work_dir() + "/today.sql";
        args = source_args("Today");
        // For the server it is loaded into: the default target (any server)
        // has no accent-sensitive, case-insensitive collation, and Names
        // holds two names apart by their accents alone under its unique key
        // (tabrun_rules shows that case).
        args.insert(args.end(), {"--dest=" + file, "--dump", "--dump_syntax=modern", "--dump_target=mariadb-10.10"});
        const auto r = run_tabrun(args, work_dir() + "/hkcu.reg");
        EXPECT_EQ(r.status, agent_exit_with_losses) << r.out << r.err;
        // The plain client, twice into the same database: the dump drops
        // what it made before, parents included. Not one warning or note.
        for (int load = 0; load < 2; ++load) {
            // With --show-warnings the client prints each statement's warnings and notes; both
            // output streams are searched below.
            const auto l = mysql().run_client_file(file, "today_dump", {"--show-warnings"});
            EXPECT_EQ(l.status, 0) << "load " << load << ": " << l.err;
            std::string shown = l.out + l.err;
            // The first load into the empty database: DROP TABLE IF EXISTS
            // notes that there was nothing to drop, and nothing else.
            if (load == 0)
                for (const std::string& t : k_tables) {
                    // One exact note per table is expected, e.g. "Note (Code 1051): Unknown table
                    // 'today_dump.Child'". Each note found is cut out, so the checks after this
                    // loop see only what remains.
                    const std::string note = "Note (Code 1051): Unknown table 'today_dump." + t + "'\n";
                    const std::size_t at = shown.find(note);
                    EXPECT_NE(at, std::string::npos) << note;
                    if (at != std::string::npos) shown.erase(at, note.size());
                }
            // On the second load the tables already exist, so any Warning or Note at all fails the
            // check.
            EXPECT_FALSE(contains(shown, "Warning")) << shown;
            EXPECT_FALSE(contains(shown, "Note")) << shown;
        }
        // This entry is recorded after both loads; the console it keeps is the converter's dump
        // run.
        out.push_back({"today_dump", r.out});
        return out;
    }();
    return dbs;
}

std::string create_table(const std::string& db, const std::string& table)
{
    // SHOW CREATE TABLE returns the table name in column 0 and the statement in column 1.
    const rows r = query(db, "SHOW CREATE TABLE `" + table + "`");
    // A missing table, a short row or a NULL gives an empty string, which the first test checks
    // for. The search below includes a trailing space, but erase removes only 22 characters and
    // leaves that space: "varchar(5) CHARACTER SET utf8mb4 COLLATE x" becomes "varchar(5) COLLATE
    // x", and the collations stay.
    std::string text = r.empty() || r[0].size() < 2 || !r[0][1] ? std::string() : *r[0][1];
    // The table's character set, which the server repeats before some
    // column collations.
    for (std::size_t at = text.find(" CHARACTER SET utf8mb4 "); at != std::string::npos;
         at = text.find(" CHARACTER SET utf8mb4 ", at))
        text.erase(at, 22);
    return text;
}

}  // namespace

TEST(tabrun_today, dump_and_direct_create_the_same_tables_with_the_same_rows)
{
    const auto& c = converted();
    // Both conversions must have run; the loop reads both databases by name.
    ASSERT_EQ(c.size(), 2u);
    for (const std::string& table : k_tables) {
        SCOPED_TRACE(table);
        const std::string direct = create_table("today_direct", table);
        EXPECT_FALSE(direct.empty());
        // The dump is written for MariaDB 10.10 on, directly the server's
        // own collations are used: the same tables.
        EXPECT_EQ(direct, create_table("today_dump", table));
        // This is the same comparison with the collations and character sets stripped from both
        // statements.
        EXPECT_EQ(without_collations(direct), without_collations(create_table("today_dump", table)));
        // ORDER BY 1 sorts by each table's first column, so both sides list their rows in the same
        // order however the rows were inserted.
        const std::string all = "SELECT * FROM `" + table + "` ORDER BY 1";
        // Values compare as optional strings, so a NULL on one side and an empty string on the
        // other count as a difference.
        EXPECT_EQ(query("today_direct", all), query("today_dump", all));
    }
}

TEST(tabrun_today, newer_types_arrive_as_a_dba_would_write_them)
{
    // The column definitions are read from the direct database only. Each is matched as a
    // substring of the statement, so a column with more attributes after its type still matches.
    const std::string kinds = create_table("today_direct", "Kinds");
    for (const char* column :
         {"`d` date", "`t` time(6)", "`t0` time", "`dt2` datetime(6)", "`dt2_3` datetime(3)", "`dt` datetime(3)",
          "`sdt` datetime", "`dto` varchar(34)", "`b` binary(4)", "`vb` varbinary(20)", "`vbm` longblob",
          "`img` longblob", "`rv` binary(8) NOT NULL", "`g` binary(16)", "`c` varchar(5)", "`nc` varchar(3)",
          "`vc` varchar(300)", "`nvc` varchar(4000)", "`nvm` longtext", "`tx` longtext", "`ntx` longtext",
          "`dec1` decimal(38,10)", "`num` decimal(5,0)", "`m` decimal(19,4)", "`sm` decimal(10,4)", "`f` double",
          "`r` float", "`bt` tinyint(1)", "`ti` tinyint(3) unsigned", "`si` smallint(6)", "`bi` bigint(20)"})
        EXPECT_TRUE(contains(kinds, column)) << column << "\n" << kinds;
    // Values are checked in both databases: three rows of Kinds, with the third row all NULL.
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        // Dates to the microsecond, year 1, milliseconds of datetime.
        EXPECT_EQ(query(c.db, "SELECT d, t, t0, dt2, dt2_3, dt, sdt, dto FROM Kinds ORDER BY id"),
                  (rows{{"2024-02-29", "13:14:15.123456", "13:14:15", "2024-02-29 13:14:15.123456",
                         "2024-02-29 13:14:15.123", "2024-02-29 13:14:15.997", "2024-02-29 13:14:00",
                         "2024-02-29 13:14:15.1234567 +05:30"},
                        {"0001-01-01", "23:59:59.999999", "00:00:00", "0001-01-01 00:00:00.000000",
                         "9999-12-31 23:59:59.999", "1753-01-01 00:00:00.003", "1900-01-01 00:00:00",
                         "0001-01-01 00:00:00.0000000 -14:00"},
                        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt}}));
        // Bytes: binary padding, empty values, the GUID in text order, an
        // 8-byte row version.
        EXPECT_EQ(query(c.db, "SELECT HEX(b), HEX(vb), HEX(vbm), HEX(img), HEX(g), LENGTH(rv) FROM Kinds "
                              "WHERE id < 3 ORDER BY id"),
                  (rows{{"00FF7F80", "0102030405", "DEADBEEF00", "CAFEBABE", "6F9619FF8B86D011B42D00C04FC964FF",
                         "8"},
                        {"00000000", "", "", "", "00000000000000000000000000000000", "8"}}));
        EXPECT_EQ(query(c.db, "SELECT c, nc, vc, nvc, dec1, num, m, sm, bt, ti, si, bi FROM Kinds WHERE id < 3 "
                              "ORDER BY id"),
                  (rows{{"ab   ", "x  ", "plain", "r\xC3\xA9sum\xC3\xA9", "1234567890123456789012345678.0123456789",
                         "99999", "922337203685477.5807", "-214748.3648", "1", "255", "-32768",
                         "-9223372036854775808"},
                        {"     ", "   ", "", "", "-0.0000000001", "-99999", "-922337203685477.5808", "214748.3647", "0", "0",
                         "32767", "9223372036854775807"}}));
        // The values are compared inside the server rather than as text, so the client's
        // formatting of a double or a float does not matter; "1" means both equalities hold for
        // row 1.
        EXPECT_EQ(scalar(c.db, "SELECT f = 0.30000000000000004 AND r = 16777216 FROM Kinds WHERE id = 1"), "1");
        // The console names the cut of datetime2(7) to six fraction digits. The first row's dto
        // still shows seven digits because dto arrived as varchar(34) text.
        EXPECT_TRUE(contains(c.console, "column 'dt2': datetime2(7) becomes DATETIME(6): the seventh fraction "
                                        "digit (100 ns) is cut"))
            << c.console;
        // hierarchyid keys stay unique; xml keeps its text, geography its
        // bytes; a money default written with its currency sign arrives.
        EXPECT_EQ(query(c.db, "SELECT HEX(node), doc, LENGTH(place) > 0, price FROM Shapes ORDER BY node"),
                  (rows{{"58", "<place name=\"Z\xC3\xBCrich\"/>", "1", "20.0000"},
                        {"5B40", std::nullopt, std::nullopt, "5.0000"}}));
        // The console names each kind of column that is kept in another form.
        for (const char* column : {"hierarchyid kept as its bytes in VARBINARY(892)", "xml kept as its text",
                                   "geography kept as its bytes in LONGBLOB"})
            EXPECT_TRUE(contains(c.console, column)) << column << "\n" << c.console;
        // A row version keeps its values but no longer follows the row's changes: said so.
        EXPECT_TRUE(contains(c.console, "Warning: Table 'Kinds': column 'rv': timestamp kept as its 8 bytes in "
                                        "BINARY(8): the value no longer changes by itself when the row changes\n"))
            << c.console;
    }
    // The Shapes definition in the direct database: the node key as VARBINARY(892), and the money
    // default written as a plain number with four decimals.
    const std::string shapes = create_table("today_direct", "Shapes");
    for (const char* part : {"`node` varbinary(892) NOT NULL", "`price` decimal(19,4) NOT NULL DEFAULT 20.0000",
                             "PRIMARY KEY (`node`)"})
        EXPECT_TRUE(contains(shapes, part)) << part << "\n" << shapes;
}

TEST(tabrun_today, keys_over_long_and_binary_columns_exist)
{
    // Prefix lengths show where a key over a long column was cut, 767 for IX_Keys_body and 768 for
    // UX_Keys_title. The title key is matched with "KEY", which a UNIQUE KEY line also contains.
    const std::string keys = create_table("today_direct", "Keys");
    EXPECT_TRUE(contains(keys, "PRIMARY KEY (`id`,`hash`)")) << keys;
    EXPECT_TRUE(contains(keys, "KEY `IX_Keys_body` (`id`,`body`(767))")) << keys;
    EXPECT_TRUE(contains(keys, "KEY `UX_Keys_title` (`title`(768))")) << keys;
    const std::string parent = create_table("today_direct", "Parent");
    EXPECT_TRUE(contains(parent, "PRIMARY KEY (`id`)")) << parent;
    EXPECT_TRUE(contains(parent, "UNIQUE KEY `UX_Parent_code` (`code`)")) << parent;
    EXPECT_TRUE(contains(parent, "KEY `IX_Parent_note` (`note`(768))")) << parent;
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        // HEX shows all 32 bytes of each hash; the two rows differ only in their first byte.
        EXPECT_EQ(query(c.db, "SELECT id, HEX(hash) FROM `Keys` ORDER BY id"),
                  (rows{{"1", "0102030405060708091011121314151617181920212223242526272829303132"},
                        {"2", "FF02030405060708091011121314151617181920212223242526272829303132"}}));
        EXPECT_TRUE(contains(c.console, "unique key 'UX_Keys_title': its key is longer than the 3072 bytes"))
            << c.console;
    }
}

TEST(tabrun_today, foreign_keys_keep_their_actions)
{
    // Read from the direct database. FK_Child_other has no action, so its definition ends either
    // at the end of its line or at a comma before the next item, and both forms are accepted
    // below.
    const std::string child = create_table("today_direct", "Child");
    EXPECT_TRUE(contains(child, "FOREIGN KEY (`parent_id`) REFERENCES `Parent` (`id`) ON DELETE CASCADE")) << child;
    EXPECT_TRUE(contains(child, "FOREIGN KEY (`code`) REFERENCES `Parent` (`code`) ON DELETE SET NULL ON UPDATE "
                                "CASCADE"))
        << child;
    EXPECT_TRUE(contains(child, "CONSTRAINT `FK_Child_other` FOREIGN KEY (`other`) REFERENCES `Parent` (`id`)\n") ||
                contains(child, "CONSTRAINT `FK_Child_other` FOREIGN KEY (`other`) REFERENCES `Parent` (`id`),"))
        << child;
    // FK_Child_fallback is created; the console below reports that its SET DEFAULT action was left
    // out.
    EXPECT_TRUE(contains(child, "CONSTRAINT `FK_Child_fallback` FOREIGN KEY (`fallback`) REFERENCES `Parent` (`id`)"))
        << child;
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        EXPECT_TRUE(contains(c.console, "Foreign key 'FK_Child_fallback': ON DELETE SET DEFAULT left out: InnoDB "
                                        "refuses SET DEFAULT"))
            << c.console;
        // The actions work: renaming a parent's code follows into the child,
        // deleting a parent deletes its children.
        mysql().admin_exec("USE " + c.db + "; UPDATE Parent SET code = 'uno' WHERE code = 'one';"
                           "DELETE FROM Parent WHERE code = 'two';");
        // The statements above change the data in place, once per database, so anything that later
        // reads Parent or Child there sees the renamed and deleted rows.
        EXPECT_EQ(query(c.db, "SELECT id, code FROM Child ORDER BY id"), (rows{{"1", "uno"}}));
    }
}

TEST(tabrun_today, defaults_become_current_timestamp_or_are_reported)
{
    // Read from the direct database: current_timestamp(3) matches the datetime(3) precision of
    // made and made2, while stamp's default has no fraction.
    const std::string defaults = create_table("today_direct", "Defaults");
    for (const char* column :
         {"`made` datetime(3) NOT NULL DEFAULT current_timestamp(3)", "`made2` datetime(3) DEFAULT current_timestamp(3)",
          "`stamp` datetime DEFAULT current_timestamp()", "`n` int(11) DEFAULT 5", "`neg` int(11) DEFAULT -1",
          "`s` varchar(10) COLLATE utf8mb4_uca1400_as_ci DEFAULT 'abc'",
          "`wide` varchar(1000) COLLATE utf8mb4_uca1400_as_ci DEFAULT 'w'", "`day` date DEFAULT NULL"})
        EXPECT_TRUE(contains(defaults, column)) << column << "\n" << defaults;
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        // Expression defaults other than the current time are left out and named in the console,
        // which is why day ends with DEFAULT NULL.
        EXPECT_TRUE(contains(c.console, "default (getdate()) of column 'day' left out: an expression")) << c.console;
        EXPECT_TRUE(contains(c.console, "default (newid()) of column 'g' left out: an expression")) << c.console;
        // Rows copied from the source keep their own values; only rows added later take the
        // defaults.
        EXPECT_EQ(query(c.db, "SELECT made, made2, stamp, day, HEX(g) FROM Defaults"),
                  (rows{{"2020-01-02 03:04:05.007", "2020-01-02 03:04:05.123", "2020-01-02 03:04:00", "2020-01-02",
                         "6F9619FF8B86D011B42D00C04FC964FF"}}));
        // Only id is given, so the destination's defaults fill made, n and s. Like the Child
        // changes, this row stays in both databases.
        mysql().admin_exec("USE " + c.db + "; INSERT INTO Defaults (id) VALUES (2);");
        // A made value within the last hour shows that current_timestamp(3) took effect; "1" means
        // all three conditions hold.
        EXPECT_EQ(scalar(c.db, "SELECT made > NOW() - INTERVAL 1 HOUR AND n = 5 AND s = 'abc' FROM Defaults "
                               "WHERE id = 2"),
                  "1");
    }
}

TEST(tabrun_today, a_table_wider_than_a_row_converts_with_every_row)
{
    // Wide in both databases: three rows, and the first row's first and last columns each hold 205
    // characters, "1-00-" or "1-69-" followed by 200 x's.
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(scalar(c.db, "SELECT COUNT(*) FROM Wide"), "3");
        EXPECT_EQ(scalar(c.db, "SELECT CONCAT(c00, '|', c69) FROM Wide WHERE id = 1"),
                  "1-00-" + std::string(200, 'x') + "|1-69-" + std::string(200, 'x'));
        // This counts the columns whose type became text. More than none shows that some
        // VARCHAR(255) columns were changed to fit the row limit; fewer than ten shows that not
        // all of them were.
        const std::string text_columns =
            scalar(c.db, "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + c.db +
                             "' AND TABLE_NAME='Wide' AND DATA_TYPE='text'");
        EXPECT_GT(std::stoi(text_columns), 0);
        EXPECT_LT(std::stoi(text_columns), 10);
        EXPECT_TRUE(contains(c.console, "VARCHAR(255) becomes TEXT: the row would pass the 65,535 bytes")) << c.console;
    }
}

TEST(tabrun_today, collations_keep_every_value_apart)
{
    // The source's case rule and accent rule, by the collations MariaDB
    // 10.10+ has (the server's own list directly, the dump's target).
    for (const std::string db : {"today_direct", "today_dump"}) {
        const std::string text = create_table(db, "Names");
        EXPECT_TRUE(contains(text, "`name` varchar(50) COLLATE utf8mb4_uca1400_as_ci NOT NULL")) << text;
        EXPECT_TRUE(contains(text, "`exact` varchar(20) COLLATE utf8mb4_uca1400_as_cs")) << text;
        EXPECT_TRUE(contains(text, "`bytes` varchar(20) COLLATE utf8mb4_bin")) << text;
        EXPECT_TRUE(contains(text, "`loose` varchar(20) COLLATE utf8mb4_uca1400_ai_ci")) << text;
    }
    for (const auto& c : converted()) {
        SCOPED_TRACE(c.db);
        // Names holds "resume" and "résumé", which its unique key keeps as two rows only because
        // the collation is accent-sensitive.
        EXPECT_EQ(query(c.db, "SELECT id, name FROM Names ORDER BY id"),
                  (rows{{"1", "resume"}, {"2", "r\xC3\xA9sum\xC3\xA9"}}));
        // exact is case- and accent-sensitive, so one row equals 'resume'; loose ignores both, so
        // "Résumé" matches two rows.
        EXPECT_EQ(scalar(c.db, "SELECT COUNT(*) FROM Names WHERE exact = 'resume'"), "1");
        EXPECT_EQ(scalar(c.db, "SELECT COUNT(*) FROM Names WHERE loose = 'R\xC3\xA9sum\xC3\xA9'"), "2");
        // The console has no line about relaxing a key, so the unique key on Names arrives as it
        // is.
        EXPECT_FALSE(contains(c.console, "relax")) << c.console;
    }
}

TEST(tabrun_today, checks_and_computed_columns_arrive_as_the_server_enforces_them)
{
    const auto& c = converted();
    ASSERT_EQ(c.size(), 2u);
    // Check constraints in the direct database: the disabled check and the check using len() must
    // be absent.
    const std::string direct = create_table("today_direct", "Priced");
    // Enabled and translated: created (an untrusted one too, since the
    // source enforces it on every write); disabled or untranslatable: not.
    for (const char* name : {"CK_Priced_qty", "CK_Priced_code", "CK_Priced_label", "CK_Priced_sane"})
        EXPECT_TRUE(contains(direct, std::string("CONSTRAINT `") + name + "` CHECK")) << name << "\n" << direct;
    EXPECT_FALSE(contains(direct, "CK_Priced_len")) << direct;
    EXPECT_FALSE(contains(direct, "CK_Priced_cheap")) << direct;
    // Translated computed columns are generated (stored when persisted);
    // len() has no exact counterpart, so label_len keeps the source's values.
    // Persisted: STORED; not persisted: VIRTUAL; in both destinations.
    for (const std::string& made : {direct, create_table("today_dump", "Priced")}) {
        EXPECT_TRUE(contains(made, "`total` decimal(19,4) GENERATED ALWAYS AS (`qty` * `price`) STORED")) << made;
        EXPECT_TRUE(contains(made, "`half` int(11) GENERATED ALWAYS AS (`qty` DIV 2) VIRTUAL")) << made;
    }
    EXPECT_TRUE(contains(direct, "`tag` varchar(21)")) << direct;
    // label_len ends with DEFAULT NULL: it is a plain column, not a generated one.
    EXPECT_TRUE(contains(direct, "`label_len` int(11) DEFAULT NULL")) << direct;
    // The same rows are expected in both databases; row 2's label_len is NULL, a value copied from
    // the source rather than computed.
    const rows expected = {{std::string("1"), std::string("29.9700"), std::string("1"), std::string("AB1-Ab1"), std::string("3")},
                           {std::string("2"), std::string("1050.0000"), std::string("3"), std::string("AZ-Az"), std::nullopt}};
    for (const converted_db& d : c) {
        SCOPED_TRACE(d.db);
        EXPECT_EQ(query(d.db, "SELECT id, total, half, tag, label_len FROM Priced ORDER BY id"), expected);
        // Every CHECK or computed column left as it was not is said so.
        EXPECT_TRUE(contains(d.console, "Table 'Priced': CHECK constraint 'CK_Priced_len' (len(code) > 1) not created: "
                                        "the function len() has no MySQL counterpart"))
            << d.console;
        EXPECT_TRUE(contains(d.console, "Table 'Priced': CHECK constraint 'CK_Priced_cheap' (price < 100) not created: "
                                        "it is disabled in the source"))
            << d.console;
        EXPECT_TRUE(contains(d.console, "Table 'Priced': computed column 'label_len' (len(label)) becomes a plain "
                                        "column holding the source's values: the function len()"))
            << d.console;
        // The destination now refuses what the source refuses.
        const auto bad =
            mysql().run_client_sql("INSERT INTO Priced (qty, price, code, label) VALUES (1, 1, 'Ax', N'green')", d.db);
        EXPECT_NE(bad.status, 0);
        EXPECT_TRUE(contains(bad.err, "CK_Priced_label")) << bad.err;
        // Only the error text is checked here; the count of two below shows that neither refused
        // insert added a row.
        const auto wrong_code = mysql().run_client_sql("INSERT INTO Priced (qty, price, code) VALUES (1, 1, 'x')", d.db);
        EXPECT_TRUE(contains(wrong_code.err, "CK_Priced_code")) << wrong_code.err;
        EXPECT_EQ(scalar(d.db, "SELECT COUNT(*) FROM Priced"), "2");
    }
}

TEST(tabrun_today, the_plan_shows_generated_columns_and_the_row_version_it_changes)
{
    auto args = source_args("Today");
    args.insert(args.end(), {"--dest=" + work_dir() + "/never.sql", "--dump", "--dump_syntax=modern", "--plan"});
    const auto r = run_tabrun(args, work_dir() + "/hkcu.reg");
    // A plan run converts nothing: it returns status 1, and the file named in --dest must not
    // exist afterward.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The plan prints each generated expression wrapped in a second pair of parentheses, unlike
    // SHOW CREATE TABLE, and indents each line by two spaces.
    for (const char* part :
         {"  column 'total': money -> DECIMAL(19,4) GENERATED ALWAYS AS ((`qty` * `price`)) STORED\n",
          "  column 'half': int -> INT GENERATED ALWAYS AS ((`qty` DIV 2)) VIRTUAL\n",
          "  Warning: Table 'Kinds': column 'rv': timestamp kept as its 8 bytes in BINARY(8): the value no longer "
          "changes by itself when the row changes\n"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(work_dir() + "/never.sql"));
}
