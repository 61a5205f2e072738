// Duplicate resolution: AUTO_INCREMENT removed for a first identity value of
// 0 and on the first duplicate-key error, key indexes turned into plain ones
// on the second, nothing after that and nothing for other errors.
#include <gtest/gtest.h>

#include <mysql.h>

#include "SQL/sql_dupl.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "support/mariadb_server.h"
#include "support/memory_source.h"
#include "support/report_log.h"

namespace {

// Connects the engine's handle to the private MariaDB and prepares a table
// with the key 1.
void connect_private_server(sql_engine& engine)
{
    // The connection is made on the engine's own handle, so each sql_exception built later from
    // engine.handle() reads the error of a query sent through this same connection.
    auto& s = tabulon_test::mariadb_server::shared();
    st_mysql* h = engine.handle();
    // ASSERT_NE inside a void helper only returns from the helper, not from the calling test, so a
    // failed connect shows up again as failed expectations further on.
    ASSERT_NE(::mysql_real_connect(h, s.host().c_str(), s.user().c_str(), s.password().c_str(), nullptr,
                                   s.port(), nullptr, 0),
              nullptr);
    ::mysql_query(h, "CREATE DATABASE IF NOT EXISTS dupl_test");
    ::mysql_query(h, "CREATE TABLE IF NOT EXISTS dupl_test.k (id INT PRIMARY KEY)");
    ::mysql_query(h, "INSERT IGNORE INTO dupl_test.k VALUES(1)");
}

// The real server error the statement raises.
sql_exception server_error(sql_engine& engine, const char* failing_sql)
{
    // EXPECT_NE is used because gtest's ASSERT macros need a void function and this helper returns
    // a value; if the query unexpectedly succeeds, the exception is still built from whatever the
    // handle holds.
    EXPECT_NE(::mysql_query(engine.handle(), failing_sql), 0);
    // Built right after the failing query, before any other call on the handle could replace the
    // client library's stored error number and text.
    return sql_exception(engine.handle());
}

// emp (id identity, code, name) with a primary key on id, a primary-like
// unique key on code, a unique index on name and a plain one on name.
struct emp_fixture {
    // The version goes onto the engine first, so the same emp table can be run under each version
    // word the tests compare.
    explicit emp_fixture(std::uint32_t version)
    {
        engine.set_version(version);
        udb_schema schema;
        // Adding no before id puts the identity column at position 1, the value auto_position() is
        // expected to return.
        schema.add(t_ftd(0, "no", VT_I4, false, false));
        // id is the only column whose last flag is set; a table with that flag clear reports
        // auto_position() of -1, so the flag marks the identity column.
        schema.add(t_ftd(0, "id", VT_I4, true, true));
        schema.add(t_ftd(10, "code", VT_BSTR, true, false));
        schema.add(t_ftd(40, "name", VT_BSTR, false, false));
        udb_indexes indexes;
        // PK_emp is primary and holds id, so the expected repairs leave it in place; UQ_code spans
        // code and no, and its plain replacement must list both in that order.
        indexes.add(udb_index("PK_emp", true, true, {"id"}));
        indexes.add(udb_index("UQ_code", true, false, {"code", "no"}));
        indexes.add(udb_index("IX_name", false, false, {"name"}));
        // UQ_name sits beside the plain IX_name on the same column, and the expected repair still
        // adds its own plain index on name instead of relying on IX_name.
        indexes.add(udb_index("UQ_name", true, false, {"name"}));
        table = db.create_table("emp", schema, indexes);
    }
    // Only id changes between records; no, code and name are the same every time, so each test's
    // outcome depends on the identity value alone.
    udb_record record(int id)
    {
        udb_record r;
        r.add(udb_field(ole_variant(1), 4, "no"));
        r.add(udb_field(ole_variant(id), 4, "id"));
        r.add(udb_field(ole_variant("c"), 10, "code"));
        r.add(udb_field(ole_variant("n"), 40, "name"));
        return r;
    }
    sql_engine engine;
    // The in-memory destination keeps the statements it is sent, and statements() returns them in
    // order, so a test can check the exact ALTER text.
    tabulon_test::memory_database db{"dest", udb_mode_new_tables};
    std::unique_ptr<udb_recordset> table;
};

using tabulon_test::report_log;

}  // namespace

