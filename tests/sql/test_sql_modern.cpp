// Today's servers: the target a version text names, the session mode, and the
// CREATE TABLE decisions (types, the row limit, key prefixes, defaults,
// referential actions) that a plan and both destinations share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQL/sql_engi.h"
#include "SQL/sql_modern.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_rel.h"
#include "UDB/udb_sche.h"

namespace {

// Versions pack major, minor and patch into one byte each, as the first test's table shows:
// 0x0A0B13 is 10.11.19 and 0x080024 is 8.0.36. The flag marks MariaDB. These three targets give no
// collation list, unlike mariadb_listed further down.
const sql_target k_mariadb{0x0A0B13, true};
const sql_target k_mysql57{0x050708, false};
const sql_target k_mysql8{0x080024, false};

// Builds a source column the way the schema reader hands one over. Size, name and value kind go to
// the constructor, and the source type name, precision and scale are set after it. Precision and
// scale stay -1 when a case gives none, as for money, bit or the integer kinds.
t_ftd src_column(const std::string& name, const std::string& type, ole_vartype kind, std::uint32_t size = 0,
                 int precision = -1, int scale = -1)
{
    t_ftd f(size, name, kind, false, false);
    f.src_type = type;
    f.src_precision = precision;
    f.src_scale = scale;
    return f;
}

class SqlModern : public ::testing::Test {
protected:
    sql_engine engine;
};

}  // namespace

TEST_F(SqlModern, TargetFromTheServersVersionText)
{
    struct target_case {
        const char* text;
        std::uint32_t version;
        bool mariadb;
        bool modern;
    };
    // Each case traces a text to its packed version. "5.5.5-10.3.39-MariaDB" skips the leading
    // 5.5.5- and reads 10.3.39, giving 0x0A0327. The modern line falls between MariaDB 10.2 and
    // 10.3 and between MySQL 5.7.7 and 5.7.8. A text with no version gives version 0, not MariaDB
    // and not modern.
    const target_case cases[] = {
        {"10.11.19-MariaDB-0+deb12u1", 0x0A0B13, true, true},
        {"5.5.5-10.3.39-MariaDB", 0x0A0327, true, true},
        {"10.2.44-MariaDB", 0x0A022C, true, false},  // MariaDB below 10.3
        {"8.0.36", 0x080024, false, true},
        {"5.7.8-log", 0x050708, false, true},
        {"5.7.7", 0x050707, false, false},
        {"5.6.51", 0x050633, false, false},
        {"no version", 0, false, false},
    };
    for (const auto& c : cases) {
        const sql_target t = sql_target_of(c.text);
        EXPECT_EQ(t.version, c.version) << c.text;
        EXPECT_EQ(t.mariadb, c.mariadb) << c.text;
        EXPECT_EQ(sql_is_modern(t), c.modern) << c.text;
    }
    // These limits feed sql_modern_key below, where a 17-column key is refused on MySQL 8 but
    // taken on MariaDB. CHECK enforcement is false only for the MySQL 5.7 target.
    EXPECT_EQ(sql_max_key_parts(k_mariadb), 32u);
    EXPECT_EQ(sql_max_key_parts(k_mysql8), 16u);
    EXPECT_TRUE(sql_enforces_checks(k_mariadb));
    EXPECT_FALSE(sql_enforces_checks(k_mysql57));
    EXPECT_TRUE(sql_enforces_checks(k_mysql8));
}

