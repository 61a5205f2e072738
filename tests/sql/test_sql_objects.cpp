// Sequences, synonyms, triggers and descriptions: sequences created on the
// private MariaDB give the value the source would give next, a synonym's view
// reads and writes its table, descriptions become comments (cut at MySQL's
// limits with a note), every trigger is named with its table and reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SQL/sql_objects.h"
#include "support/mariadb_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using K = sql_value_kind;

// 10.2.9 in the packed form, a MariaDB on which sequences are refused below.
const sql_target k_mariadb{0x0A0B13, true};
const sql_target k_mariadb102{0x0A0209, true};
const sql_target k_mysql8{0x080024, false};
// Every test in this file shares this database on the shared server, so table and sequence names
// must differ across cases.
const char* const k_db = "object_cases";

tabulon_test::mariadb_server& server() { return tabulon_test::mariadb_server::shared(); }
// The static initialiser drops and recreates the database on the first call of the process only.
// Later calls keep what earlier tests created.
rows run(const std::string& sql)
{
    static const bool made = [] {
        server().query(std::string("DROP DATABASE IF EXISTS ") + k_db);
        server().query(std::string("CREATE DATABASE ") + k_db);
        return true;
    }();
    (void)made;
    return server().query(sql, k_db);
}

TEST(SqlObjects, SequencesGiveTheValueTheSourceGivesNext)
{
    struct seq_case {
        const char* name;
        sql_sequence_source source;
        std::vector<const char*> next;  // the values NEXTVAL gives, in turn
    };
    // Each source gives the type, start, increment, bounds, cycling and the last value given, if
    // any. Traced: unused has no last value and starts at 100; used goes on from 41 to 42; down
    // steps −10 from −10 to −20. cycles reaches its maximum 5 and wraps to the minimum 1.
    const seq_case cases[] = {
        {"unused", {"int", 0, 100, 5, -2147483648LL, 2147483647LL, false, std::nullopt}, {"100", "105"}},
        {"used", {"bigint", 0, 1, 1, 1, 1000, false, 41}, {"42", "43"}},
        {"down", {"smallint", 0, 0, -10, -25, 0, false, -10}, {"-20"}},
        {"cycles", {"tinyint", 0, 1, 2, 1, 5, true, 5}, {"1", "3", "5", "1"}},
        {"widest", {"bigint", 0, 1, 1, INT64_MIN, INT64_MAX, false, 7}, {"8"}},
    };
    for (const seq_case& c : cases) {
        const sql_object_text r = sql_sequence_statement(c.source, c.name, k_mariadb);
        ASSERT_TRUE(r.translated) << c.name << ": " << r.reason;
        run(r.text);
        for (const char* v : c.next) EXPECT_EQ(run(std::string("SELECT NEXTVAL(") + c.name + ")"), (rows{{v}})) << c.name;
    }
    const sql_object_text widest = sql_sequence_statement(cases[4].source, "w", k_mariadb);
    EXPECT_NE(widest.note.find("narrowed"), std::string::npos);

    // The last value 10 equals the maximum and the sequence does not cycle, so no next value
    // exists and the statement is refused.
    const sql_sequence_source used_up{"int", 0, 1, 1, 1, 10, false, 10};
    EXPECT_NE(sql_sequence_statement(used_up, "s", k_mariadb).reason.find("used up"), std::string::npos);
    EXPECT_EQ(sql_sequence_statement(cases[0].source, "s", k_mysql8).reason, "MySQL has no sequences");
    EXPECT_FALSE(sql_sequence_statement(cases[0].source, "s", k_mariadb102).translated);
}

TEST(SqlObjects, ASynonymOfAConvertedTableIsAViewThatReadsAndWritesIt)
{
    // The catalogue's database is Shop, so a three-part name must name Shop to resolve to the
    // converted order_lines.
    sql_object_catalog catalog("Shop");
    catalog.add({"dbo", "Order Lines", "order_lines", false, {{"Id", "Id", K::integer}}});
    run("CREATE TABLE order_lines (Id INT)");
    const sql_object_text r = sql_synonym_statement("[Shop].[dbo].[Order Lines]", "order_syn", catalog);
    ASSERT_TRUE(r.translated) << r.reason;
    run(r.text);
    // The insert through the view must land in order_lines, so the created view has to stay
    // updatable.
    run("INSERT INTO order_syn VALUES (7)");
    EXPECT_EQ(run("SELECT Id FROM order_lines"), (rows{{"7"}}));

    const std::pair<const char*, const char*> refused[] = {
        {"[Other].[dbo].[Order Lines]", "another database"},
        {"[srv].[Shop].[dbo].[Order Lines]", "another server"},
        {"dbo.Missing", "no converted table or view"},
        {"dbo.", "no name"},
    };
    for (const auto& [target, reason] : refused) {
        const sql_object_text s = sql_synonym_statement(target, "x", catalog);
        EXPECT_FALSE(s.translated) << target;
        EXPECT_NE(s.reason.find(reason), std::string::npos) << target << ": " << s.reason;
    }
}

TEST(SqlObjects, DescriptionsBecomeCommentsCutAtMySQLsLimits)
{
    // The quote and backslash must come back unchanged from information_schema, so the clause
    // escapes both. The column comment checks that multibyte text survives.
    const sql_object_text plain = sql_comment_clause("It's the \\ customer", false);
    run("CREATE TABLE described (a INT" + sql_comment_clause("Größe", true).text + ")" + plain.text);
    EXPECT_EQ(run("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'object_cases' AND "
                  "TABLE_NAME = 'described'"),
              (rows{{"It's the \\ customer"}}));
    EXPECT_EQ(run("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'object_cases' AND "
                  "TABLE_NAME = 'described'"),
              (rows{{"Größe"}}));
    EXPECT_TRUE(plain.note.empty());

    std::string long_text;
    for (int i = 0; i < 1100; ++i) long_text += "é";
    // 1,100 two-byte characters pass the column comment limit. The clause cuts to 1,024
    // characters, not bytes, as CHAR_LENGTH confirms, and notes the cut. As a table comment the
    // same text draws no note.
    const sql_object_text cut = sql_comment_clause(long_text, true);
    EXPECT_NE(cut.note.find("1,024"), std::string::npos);
    run("CREATE TABLE long_described (a INT" + cut.text + ")");
    EXPECT_EQ(run("SELECT CHAR_LENGTH(COLUMN_COMMENT) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                  "'object_cases' AND TABLE_NAME = 'long_described'"),
              (rows{{"1024"}}));
    EXPECT_TRUE(sql_comment_clause(long_text, false).note.empty());
}

TEST(SqlObjects, ATriggerIsNamedWithItsTableAndReason)
{
    // A trigger is not translated here; its reason quotes the table and the event list as given.
    const sql_object_text r = sql_trigger_outcome("Orders", "INSERT, UPDATE");
    EXPECT_FALSE(r.translated);
    EXPECT_NE(r.reason.find("'Orders' (INSERT, UPDATE)"), std::string::npos) << r.reason;
}

}  // namespace