TEST(mysql_resolve_duplicates, identity_zero_in_the_first_record_drops_auto_increment)
{
    emp_fixture f(0x03172C);
    report_log reports;
    mysql_resolve_duplicates r(f.db, *f.table);
    // Zero-based: id is the second column added, after no.
    EXPECT_EQ(r.auto_position(), 1);
    // A nonzero identity value in the first record leaves the column alone and sends nothing.
    r.check_1st_rec(f.record(5));
    EXPECT_TRUE(f.db.statements().empty());
    // A first identity value of 0 gets id restated without AUTO_INCREMENT; otherwise MySQL would
    // replace the 0 with a generated number.
    r.check_1st_rec(f.record(0));
    EXPECT_EQ(f.db.statements(),
              (std::vector<std::string>{"ALTER TABLE `emp` CHANGE `id` `id` INT NOT NULL"}));
    EXPECT_EQ(reports.lines, (std::vector<std::string>{
                                 "column: Table 'emp': AUTO_INCREMENT removed from column 'id' "
                                 "(the first row's identity value is 0)"}));
}

TEST(mysql_resolve_duplicates, identity_zero_keeps_auto_increment_under_no_auto_value_on_zero)
{
    // At this version the zero is stored as given under NO_AUTO_VALUE_ON_ZERO, so no ALTER is sent
    // and nothing is reported.
    emp_fixture f(0x050503);
    report_log reports;
    mysql_resolve_duplicates r(f.db, *f.table);
    r.check_1st_rec(f.record(0));
    EXPECT_TRUE(f.db.statements().empty());
    EXPECT_TRUE(reports.lines.empty());
}

TEST(mysql_resolve_duplicates, old_servers_get_modify_with_bare_names)
{
    // 0x031705 is below 0x031706, where backtick quoting begins in QuotingFollowsTheVersion, so
    // the statement uses MODIFY with unquoted names.
    emp_fixture f(0x031705);
    mysql_resolve_duplicates r(f.db, *f.table);
    r.check_1st_rec(f.record(0));
    EXPECT_EQ(f.db.statements(), (std::vector<std::string>{"ALTER TABLE emp MODIFY id INT NOT NULL"}));
}

TEST(mysql_resolve_duplicates, a_table_without_identity_sends_nothing_for_zero)
{
    // No fixture here; the engine still has its starting version of 0.
    sql_engine engine;
    tabulon_test::memory_database db{"dest", udb_mode_new_tables};
    udb_schema schema;
    schema.add(t_ftd(0, "id", VT_I4, true, false));
    // The only column has its identity flag clear, so there is no AUTO_INCREMENT to remove and a
    // zero id sends no statement.
    auto table = db.create_table("plain", schema, udb_indexes());
    mysql_resolve_duplicates r(db, *table);
    EXPECT_EQ(r.auto_position(), -1);
    udb_record rec;
    rec.add(udb_field(ole_variant(0), 4, "id"));
    r.check_1st_rec(rec);
    EXPECT_TRUE(db.statements().empty());
}