TEST_F(SqlModern, SessionModeStaysStrictAndDropsOnlyReadingModes)
{
    // A strict mode is always kept and the existing modes stay in their order.
    // NO_AUTO_VALUE_ON_ZERO is appended when missing, so a zero loaded into an auto-increment
    // column is stored as zero instead of drawing the next value.
    EXPECT_EQ(sql_session_mode("STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
                               "NO_ENGINE_SUBSTITUTION"),
              "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION,"
              "NO_AUTO_VALUE_ON_ZERO");
    // ANSI_QUOTES, ANSI and NO_BACKSLASH_ESCAPES change how statement text is read (double quotes
    // as names, backslashes in strings), so they are dropped. The other modes stay, and
    // STRICT_TRANS_TABLES goes first because no strict mode was given.
    EXPECT_EQ(sql_session_mode("REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI,"
                               "NO_BACKSLASH_ESCAPES"),
              "STRICT_TRANS_TABLES,REAL_AS_FLOAT,PIPES_AS_CONCAT,IGNORE_SPACE,NO_AUTO_VALUE_ON_ZERO");
    // An empty mode list still yields both added modes.
    EXPECT_EQ(sql_session_mode(""), "STRICT_TRANS_TABLES,NO_AUTO_VALUE_ON_ZERO");
    // STRICT_ALL_TABLES counts as strict, so STRICT_TRANS_TABLES is not added, and a mode already
    // present is not appended a second time.
    EXPECT_EQ(sql_session_mode("STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO"), "STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO");
}

TEST_F(SqlModern, SourceTypesBecomeTheTypesADbaWouldWrite)
{
    struct type_case {
        t_ftd field;
        const char* type;
        bool noted;
    };
    // The bool tells whether the choice carries a note. Notes come with seven fractional digits
    // cut to six, datetimeoffset kept only as text, a timestamp that no longer changes by itself,
    // and xml, the spatial types, hierarchyid and sql_variant. BINARY holds at most 255 bytes, so
    // binary(300) becomes VARBINARY(300). A size of 0 or 2147483647 maps to LONGTEXT or LONGBLOB.
    const type_case cases[] = {
        {src_column("a", "date", VT_BSTR, 10, 10, 0), "DATE", false},
        {src_column("a", "time", VT_BSTR, 16, 16, 7), "TIME(6)", true},
        {src_column("a", "time", VT_BSTR, 8, 8, 0), "TIME", false},
        {src_column("a", "datetime2", VT_BSTR, 27, 27, 7), "DATETIME(6)", true},
        {src_column("a", "datetime2", VT_BSTR, 22, 22, 2), "DATETIME(2)", false},
        {src_column("a", "datetime", VT_DATE, 23, 23, 3), "DATETIME(3)", false},
        {src_column("a", "smalldatetime", VT_DATE, 16, 16, 0), "DATETIME", false},
        {src_column("a", "datetimeoffset", VT_BSTR, 34, 34, 7), "VARCHAR(34)", true},
        {src_column("a", "binary", VT_BLOB, 16), "BINARY(16)", false},
        {src_column("a", "binary", VT_BLOB, 300), "VARBINARY(300)", false},
        {src_column("a", "varbinary", VT_BLOB, 8000), "VARBINARY(8000)", false},
        {src_column("a", "varbinary", VT_BLOB, 0), "LONGBLOB", false},
        {src_column("a", "image", VT_BLOB, 2147483647), "LONGBLOB", false},
        {src_column("a", "timestamp", VT_BLOB, 8), "BINARY(8)", true},  // no longer changes by itself
        {src_column("a", "uniqueidentifier", VT_BLOB, 0), "BINARY(16)", false},
        {src_column("a", "nchar", VT_BSTR, 10), "VARCHAR(10)", false},  // CHAR would drop the blanks
        {src_column("a", "char", VT_BSTR, 300), "VARCHAR(300)", false},
        {src_column("a", "nvarchar", VT_BSTR, 4000), "VARCHAR(4000)", false},
        {src_column("a", "varchar", VT_BSTR, 8000), "VARCHAR(8000)", false},
        {src_column("a", "nvarchar", VT_BSTR, 0), "LONGTEXT", false},
        {src_column("a", "varchar", VT_BSTR, 2147483647), "LONGTEXT", false},
        {src_column("a", "ntext", VT_BSTR, 1073741823), "LONGTEXT", false},
        {src_column("a", "xml", VT_BSTR, 0), "LONGTEXT", true},
        {src_column("a", "decimal", VT_DECIMAL, 0, 10, 2), "DECIMAL(10,2)", false},
        {src_column("a", "numeric", VT_DECIMAL, 0, 38, 0), "DECIMAL(38,0)", false},
        {src_column("a", "money", VT_CY), "DECIMAL(19,4)", false},
        {src_column("a", "smallmoney", VT_CY), "DECIMAL(10,4)", false},
        {src_column("a", "bit", VT_BOOL), "TINYINT(1)", false},
        {src_column("a", "tinyint", VT_UI1), "TINYINT UNSIGNED", false},
        {src_column("a", "float", VT_R8), "DOUBLE", false},
        {src_column("a", "real", VT_R4), "FLOAT", false},
        {src_column("a", "hierarchyid", VT_BLOB, 892), "VARBINARY(892)", true},
        {src_column("a", "geography", VT_BLOB, 0), "LONGBLOB", true},
        {src_column("a", "geometry", VT_BLOB, 0), "LONGBLOB", true},
        {src_column("a", "sql_variant", VT_BLOB, 0), "LONGBLOB", true},
        // A user type keeps the older rule of its kind.
        {src_column("a", "phone", VT_BSTR, 20), "VARCHAR(20)", false},
    };
    for (const auto& c : cases) {
        const sql_type_choice t = sql_modern_type(c.field, k_mariadb);
        EXPECT_EQ(t.type, c.type) << c.field.src_type << "(" << c.field.size << ")";
        EXPECT_EQ(!t.note.empty(), c.noted) << c.field.src_type << ": " << t.note;
    }
    // MySQL takes 30 decimals, MariaDB 38: the integer digits stay.
    const t_ftd wide = src_column("a", "decimal", VT_DECIMAL, 0, 38, 36);
    EXPECT_EQ(sql_modern_type(wide, k_mariadb).type, "DECIMAL(38,36)");
    // Traced: the scale 36 is cut to 30 and the precision drops by the same 6, from 38 to 32, so
    // the 2 integer digits remain. The change is reported as a loss on the column.
    const sql_type_choice narrowed = sql_modern_type(wide, k_mysql8);
    EXPECT_EQ(narrowed.type, "DECIMAL(32,30)");
    EXPECT_EQ(narrowed.note_kind, tk_loss::column);
}

