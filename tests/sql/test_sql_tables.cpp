// sql_database and sql_recordset against a real server: CREATE TABLE from a
// source schema, existing-table rules, read-back of an existing table,
// paging, the three INSERT forms and values that travel unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OLE/ole_date.h"
#include "SQL/sql_exce.h"
#include "sql/sql_server_env.h"

using namespace sql_test;

namespace {

// The four columns cover an auto-increment key, a sized text with a default, a DECIMAL whose
// detail packs precision into the high byte and scale into the low byte (0x0A02 gives
// DECIMAL(10,2)), and a boolean. The constructor takes size, name, kind, not-null flag,
// auto-increment flag, default and detail, in that order.
udb_schema emp_schema()
{
    udb_schema s;
    s.add(t_ftd(0, "id", VT_I4, true, true));
    s.add(t_ftd(50, "name", VT_BSTR, false, false, ole_variant("x")));
    s.add(t_ftd(0, "amount", VT_DECIMAL, false, false, {}, 0x0A02));
    s.add(t_ftd(0, "flag", VT_BOOL, false, false));
    return s;
}

// Builds one primary, unique index named "PK" over a single column, as create_table expects for
// its key.
udb_indexes pk(const char* column)
{
    udb_indexes ix;
    ix.add(udb_index("PK", true, true, {column}));
    return ix;
}

// The pairs keep their order, so a test can give columns out of schema order or add names the
// table lacks. The append tests rely on this.
udb_record record_of(std::vector<std::pair<std::string, ole_variant>> values)
{
    udb_record r;
    for (auto& [name, value] : values) r.add(udb_field(value, 0, name));
    return r;
}

}  // namespace

// Creates a table from emp_schema, then checks both the server's catalog and the schema the
// returned recordset reads back.
TEST(SqlTables, CreateTableReadsTheNewTableBack)
{
    server_db s("tab_create");
    std::unique_ptr<udb_recordset> rs = s.db->create_table("emp", emp_schema(), pk("id"));
    ASSERT_NE(rs, nullptr);
    // The name is looked up without regard to case, so "EMP" finds the table created as "emp".
    EXPECT_TRUE(s.db->is_table_exist("EMP"));
    EXPECT_EQ(s.scalar("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='tab_create' "
                       "AND TABLE_NAME='emp'"),
              "InnoDB");
    // The boolean column is stored as tinyint(1). That is why the read-back below reports VT_I1
    // rather than VT_BOOL.
    EXPECT_EQ(s.scalar("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA="
                       "'tab_create' AND COLUMN_NAME='flag'"),
              "tinyint(1)");
    const udb_schema& back = rs->schema();
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].vartype, VT_I4);
    EXPECT_TRUE(back[0].auto_increment);
    EXPECT_TRUE(back[0].not_null);
    EXPECT_EQ(back[1].vartype, VT_BSTR);
    EXPECT_EQ(back[1].size, 50u);  // characters, not utf8mb4 bytes
    EXPECT_EQ(back[1].default_value.to_string(), "x");
    EXPECT_EQ(back[2].vartype, VT_DECIMAL);
    EXPECT_EQ(back[2].detail, 0x0A02);
    EXPECT_EQ(back[3].vartype, VT_I1);
    ASSERT_EQ(rs->indexes().size(), 1u);
    EXPECT_TRUE(rs->indexes()[0].primary);
    // conform_to runs from source to target here. The read-back still accepts the original schema
    // even though the boolean came back as VT_I1.
    EXPECT_TRUE(emp_schema().conform_to(back));  // a merge into it is accepted
}

TEST(SqlTables, TableTypeFollowsTheForeignKeyFlag)
{
    server_db s("tab_myisam");
    // With foreign keys switched off, create_table chooses MyISAM. No indexes were passed and no
    // column is an identity, so the catalog must show zero index rows.
    s.engine.set_fk_capable(0);
    udb_schema one;
    one.add(t_ftd(0, "a", VT_I4, false, false));
    s.db->create_table("plain", one, {});
    EXPECT_EQ(s.scalar("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='tab_myisam'"),
              "MyISAM");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE "
                       "TABLE_SCHEMA='tab_myisam'"),
              "0");
}