TEST(mysql_resolve_duplicates, two_duplicate_key_repairs_then_none)
{
    // The same statement that a first identity value of 0 produces on this older version.
    const std::string remove = "ALTER TABLE `emp` CHANGE `id` `id` INT NOT NULL";
    // PK_emp holds the identity column: kept. IX_name is not unique: kept.
    const std::vector<std::string> relax = {
        "ALTER TABLE `emp` DROP INDEX `UQ_code`",
        "ALTER TABLE `emp` ADD INDEX (`code`,`no`)",
        "ALTER TABLE `emp` DROP INDEX `UQ_name`",
        "ALTER TABLE `emp` ADD INDEX (`name`)",
    };
    // One report per relaxed key, naming it with its columns in index order.
    const std::vector<std::string> relax_reports = {
        "index: Table 'emp': unique key 'UQ_code' (code, no) relaxed to a plain index: rows that are "
        "distinct in the source collide on it in the destination",
        "index: Table 'emp': unique key 'UQ_name' (name) relaxed to a plain index: rows that are "
        "distinct in the source collide on it in the destination",
    };
    struct repair_case {
        std::uint32_t version;
        // Each entry is the full list the destination holds after that repair, so later entries
        // repeat the earlier statements.
        std::vector<std::vector<std::string>> after_each;  // statements after repair 1, 2
    };
    // Under NO_AUTO_VALUE_ON_ZERO (modern) AUTO_INCREMENT cannot cause a
    // duplicate: the keys are relaxed at once and the column keeps it.
    const repair_case cases[] = {
        {0x03172C, {{remove}, {remove, relax[0], relax[1], relax[2], relax[3]}}},
        {0x050503, {relax, relax}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        emp_fixture f(c.version);
        // Only this test needs the server, because handle_if is given real sql_exception objects
        // read from a live connection.
        connect_private_server(f.engine);
        // connect_private_server already inserted key 1, so this insert fails on the primary key.
        const sql_exception duplicate = server_error(f.engine, "INSERT INTO dupl_test.k VALUES(1)");
        // The misspelled VALUES keyword raises a syntax error, whose code the next asserts show is
        // 0x400000 plus the server's error number.
        const sql_exception syntax = server_error(f.engine, "INSERT INTO dupl_test.k VALUS(2)");
        // If the server raised anything else, the rest of the case would test the wrong error, so
        // the case stops here.
        ASSERT_EQ(duplicate.code(), 0x400426);
        ASSERT_EQ(syntax.code(), 0x400000 + 1064);
        report_log reports;
        mysql_resolve_duplicates r(f.db, *f.table);

        // An error other than a duplicate key is not handled and changes nothing.
        EXPECT_FALSE(r.handle_if(syntax));
        EXPECT_TRUE(f.db.statements().empty());

        // First repair: the older version only removes AUTO_INCREMENT, the modern one relaxes the
        // unique keys at once.
        EXPECT_TRUE(r.handle_if(duplicate));
        EXPECT_EQ(f.db.statements(), c.after_each[0]);
        // The modern case has only one repair to offer, so the next duplicate is refused and the
        // case ends here.
        if (c.after_each[0] == relax) {
            EXPECT_EQ(reports.lines, relax_reports);
            EXPECT_FALSE(r.handle_if(duplicate));
            continue;
        }
        // The older version's second repair relaxes the same two unique keys, appending their four
        // statements after the earlier CHANGE.
        EXPECT_TRUE(r.handle_if(duplicate));
        EXPECT_EQ(f.db.statements(), c.after_each[1]);
        std::vector<std::string> expected_reports = {
            "column: Table 'emp': AUTO_INCREMENT removed from column 'id' (rows collided on a unique "
            "key)"};
        expected_reports.insert(expected_reports.end(), relax_reports.begin(), relax_reports.end());
        EXPECT_EQ(reports.lines, expected_reports);

        // A third duplicate is refused without sending anything, and repairs() stays at the two
        // applied.
        EXPECT_FALSE(r.handle_if(duplicate));
        EXPECT_EQ(f.db.statements().size(), c.after_each[1].size());
        EXPECT_EQ(r.repairs(), 2u);
    }
}

TEST(mysql_resolve_duplicates, a_primary_key_without_identity_is_dropped_and_reindexed)
{
    sql_engine engine;
    engine.set_version(0x050503);
    tabulon_test::memory_database db{"dest", udb_mode_new_tables};
    udb_schema schema;
    schema.add(t_ftd(0, "a", VT_I4, true, false));
    schema.add(t_ftd(0, "b", VT_I4, true, false));
    udb_indexes indexes;
    // A composite primary key with no identity column; it has no index name to drop, so it goes
    // with DROP PRIMARY KEY and comes back as a plain index on a and b.
    indexes.add(udb_index("PK_t", true, true, {"a", "b"}));
    auto table = db.create_table("t", schema, indexes);
    mysql_resolve_duplicates r(db, *table);
    // Called directly, without a duplicate error first, to get the relaxing step on its own.
    r.update_indexes();
    EXPECT_EQ(db.statements(), (std::vector<std::string>{"ALTER TABLE `t` DROP PRIMARY KEY",
                                                        "ALTER TABLE `t` ADD INDEX (`a`,`b`)"}));
}