TEST_F(SqlModern, WideRowsMoveTheWidestUnkeyedColumnsToText)
{
    // Each nvarchar(255) as VARCHAR(255) in utf8mb4 counts 255 × 4 bytes plus 2 length bytes,
    // 1,022 bytes. So 70 of them come to 71,540 bytes before null bits, and some must move for the
    // row to fit.
    udb_schema schema;
    for (int i = 0; i < 70; ++i)
        schema.add(src_column("c" + std::to_string(i), "nvarchar", VT_BSTR, 255));
    udb_indexes indexes;
    // The unique index on c0 keeps that column a VARCHAR. All columns here are equally wide, so
    // which unkeyed ones move is decided by count alone.
    indexes.add(udb_index("UX_c0", true, false, {"c0"}));
    const std::vector<sql_type_choice> types = sql_modern_types(schema, indexes, k_mariadb);
    ASSERT_EQ(types.size(), 70u);
    // The row sum starts with one null bit per column rounded up to whole bytes: (70 + 7) / 8 = 9
    // bytes. Each choice then adds its own row_bytes.
    std::uint32_t row = (70 + 7) / 8;
    int moved = 0;
    for (const sql_type_choice& t : types) {
        row += t.row_bytes;
        if (t.type == "TEXT") {
            ++moved;
            EXPECT_EQ(t.note_kind, tk_loss::column);
            EXPECT_NE(t.note.find("VARCHAR(255) becomes TEXT"), std::string::npos) << t.note;
        }
    }
    EXPECT_LE(row, sql_modern_row_bytes);
    EXPECT_GT(moved, 0);
    // As few as needed: one fewer would not fit.
    EXPECT_GT(row + 1022 - 12, sql_modern_row_bytes);
    EXPECT_EQ(types[0].type, "VARCHAR(255)");  // the keyed column stays
}