// Only "code" is in the primary key, yet "seq" is auto-increment. create_table must give seq an
// index of its own, so both names appear in STATISTICS.
TEST(SqlTables, UnindexedIdentityGetsItsOwnIndex)
{
    server_db s("tab_identity");
    udb_schema schema;
    schema.add(t_ftd(0, "code", VT_I4, true, false));
    schema.add(t_ftd(0, "seq", VT_I4, true, true));
    std::unique_ptr<udb_recordset> rs = s.db->create_table("t", schema, pk("code"));
    EXPECT_EQ(s.scalar("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY COLUMN_NAME) FROM "
                       "information_schema.STATISTICS WHERE TABLE_SCHEMA='tab_identity'"),
              "code,seq");
    EXPECT_TRUE(rs->schema()[1].auto_increment);
}

TEST(SqlTables, ExistingTablesByOpenMode)
{
    server_db s("tab_existing");
    s.select("CREATE TABLE orders (a INT, b VARCHAR(3))");
    s.select("INSERT INTO orders VALUES (7, 'old')");
    // In new-tables mode an existing table counts as a clash even when the requested name differs
    // only in case.
    s.reopen(udb_mode_new_tables);
    EXPECT_EQ(s.db->tables(), std::vector<std::string>{"orders"});
    EXPECT_THROW(s.db->create_table("ORDERS", emp_schema(), {}), tk_mail_assertion);

    s.reopen(udb_mode_reuse_tables);
    // In reuse mode the existing table is opened as it stands. emp_schema and the requested key
    // are ignored, so both the two-column schema and the old row survive.
    std::unique_ptr<udb_recordset> rs = s.db->create_table("ORDERS", emp_schema(), pk("id"));
    ASSERT_NE(rs, nullptr);
    // The recordset reports the name as the server stores it, not as the caller spelled it.
    EXPECT_EQ(rs->name(), "orders");
    EXPECT_EQ(rs->schema().size(), 2u);  // the existing table, untouched
    EXPECT_EQ(rs->record_count(), 1);
    EXPECT_EQ(s.scalar("SELECT b FROM orders"), "old");

    // delete_tab matches the name regardless of case. It returns true only after the table has
    // gone from the catalog as well.
    EXPECT_TRUE(s.db->delete_tab("Orders"));
    EXPECT_FALSE(s.db->is_table_exist("orders"));
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='tab_existing'"),
              "0");
    // Deleting or opening a table that no longer exists raises an internal assertion, not a server
    // error.
    EXPECT_THROW(s.db->delete_tab("orders"), tk_mail_assertion);
    EXPECT_THROW(s.db->get_table("orders", udb_mode_read_only), tk_mail_assertion);
}

TEST(SqlTables, RefusedCreateLeavesNoTableListed)
{
    server_db s("tab_refused");
    // The 70-character name is refused by the server itself. The error surfaces as an
    // sql_exception whose code lies above 0x400000.
    const std::string too_long(70, 'n');
    try {
        s.db->create_table(too_long, emp_schema(), {});
        ADD_FAILURE() << "created";
    } catch (const sql_exception& e) {
        EXPECT_GT(e.code(), 0x400000);  // the server's number (1103 on MariaDB)
    }
    // The refused create must leave nothing behind, so the name must not be reported as an
    // existing table.
    EXPECT_FALSE(s.db->is_table_exist(too_long));
}

