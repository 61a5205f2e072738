// T-SQL LIKE patterns with [ ] classes and ESCAPE, translated into REGEXP and
// run on the private MariaDB: each value matches as it does in SQL Server,
// under the destination collation the run picks and under utf8mb4_bin (the
// case rule travels in the pattern, not in the collation).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQL/sql_expr.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"
#include "support/mariadb_server.h"

namespace {

// The one target every translation and the collation choice in this test are made for.
const sql_target k_mariadb{0x0A0B13, true};

// One row per check. The column's type and collation are part of the case because they change how
// the translated pattern treats trailing blanks and letter case.
struct like_case {
    const char* type;       // the source column's type
    const char* collation;  // and its collation
    const char* condition;  // the CHECK as the catalogue stores it, on column v
    const char* value;
    bool matches;           // as SQL Server answers
};

// Builds the single-quoted SQL literal for the INSERT. Backslashes and quotes get a backslash and
// a newline is written as \n, so the "a\nb" case reaches the server with its line break. Other
// bytes, UTF-8 included, pass through unchanged.
std::string literal(const std::string& v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

// Each case is translated once as a CHECK on column v. The result must then give the same answer
// under two collations: the one sql_modern_collation picks for the source collation, and
// utf8mb4_bin. So the case rule has to come from the pattern itself.
TEST(SqlLikeRegexp, MatchesOnMariaDbAsTheSourceMatches)
{
    const char* ci = "SQL_Latin1_General_CP1_CI_AS";
    const char* au_id = "([v] like '[0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]')";
    const char* pub_id = "([v]='0736' OR [v] like '99[0-9][0-9]')";
    const char* emp_id = "([v] like '[A-Z][A-Z][A-Z][1-9][0-9][0-9][0-9][0-9][FM]')";
    // The three pattern constants are reused across rows. Varchar rows with a trailing blank still
    // match, while the nvarchar row with one does not.
    const like_case cases[] = {
        {"varchar", ci, au_id, "172-32-1176", true},
        {"varchar", ci, au_id, "172-32-117", false},
        {"varchar", ci, au_id, "172-32-11760", false},
        {"varchar", ci, au_id, "x72-32-1176", false},
        {"varchar", ci, au_id, "172-32-1176 ", true},  // a non-Unicode value's trailing blanks
        {"varchar", ci, pub_id, "9952", true},
        {"varchar", ci, pub_id, "0736", true},
        {"varchar", ci, pub_id, "99a2", false},
        {"varchar", ci, pub_id, "0877", false},
        {"nvarchar", ci, pub_id, "9952 ", false},  // Unicode: every blank counts
        {"char", ci, emp_id, "PMA42628M", true},
        {"char", ci, emp_id, "pma42628m", true},   // case-insensitive: [A-Z] and [FM] take lower case
        {"char", ci, emp_id, "PMA02628M", false},
        {"char", ci, emp_id, "PMA42628X", false},
        {"char", ci, emp_id, "PM42628M", false},
        {"varchar", ci, "([v] like '[^0-9]%')", "a1", true},
        {"varchar", ci, "([v] like '[^0-9]%')", "1a", false},
        {"varchar", ci, "([v] like '[^0-9]%')", "", false},
        {"varchar", ci, "([v] like 'X!_[^0-9]%' escape '!')", "X_a1", true},
        {"varchar", ci, "([v] like 'X!_[^0-9]%' escape '!')", "x_A", true},
        {"varchar", ci, "([v] like 'X!_[^0-9]%' escape '!')", "Xxa1", false},
        {"varchar", ci, "([v] like 'X!_[^0-9]%' escape '!')", "X_1", false},
        {"varchar", ci, "([v] like '%[%]%')", "50%", true},
        {"varchar", ci, "([v] like '%[%]%')", "50", false},
        {"varchar", ci, "([v] like '[[]x]')", "[x]", true},
        {"varchar", ci, "([v] like '[[]x]')", "x]", false},
        {"varchar", ci, "([v] like '[a]%')", "a\nb", true},  // % and _ take a line break
        {"varchar", ci, "([v] like '[a].c')", "a.c", true},
        {"varchar", ci, "([v] like '[a].c')", "abc", false},
        {"varchar", ci, "([v] like '[a-c]')", "B", true},
        {"varchar", ci, "([v] like '[a-c]')", "d", false},
        {"varchar", ci, "([v] like '[^a-c]')", "B", false},
        {"varchar", "Latin1_General_BIN2", "([v] like '[A-Z]%')", "Abc", true},
        {"varchar", "Latin1_General_BIN2", "([v] like '[A-Z]%')", "abc", false},
        {"nvarchar", "Latin1_General_BIN2", "([v] like '[0-9]\xC3\xA9')", "1\xC3\xA9", true},
        {"nvarchar", "Latin1_General_BIN2", "([v] like '[0-9]\xC3\xA9')", "1e", false},
        {"nvarchar", "Latin1_General_BIN2", "([v] like '[0-9]\xC3\xA9')", "1\xC3\x89", false},
        {"nvarchar", "Latin1_General_CS_AS", "([v] like '[0-9]x')", "1x", true},
        {"nvarchar", "Latin1_General_CS_AS", "([v] like '[0-9]x')", "1X", false},
    };
    // The database is dropped before it is created, so tables left by an earlier, interrupted run
    // cannot affect the results.
    tabulon_test::mariadb_server& server = tabulon_test::mariadb_server::shared();
    server.query("DROP DATABASE IF EXISTS like_regexp");
    server.query("CREATE DATABASE like_regexp CHARACTER SET utf8mb4");
    for (const like_case& c : cases) {
        SCOPED_TRACE(std::string(c.condition) + " on '" + c.value + "' (" + c.type + ", " + c.collation + ")");
        udb_schema schema;
        t_ftd v(0, "v", VT_BSTR, false, false);
        v.src_type = c.type;
        v.collation = c.collation;
        schema.add(v);
        // An empty names map is passed because column v keeps its name.
        const sql_expr_result r =
            sql_translate_expression(c.condition, schema, t_names_map(), k_mariadb, sql_expr_use::check);
        ASSERT_TRUE(r.translated) << r.reason;
        const std::string chosen = sql_modern_collation(c.collation, k_mariadb);
        for (const std::string& collation : {chosen, std::string("utf8mb4_bin")}) {
            // The table is recreated for each collation, so the SELECT sees exactly the one
            // inserted row under that collation.
            server.query("DROP TABLE IF EXISTS t", "like_regexp");
            server.query("CREATE TABLE t (v VARCHAR(50) COLLATE " + collation + ")", "like_regexp");
            server.query("INSERT INTO t VALUES (" + literal(c.value) + ")", "like_regexp");
            const auto rows = server.query("SELECT " + r.text + " FROM t", "like_regexp");
            ASSERT_EQ(rows.size(), 1u);
            // A NULL result shows as "<null>", which fails both expectations, so the expression
            // must give a definite 1 or 0.
            EXPECT_EQ(rows[0][0].value_or("<null>"), c.matches ? "1" : "0") << collation << ": " << r.text;
        }
    }
    // The test's database is dropped once all cases have run.
    server.query("DROP DATABASE like_regexp");
}