TEST_F(SqlModern, KeysTakePrefixesAndStayWithinTheLimits)
{
    // Types are chosen with no indexes, so body (size 0) is LONGTEXT and title is VARCHAR(1000).
    // Each key part's bytes are then counted against a 3,072-byte key.
    udb_schema schema;
    schema.add(src_column("id", "int", VT_I4));
    schema.add(src_column("body", "nvarchar", VT_BSTR, 0));
    schema.add(src_column("title", "nvarchar", VT_BSTR, 1000));
    schema.add(src_column("code", "nvarchar", VT_BSTR, 100));
    schema.add(src_column("node", "hierarchyid", VT_BLOB, 892));
    udb_indexes none;
    const std::vector<sql_type_choice> types = sql_modern_types(schema, none, k_mariadb);

    // code is VARCHAR(100), 400 bytes in utf8mb4, plus the 4-byte int. That is well under 3,072
    // bytes, so the unique key is created whole and with no note.
    sql_key_choice k = sql_modern_key({"code", "id"}, true, schema, types, k_mariadb);
    EXPECT_TRUE(k.created);
    EXPECT_TRUE(k.unique);
    EXPECT_TRUE(k.note.empty());
    EXPECT_EQ(k.parts[0].prefix, 0u);

    // A hierarchyid key keeps every value apart: whole bytes, still unique.
    k = sql_modern_key({"node"}, true, schema, types, k_mariadb);
    EXPECT_TRUE(k.created);
    EXPECT_TRUE(k.unique);
    EXPECT_EQ(k.parts[0].prefix, 0u);

    // A TEXT column gets a prefix; the key is 3,072 bytes at most.
    k = sql_modern_key({"id", "body"}, false, schema, types, k_mariadb);
    ASSERT_TRUE(k.created);
    EXPECT_EQ(k.parts[0].prefix, 0u);
    // Traced: the int id takes 4 of the 3,072 bytes and each utf8mb4 character takes 4, so the
    // TEXT prefix is (3072 − 4) / 4 = 767 characters, and the note reports it.
    EXPECT_EQ(k.parts[1].prefix, (3072u - 4u) / 4u);
    EXPECT_FALSE(k.note.empty());

    // A unique key that needs a prefix would refuse distinct values: it is a
    // plain index, and says so.
    k = sql_modern_key({"title"}, true, schema, types, k_mariadb);
    ASSERT_TRUE(k.created);
    EXPECT_FALSE(k.unique);
    // title needs 1000 × 4 = 4,000 bytes, so it gets the whole budget as a 3072 / 4 =
    // 768-character prefix. Two titles alike in those characters would clash, hence the dropped
    // uniqueness.
    EXPECT_EQ(k.parts[0].prefix, 768u);
    EXPECT_NE(k.note.find("not unique"), std::string::npos);

    // 17 columns: MariaDB takes them, MySQL does not.
    udb_schema many;
    std::vector<std::string> names;
    for (int i = 0; i < 17; ++i) {
        names.push_back("k" + std::to_string(i));
        many.add(src_column(names.back(), "int", VT_I4));
    }
    // The 17 types are chosen once for MySQL 8 and reused for both key calls, so only the target's
    // key part limit differs: 32 on MariaDB, 16 on MySQL.
    const std::vector<sql_type_choice> many_types = sql_modern_types(many, none, k_mysql8);
    EXPECT_TRUE(sql_modern_key(names, true, many, many_types, k_mariadb).created);
    const sql_key_choice refused = sql_modern_key(names, true, many, many_types, k_mysql8);
    EXPECT_FALSE(refused.created);
    EXPECT_NE(refused.note.find("at most 16"), std::string::npos);
}