TEST(SqlTables, QueryReturnsRowsOrNothing)
{
    server_db s("tab_query");
    // Statements that return no result set yield nullptr, so callers can tell DDL and DML apart
    // from a SELECT.
    EXPECT_EQ(s.db->query("CREATE TABLE q (a INT)"), nullptr);
    EXPECT_EQ(s.db->query("INSERT INTO q VALUES (1), (2)"), nullptr);
    std::unique_ptr<udb_recordset> rows = s.db->query("SELECT a, NULL FROM q ORDER BY a");
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->record_count(), 2);
    rows->reset();
    EXPECT_EQ((*rows->get_item())[0].to_long(), 1);
    // The SELECT's literal NULL column must come back as a null variant, not as an empty string or
    // zero.
    EXPECT_TRUE((*rows->get_item())[1].is_null());
    rows->next();
    EXPECT_EQ((*rows->get_item())[0].to_long(), 2);
    rows->next();
    EXPECT_TRUE(rows->is_eof());
    try {
        s.db->query("SELEKT 1");
        ADD_FAILURE() << "accepted";
    } catch (const sql_exception& e) {
        // A server error number is offset by 0x400000 to form the exception code; here the code is
        // 0x400000 + 1064. sql_message_for has no text for such codes, so the server's message is
        // kept.
        EXPECT_EQ(e.code(), 0x400000 + 1064);
        EXPECT_EQ(sql_message_for(e.code()), nullptr);  // the server's own text stays
    }
}

TEST(SqlReadBack, ExistingTableColumnsDefaultsAndIndexes)
{
    server_db s("tab_readback");
    // The table covers every column family that read-back maps, plus a composite primary key
    // listed as (b, a), a unique key and a plain two-column key.
    s.db->query(
        "CREATE TABLE rb (a INT NOT NULL, b VARCHAR(20) NOT NULL DEFAULT 'dflt', t TEXT, bl BLOB, "
        "d DECIMAL(10,2) DEFAULT 1.50, dt DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00', "
        "dd DATE, tm TIME, big BIGINT UNSIGNED, n INT DEFAULT 5, "
        "vb VARCHAR(30) COLLATE utf8mb4_bin, vbin VARBINARY(16), lt LONGTEXT, lb LONGBLOB, "
        "PRIMARY KEY (b, a), UNIQUE KEY ux (n), KEY ix (dd, tm))");
    s.reopen(udb_mode_reuse_tables);
    std::unique_ptr<udb_recordset> rs = s.db->get_table("rb", udb_mode_read_only);
    const udb_schema& c = rs->schema();
    ASSERT_EQ(c.size(), 14u);
    // Each case holds the expected kind, the detail word and the default as text; an empty
    // default_text means no default.
    struct column_case {
        const char* name;
        ole_vartype kind;
        std::int32_t detail;
        const char* default_text;
    };
    const column_case cases[] = {
        {"a", VT_I4, 0, ""},          {"b", VT_BSTR, 0, "dflt"},  {"t", VT_BSTR, 0, ""},
        {"bl", VT_BLOB, 0, ""},       {"d", VT_DECIMAL, 0x0A02, "1.50"}, {"dt", VT_DATE, 1, ""},
        {"dd", VT_DATE, 2, ""},       {"tm", VT_DATE, 3, ""},     {"big", VT_UI8, 2, ""},
        {"n", VT_I4, 0, "5"},
    };
    // Only the first ten columns are in the table. Columns 10 to 13 (vb, vbin, lt, lb) are checked
    // one by one below.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(c[i].name, cases[i].name);
        EXPECT_EQ(c[i].vartype, cases[i].kind) << cases[i].name;
        EXPECT_EQ(c[i].detail, cases[i].detail) << cases[i].name;
        EXPECT_EQ(c[i].default_value.to_string(), cases[i].default_text) << cases[i].name;
    }
    EXPECT_TRUE(c[5].not_null);
    EXPECT_TRUE(c[5].default_value.is_null());  // the zero date is no default
    // A TEXT column reads back with size 65535. This matches the top of the range that
    // get_native_type maps back to TEXT.
    EXPECT_EQ(c[2].size, 65535u);
    EXPECT_EQ(c[1].size, 20u);   // characters of a utf8mb4 column
    EXPECT_EQ(c[10].size, 30u);  // also with a binary collation
    EXPECT_EQ(c[11].size, 16u);  // bytes
    // LONGTEXT and LONGBLOB take any source text or image: unlimited, so a
    // source ntext or text column conforms in merge mode.
    EXPECT_EQ(c[12].size, 0u);
    EXPECT_EQ(c[13].size, 0u);
    // A source text column at the largest 32-bit size still conforms to the unlimited LONGTEXT
    // column.
    EXPECT_TRUE(t_ftd(2147483647, "t", VT_BSTR, false, false).conform_to(c[12]));
    const udb_indexes& ix = rs->indexes();
    ASSERT_EQ(ix.size(), 3u);
    // Key columns keep their declared order (b then a), not the table's column order.
    EXPECT_EQ(ix.get_index("PRIMARY").fields, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(ix.get_index("PRIMARY").primary);
    EXPECT_TRUE(ix.get_index("ux").unique);
    EXPECT_FALSE(ix.get_index("ux").primary);
    EXPECT_FALSE(ix.get_index("ix").unique);
    EXPECT_EQ(ix.get_index("ix").fields, (std::vector<std::string>{"dd", "tm"}));
}