TEST_F(SqlModern, DefaultExpressionsAndTimeTexts)
{
    const sql_type_choice dt3 = sql_modern_type(src_column("a", "datetime", VT_DATE), k_mariadb);
    const sql_type_choice sdt = sql_modern_type(src_column("a", "smalldatetime", VT_DATE), k_mariadb);
    const sql_type_choice dt6 = sql_modern_type(src_column("a", "datetime2", VT_BSTR, 27, 27, 7), k_mariadb);
    const sql_type_choice date = sql_modern_type(src_column("a", "date", VT_BSTR, 10, 10, 0), k_mariadb);
    const sql_type_choice text = sql_modern_type(src_column("a", "nvarchar", VT_BSTR, 20), k_mariadb);
    // getdate(), CURRENT_TIMESTAMP and sysdatetime() become CURRENT_TIMESTAMP with the column's
    // fractional digits: 3 for DATETIME(3), none for DATETIME, 6 for DATETIME(6). Outer
    // parentheses, even doubled, are stripped. No default is written for a DATE or text column,
    // for another function such as newid(), or for arithmetic around the call.
    EXPECT_EQ(sql_default_expression("(getdate())", dt3), "CURRENT_TIMESTAMP(3)");
    EXPECT_EQ(sql_default_expression("(CURRENT_TIMESTAMP)", sdt), "CURRENT_TIMESTAMP");
    EXPECT_EQ(sql_default_expression("((sysdatetime()))", dt6), "CURRENT_TIMESTAMP(6)");
    EXPECT_EQ(sql_default_expression("(getdate())", date), "");
    EXPECT_EQ(sql_default_expression("(getdate())", text), "");
    EXPECT_EQ(sql_default_expression("(newid())", dt3), "");
    EXPECT_EQ(sql_default_expression("(getdate()+(1))", dt3), "");

    // Fractions are cut, not rounded, to the digits given (.1234567 to .123456). With 0 digits the
    // fraction is dropped, a one-digit year is padded to four digits, and a text with no fraction
    // gets none added even when 6 digits are allowed.
    EXPECT_EQ(sql_fit_time_text("2005-01-31 10:20:30.1234567", 6), "2005-01-31 10:20:30.123456");
    EXPECT_EQ(sql_fit_time_text("2005-01-31 10:20:30.997", 3), "2005-01-31 10:20:30.997");
    EXPECT_EQ(sql_fit_time_text("2005-01-31 10:20:00.000", 0), "2005-01-31 10:20:00");
    EXPECT_EQ(sql_fit_time_text("1-01-01 00:00:00.0000000", 6), "0001-01-01 00:00:00.000000");
    EXPECT_EQ(sql_fit_time_text("1-01-01", 0), "0001-01-01");
    EXPECT_EQ(sql_fit_time_text("23:59:59.9999999", 6), "23:59:59.999999");
    EXPECT_EQ(sql_fit_time_text("23:59:59", 6), "23:59:59");
}

TEST_F(SqlModern, ReferentialActions)
{
    // A NO ACTION update adds no ON UPDATE part, and -1 on both sides gives no clause at all.
    EXPECT_EQ(sql_fk_action_clause(udb_fk_cascade, udb_fk_no_action).clause, " ON DELETE CASCADE");
    EXPECT_EQ(sql_fk_action_clause(udb_fk_set_null, udb_fk_cascade).clause, " ON DELETE SET NULL ON UPDATE CASCADE");
    EXPECT_EQ(sql_fk_action_clause(-1, -1).clause, "");
    // SET DEFAULT on delete is left out while the update action is kept, and the choice carries a
    // note saying so.
    const sql_fk_action_choice d = sql_fk_action_clause(udb_fk_set_default, udb_fk_cascade);
    EXPECT_EQ(d.clause, " ON UPDATE CASCADE");
    EXPECT_EQ(d.note, "ON DELETE SET DEFAULT left out: InnoDB refuses SET DEFAULT");
}