TEST(SqlReadBack, PagesOf256Rows)
{
    server_db s("tab_pages");
    // CREATE TABLE ... SELECT with 599 UNION ALL branches fills n with 0 to 599 in a single
    // statement. Row i therefore holds the value i.
    std::string sql = "CREATE TABLE p (n INT NOT NULL PRIMARY KEY) SELECT 0 AS n";
    for (int i = 1; i < 600; ++i) sql += " UNION ALL SELECT " + std::to_string(i);
    s.db->query(sql);
    // Reopening in reuse mode makes get_table read the table back from the server rather than
    // through the handle that created it.
    s.reopen(udb_mode_reuse_tables);
    std::unique_ptr<udb_recordset> rs = s.db->get_table("p", udb_mode_read_only);
    EXPECT_EQ(rs->record_count(), 600);
    rs->reset();
    int seen = 0;
    // Walking all 600 rows crosses two page boundaries, at 256 and 512. Each row must hold its own
    // index.
    for (; !rs->is_eof(); rs->next(), ++seen) {
        ASSERT_NE(rs->get_item(), nullptr) << seen;
        ASSERT_EQ((*rs->get_item())[0].to_long(), seen);
    }
    EXPECT_EQ(seen, 600);
    // Back over a page boundary: the row before the page is loaded again.
    rs->reset();
    // 256 steps from row 0 land on the first row of the second page. prev then needs row 255,
    // which is on the first page and must be fetched again.
    for (int i = 0; i < 256; ++i) rs->next();
    EXPECT_EQ((*rs->get_item())[0].to_long(), 256);
    rs->prev();
    EXPECT_EQ((*rs->get_item())[0].to_long(), 255);
    rs->next();
    EXPECT_EQ((*rs->get_item())[0].to_long(), 256);
}

TEST(SqlAppend, ThreeFormsPairValuesWithColumnsByName)
{
    server_db s("tab_append");
    udb_schema schema;
    schema.add(t_ftd(0, "a", VT_I4, false, false));
    schema.add(t_ftd(10, "b", VT_BSTR, false, false));
    std::unique_ptr<udb_recordset> rs = s.db->create_table("t", schema, pk("a"));
    // The first form gives every column, in schema order.
    rs->append_record(record_of({{"a", 1}, {"b", "one"}}));
    // Values are matched to columns by name without regard to case, so "A" fills a. The unknown
    // "z" is dropped.
    rs->append_record(record_of({{"b", "two"}, {"z", 99}, {"A", 2}}));  // more values than columns
    // Columns missing from the record are left out of the INSERT, so b becomes NULL in the third
    // row.
    rs->append_record(record_of({{"A", 3}}));                          // fewer values
    EXPECT_EQ(rs->record_count(), 3);
    EXPECT_EQ(s.select("SELECT a, b FROM t ORDER BY a"),
              (rows{{"1", "one"}, {"2", "two"}, {"3", std::nullopt}}));
    try {
        // Two names that match no column, with one matching, are refused before any SQL is sent.
        // This is a tk_exception at level 0 carrying sql_msg_not_conform, not a server error.
        rs->append_record(record_of({{"a", 4}, {"c", "x"}, {"d", 1}}));
        ADD_FAILURE() << "appended";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.message(), sql_msg_not_conform);
        EXPECT_EQ(e.level(), 0);
    }
    try {
        // A duplicate primary key reaches the server and comes back as an sql_exception. The count
        // afterwards shows that nothing was added.
        rs->append_record(record_of({{"a", 1}, {"b", "dup"}}));
        ADD_FAILURE() << "appended";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400426);
    }
    EXPECT_EQ(rs->record_count(), 3);
}