TEST_F(SqlModern, CollationsKeepTheSourcesCaseRuleAndItsAccentRuleWhereTheTargetCan)
{
    // 10.6.18 in the packed form, a MariaDB that gets the same fallbacks as MySQL 5.7 in the cases
    // below.
    const sql_target mariadb_10_6{0x0A0612, true};
    // What SHOW COLLATION lists decides over the version: a MariaDB 10.11
    // that lists no uca1400 collation.
    const sql_target mariadb_listed{0x0A0B13, true, sql_coll_bin | sql_coll_unicode_ci};
    struct collation_case {
        const char* source;
        sql_target target;
        const char* collate;
        bool folded;  // accents the source keeps apart compare equal
    };
    // The case rule is matched first, and the accent rule where the target has a fitting
    // collation. Without an accent-sensitive, case-insensitive one, CI_AS falls to
    // utf8mb4_unicode_ci and reports accents folded. CS_AS falls to utf8mb4_bin, which keeps case
    // and accents apart. The BIN collations shown map to utf8mb4_bin, and an empty source gives an
    // empty name.
    const collation_case cases[] = {
        {"SQL_Latin1_General_CP1_CI_AS", k_mariadb, "utf8mb4_uca1400_as_ci", false},
        {"SQL_Latin1_General_CP1_CI_AS", k_mysql8, "utf8mb4_0900_as_ci", false},
        // No accent-sensitive, case-insensitive collation: the case rule is
        // kept, the accents fold.
        {"Latin1_General_CI_AS", k_mysql57, "utf8mb4_unicode_ci", true},
        {"Latin1_General_CI_AS", mariadb_10_6, "utf8mb4_unicode_ci", true},
        {"Latin1_General_CI_AS", mariadb_listed, "utf8mb4_unicode_ci", true},
        {"Latin1_General_CI_AI", k_mysql57, "utf8mb4_unicode_ci", false},
        {"Latin1_General_CI_AI", k_mariadb, "utf8mb4_uca1400_ai_ci", false},
        {"Latin1_General_CI_AI", k_mysql8, "utf8mb4_0900_ai_ci", false},
        {"Latin1_General_CS_AS", k_mysql57, "utf8mb4_bin", false},
        {"Latin1_General_CS_AS", k_mariadb, "utf8mb4_uca1400_as_cs", false},
        {"Latin1_General_CS_AS", k_mysql8, "utf8mb4_0900_as_cs", false},
        {"Latin1_General_CS_AS", mariadb_listed, "utf8mb4_bin", false},
        {"Latin1_General_BIN2", k_mariadb, "utf8mb4_bin", false},
        {"SQL_Latin1_General_CP850_BIN", k_mysql8, "utf8mb4_bin", false},
        {"Latin1_General_100_CS_AI", k_mariadb, "utf8mb4_uca1400_ai_cs", false},
        // No case-sensitive, accent-insensitive one: accents kept apart.
        {"Latin1_General_100_CS_AI", k_mysql8, "utf8mb4_0900_as_cs", false},
        {"Latin1_General_100_CS_AI_SC", k_mysql57, "utf8mb4_bin", false},
        {"", k_mariadb, "", false},
    };
    for (const auto& c : cases) {
        const sql_collation_choice choice = sql_modern_collation_choice(c.source, c.target);
        EXPECT_EQ(choice.name, c.collate) << c.source << " version=" << std::hex << c.target.version;
        EXPECT_EQ(choice.accents_folded, c.folded) << c.source << " version=" << std::hex << c.target.version;
        // The case rule always survives.
        if (*c.source) {
            EXPECT_EQ(sql_dest_text_rules(choice.name)->case_sensitive,
                      sql_source_text_rules(c.source)->case_sensitive)
                << c.source;
        }
    }
}

TEST_F(SqlModern, DumpTargetsChooseTheirServersCollations)
{
    struct target_case {
        const char* name;
        const char* ci_as;
        const char* ci_ai;
        const char* cs_as;
    };
    // An empty name, any, mysql-5.7 and mariadb-10.3 all choose unicode_ci for both
    // case-insensitive sources, losing the accent rule, and utf8mb4_bin for the case-sensitive
    // one. Only mysql-8.0 and mariadb-10.10 keep both rules.
    const target_case cases[] = {
        {"", "utf8mb4_unicode_ci", "utf8mb4_unicode_ci", "utf8mb4_bin"},
        {"any", "utf8mb4_unicode_ci", "utf8mb4_unicode_ci", "utf8mb4_bin"},
        {"mysql-5.7", "utf8mb4_unicode_ci", "utf8mb4_unicode_ci", "utf8mb4_bin"},
        {"mysql-8.0", "utf8mb4_0900_as_ci", "utf8mb4_0900_ai_ci", "utf8mb4_0900_as_cs"},
        {"mariadb-10.3", "utf8mb4_unicode_ci", "utf8mb4_unicode_ci", "utf8mb4_bin"},
        {"mariadb-10.10", "utf8mb4_uca1400_as_ci", "utf8mb4_uca1400_ai_ci", "utf8mb4_uca1400_as_cs"},
    };
    for (const auto& c : cases) {
        const sql_dump_target* target = sql_dump_target_named(c.name);
        ASSERT_NE(target, nullptr) << c.name;
        EXPECT_TRUE(sql_is_modern(target->target)) << c.name;
        EXPECT_EQ(sql_modern_collation("SQL_Latin1_General_CP1_CI_AS", target->target), c.ci_as) << c.name;
        EXPECT_EQ(sql_modern_collation("Latin1_General_CI_AI", target->target), c.ci_ai) << c.name;
        EXPECT_EQ(sql_modern_collation("Latin1_General_CS_AS", target->target), c.cs_as) << c.name;
    }
    EXPECT_STREQ(sql_dump_target_named("")->name, "any");
    // CHECK constraints are enforced on the MySQL 8 target.
    EXPECT_TRUE(sql_enforces_checks(sql_dump_target_named("mysql-8.0")->target));
    // Names must match exactly. A bare product name, another capitalisation, a trailing blank or
    // an unlisted version such as mariadb-10.11 finds no target.
    for (const char* unknown : {"mysql", "MySQL-8.0", "mariadb-10.11", "mysql-8.0 "})
        EXPECT_EQ(sql_dump_target_named(unknown), nullptr) << unknown;
}

TEST_F(SqlModern, DestinationCollationNamesTellTheirRules)
{
    struct rules_case {
        const char* name;
        bool case_sensitive;
        bool accent_sensitive;
    };
    // Rules come from the name's parts. bin and cs are sensitive to both case and accents unless
    // an ai part says otherwise, and ci alone, as in general_ci or unicode_ci, folds accents.
    // as_ci keeps accents apart, and a nopad part changes neither rule.
    const rules_case cases[] = {
        {"utf8mb4_bin", true, true},         {"utf8mb4_general_ci", false, false},
        {"utf8mb4_unicode_ci", false, false}, {"utf8mb4_uca1400_as_ci", false, true},
        {"utf8mb4_0900_ai_ci", false, false}, {"utf8mb4_0900_as_cs", true, true},
        {"utf8mb4_uca1400_ai_cs", true, false}, {"latin1_general_cs", true, true},
        {"utf8mb4_uca1400_nopad_as_ci", false, true}, {"utf8mb4_0900_bin", true, true},
    };
    for (const auto& c : cases) {
        const std::optional<sql_text_rules> r = sql_dest_text_rules(c.name);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->case_sensitive, c.case_sensitive) << c.name;
        EXPECT_EQ(r->accent_sensitive, c.accent_sensitive) << c.name;
    }
    EXPECT_FALSE(sql_dest_text_rules("").has_value());
}