TEST(SqlAppend, ValuesArriveByteForByte)
{
    server_db s("tab_values");
    udb_schema schema;
    schema.add(t_ftd(0, "k", VT_I4, true, false));
    schema.add(t_ftd(0, "s", VT_BSTR, false, false));
    schema.add(t_ftd(0, "bin", VT_BLOB, false, false));
    schema.add(t_ftd(0, "d", VT_DATE, false, false, {}, 1));
    // Detail 0x1204 gives DECIMAL(18,4). That holds the 14 integer and 4 fraction digits of the
    // value appended below.
    schema.add(t_ftd(0, "m", VT_DECIMAL, false, false, {}, 0x1204));
    std::unique_ptr<udb_recordset> rs = s.db->create_table("v", schema, pk("k"));
    // Quote, backslash, NUL, line ends and multi-byte characters; the length
    // comes from the literal itself (it holds a NUL, so strlen would stop early).
    static const char raw[] = "O'Brien \\ \"q\" \0 nul \r\n \xF0\x9F\x98\x80 \xC3\xAB";
    // sizeof counts the terminating NUL that the literal adds, so subtracting one keeps every
    // byte, the embedded NUL included.
    const std::string text(raw, sizeof raw - 1);
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x27, 0x5C, 0x0A};
    udb_record r;
    r.add(udb_field(1, 0, "k"));
    r.add(udb_field(ole_variant(text), 0, "s"));
    r.add(udb_field(ole_variant(bytes), 0, "bin"));
    r.add(udb_field(ole_date("2004-02-29 23:59:59").to_variant(), 0, "d"));
    r.add(udb_field(ole_variant::from_string("-12345678901234.5678", VT_DECIMAL), 0, "m"));
    rs->append_record(r);
    // HEX(bin) is compared as text, so the check does not depend on how the client returns raw
    // bytes.
    const rows back = s.select("SELECT s, HEX(bin), d, m FROM v");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][0], text);
    EXPECT_EQ(back[0][1], "00FF275C0A");
    EXPECT_EQ(back[0][2], "2004-02-29 23:59:59");
    EXPECT_EQ(back[0][3], "-12345678901234.5678");
}

TEST(SqlTables, ReadOnlyDatabaseAndVanishedTable)
{
    server_db s("tab_readonly");
    s.db->create_table("t", emp_schema(), pk("id"));
    // Read-only mode refuses create_table and delete_tab with internal assertions. Opening an
    // existing table still works.
    s.reopen(udb_mode_read_only);
    EXPECT_THROW(s.db->create_table("u", emp_schema(), {}), tk_mail_assertion);
    EXPECT_THROW(s.db->delete_tab("t"), tk_mail_assertion);
    std::unique_ptr<udb_recordset> rs = s.db->get_table("t", udb_mode_read_only);
    // A query result is read-only as well: appending to it raises an assertion before anything
    // reaches the server.
    EXPECT_THROW(s.db->query("SELECT 1")->append_record(udb_record()), tk_mail_assertion);
    // A table dropped by another client: its next page is an error, not an empty page.
    s.select("DROP TABLE t");
    // reset fetches the first page again. The drop by another connection therefore surfaces as
    // server error 0x400000 + 1146 at that point.
    try {
        rs->reset();
        ADD_FAILURE() << "no error";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000 + 1146);
    }
}

TEST(SqlAppend, StatementTextsOfTheThreeForms)
{
    // sql_insert_statement is never handed this engine. The version set here reaches it through
    // state the engine shares, as the changed output after the later set_version shows.
    sql_engine engine;
    engine.set_version(0x040012);
    udb_schema emp;
    emp.add(t_ftd(0, "id", VT_I4, true, false));
    emp.add(t_ftd(20, "name", VT_BSTR, false, false));
    emp.add(t_ftd(0, "boss", VT_I4, false, false));
    // When the record matches the schema column for column, the form without a column list is
    // used. The quote in O'Brien is escaped with a backslash and the empty variant becomes NULL.
    EXPECT_EQ(sql_insert_statement("emp", emp,
                                   record_of({{"id", 1}, {"name", "O'Brien"}, {"boss", ole_variant()}})),
              "INSERT INTO `emp` VALUES(1, 'O\\'Brien', NULL)");
    udb_schema two;
    two.add(t_ftd(0, "id", VT_I4, true, false));
    two.add(t_ftd(20, "name", VT_BSTR, false, false));
    // The record has more values than the schema has columns, so the INSERT names its columns. The
    // extra "boss" is left out.
    EXPECT_EQ(sql_insert_statement("emp", two, record_of({{"id", 1}, {"name", "x"}, {"boss", 2}})),
              "INSERT INTO `emp`(`id`, `name`) VALUES( 1, 'x')");
    // The record has fewer values, so only the matching column is named. It is spelled as the
    // schema spells it, not as the record does.
    EXPECT_EQ(sql_insert_statement("emp", emp, record_of({{"NAME", "y"}})),
              "INSERT INTO `emp`(`name`) VALUES( 'y')");
    // Under this older version setting the table name carries no backticks. The empty string is
    // written as a pair of double quotes.
    engine.set_version(0x031705);
    EXPECT_EQ(sql_insert_statement("emp", two, record_of({{"id", 2}, {"name", ""}})),
              "INSERT INTO emp VALUES(2, \"\")");
}

TEST(SqlTables, CreateStatementTextByVersion)
{
    // The journal is deleted first so that statements from an earlier run cannot satisfy the
    // searches below.
    const std::string journal = std::string(TABULON_BINARY_DIR) + "/sql_create_journal.log";
    std::remove(journal.c_str());
    udb_schema emp;
    emp.add(t_ftd(0, "id", VT_I4, true, true));
    emp.add(t_ftd(50, "name", VT_BSTR, false, false, ole_variant("x")));
    {
        // The log and the server live in this block, so both have ended before the journal file is
        // read.
        tk_trace_log log(journal, 2);
        server_db s("tab_create_text");
        s.db->create_table("emp", emp, pk("id"));
        // Servers of the TYPE= era: today's server refuses the clause, the
        // statement shows the choice.
        for (std::uint32_t version : {0x03171Eu, 0x031728u}) {
            // Changing the version after the first create changes only the clause create_table
            // writes. The server still refuses both TYPE= statements.
            s.engine.set_version(version);
            EXPECT_THROW(s.db->create_table("old" + std::to_string(version), emp, pk("id")),
                         sql_exception);
        }
    }
    std::ifstream in(journal);
    std::stringstream text;
    text << in.rdbuf();
    const std::string columns =
        " (`id` INT NOT NULL AUTO_INCREMENT, `name` VARCHAR(50) DEFAULT 'x', PRIMARY KEY (`id`))";
    // The first statement uses ENGINE= with a charset. The two older versions write TYPE=MyISAM
    // and TYPE=InnoDB respectively. Each must appear as a whole line after the "Run SQL query: "
    // prefix.
    for (const std::string& statement :
         {"CREATE TABLE `emp`" + columns + " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
          "CREATE TABLE `old" + std::to_string(0x03171E) + "`" + columns + " TYPE=MyISAM",
          "CREATE TABLE `old" + std::to_string(0x031728) + "`" + columns + " TYPE=InnoDB"})
        EXPECT_NE(text.str().find("Run SQL query: " + statement + "\n"), std::string::npos)
            << statement << "\n" << text.str().substr(0, 3000);
}
