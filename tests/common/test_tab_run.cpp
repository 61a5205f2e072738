// Conversion runs end to end: in-memory sources converted into dump files,
// each dump loaded into a private MariaDB with the real client and compared
// value by value.
#include <gtest/gtest.h>

#include "common/run_env.h"
#include "common/shop_source.h"
#include "support/mariadb_server.h"

using namespace run_test;
using tabulon_test::mariadb_server;

namespace {

// Every test shares this one server and keeps its data apart by loading into a database named
// after its run_env, as run_all and run_list show, so each test must use a name no other test
// uses.
mariadb_server& server()
{
    return mariadb_server::shared();
}

// Loads the dump with the real client; the test fails with its output when
// the client refuses it.
void load(const run_env& env)
{
    // The client reads the dump file at env.path; on a nonzero status the assertion prints the
    // client's error output and the whole dump. ASSERT_EQ in a void helper only leaves this
    // helper, so a caller keeps running after a failed load and its later checks fail too.
    const auto result = server().run_client_file(env.path);
    ASSERT_EQ(result.status, 0) << result.err << "\n" << env.dump_text();
}

rows select(const std::string& db, const std::string& sql)
{
    return server().query(sql, db);
}

std::string scalar(const std::string& db, const std::string& sql)
{
    const rows r = select(db, sql);
    return r.empty() || r[0].empty() || !r[0][0] ? std::string("<none>") : *r[0][0];
}

rows foreign_keys(const std::string& db)
{
    // Each row is (constraint, child table, parent table), in the server's order by constraint
    // name; the expected lists must follow it, so FK_Lines_order comes before FK_Lines_Sales in
    // the renamed test.
    return server().query(
        "SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
        "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" + db +
        "' ORDER BY CONSTRAINT_NAME");
}

rows table_engines(const std::string& db)
{
    // Sorted by table name, so expected lists go alphabetically (Customers, Empty, Orders), not in
    // source order; the size of this list also serves as the count of tables created.
    return server().query("SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='" +
                          db + "' ORDER BY TABLE_NAME");
}

std::string column_type(const std::string& db, const std::string& table, const std::string& column)
{
    return scalar(db, "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + db +
                          "' AND TABLE_NAME='" + table + "' AND COLUMN_NAME='" + column + "'");
}

}  // namespace

TEST(conversion_run, all_tables_reach_mariadb_value_by_value)
{
    // The journal is removed first, so the positions found later come only from this run's trace
    // lines.
    const std::string journal = dump_dir() + "/run_all.log";
    std::remove(journal.c_str());
    std::string console;
    {
        // The trace log and the run environment live only in this block, so both are gone before
        // the console text and the journal are checked below.
        tk_trace_log log(journal, 3);
        run_env env("run_all");
        build_shop(*env.source);
        testing::internal::CaptureStdout();
        EXPECT_EQ(env.run(), 0);
        console = testing::internal::GetCapturedStdout();
        // A zero exit alone is not enough: the converter must also report a completed status, have
        // opened the source as srcdb and set its finished flag.
        EXPECT_EQ(env.conv->last_run_status(), tab_run_status::completed);
        EXPECT_EQ(env.opened_name, "srcdb");
        EXPECT_TRUE(env.conv->finished.load());
        load(env);
    }
    // The exact console text: the database line with its table count, then one line per table with
    // its record count, including 0 for Empty.
    EXPECT_EQ(console,
              "Converting database srcdb (3 tables)\n"
              "Converting table Customers (2 records)\n"
              "Converting table Orders (3 records)\n"
              "Converting table Empty (0 records)\n");
    EXPECT_EQ(select("run_all", "SELECT * FROM Customers ORDER BY 1"), shop_customers());
    EXPECT_EQ(select("run_all", "SELECT * FROM Orders ORDER BY 1"), shop_orders());
    EXPECT_EQ(scalar("run_all", "SELECT COUNT(*) FROM Empty"), "0");
    EXPECT_EQ(foreign_keys("run_all"), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
    EXPECT_EQ(table_engines("run_all"),
              (rows{{"Customers", "InnoDB"}, {"Empty", "InnoDB"}, {"Orders", "InnoDB"}}));
    // Besides its primary key, Orders must arrive with exactly one index.
    EXPECT_EQ(scalar("run_all", "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE "
                                "TABLE_SCHEMA='run_all' AND TABLE_NAME='Orders' AND "
                                "INDEX_NAME<>'PRIMARY'"),
              "1");
    const std::string trace = read_text(journal);
    const auto start = trace.find("Conversion started on ");
    const auto first_table = trace.find("Converting table Customers (2 records)");
    const auto end = trace.find("Conversion ended on ");
    // Only the start and end markers are asserted; first_table is checked through the two ordering
    // comparisons, which require start before the first table line and that line before end.
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(start, first_table);
    EXPECT_LT(first_table, end);
}

TEST(conversion_run, a_table_list_converts_only_the_listed_tables)
{
    run_env env("run_list");
    build_shop(*env.source);
    // The list sets both which tables run and their order (Orders is converted before Customers),
    // and "Missing" is absent from the source.
    env.conv->tables = {"Orders", "Missing", "Customers"};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // A listed table that cannot arrive makes the run incomplete.
    EXPECT_EQ(env.run(), tab_exit_with_losses);
    EXPECT_EQ(env.handler->summary_line(),
              "Conversion incomplete: 1 table did not arrive as in the source.");
    const std::string out = testing::internal::GetCapturedStdout();
    // The missing table is reported on stdout, as "Table Missing not exists", and nothing goes to
    // stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out,
              "Converting database srcdb (3 tables)\n"
              "Converting table Orders (3 records)\n"
              "Table Missing not exists\n"
              "Converting table Customers (2 records)\n");
    load(env);
    // Empty is not listed, so it is not created; the foreign key between the two listed tables
    // still arrives.
    EXPECT_EQ(table_engines("run_list"), (rows{{"Customers", "InnoDB"}, {"Orders", "InnoDB"}}));
    EXPECT_EQ(select("run_list", "SELECT * FROM Customers ORDER BY 1"), shop_customers());
    EXPECT_EQ(select("run_list", "SELECT * FROM Orders ORDER BY 1"), shop_orders());
    EXPECT_EQ(foreign_keys("run_list"), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
}

TEST(conversion_run, control_characters_of_source_names_never_reach_the_terminal)
{
    run_env env("run_escaped");
    // A title-setting sequence, a screen clear and a C1 CSI in table names.
    const std::string evil = "Evil\x1b]0;owned\x07 \xC2\x9B" "2J";
    env.source->add_table(evil)
        .column(0, "id", VT_I4, true, true)
        .index(udb_index("PK_Evil", true, true, {"id"}))
        .row({1});
    // The second name is not in the source, so the "not exists" message is checked for escaping
    // too.
    env.conv->tables = {evil, "Gone\x1b[2J"};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The exit status is not checked here; only what reaches stdout and stderr matters.
    env.run();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // None of the raw bytes may reach stdout: not ESC, not BEL, and not the two-byte C1 sequence.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
    // Each escaped byte is printed as \x with two lowercase hex digits while printable bytes stay:
    // ESC becomes \x1b, BEL \x07, and the UTF-8 pair C2 9B becomes \xc2\x9b.
    EXPECT_NE(out.find("Converting table Evil\\x1b]0;owned\\x07 \\xc2\\x9b2J (1 records)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Table Gone\\x1b[2J not exists\n"), std::string::npos) << out;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST(conversion_run, definitions_only_creates_tables_and_foreign_keys_without_rows)
{
    run_env env("run_defs");
    build_shop(*env.source);
    // With tab_def set, tables and foreign keys are written but no rows.
    env.conv->tab_def = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(env.dump_text().find("INSERT INTO"), std::string::npos);
    load(env);
    EXPECT_EQ(table_engines("run_defs").size(), 3u);
    EXPECT_EQ(scalar("run_defs", "SELECT COUNT(*) FROM Customers"), "0");
    EXPECT_EQ(scalar("run_defs", "SELECT COUNT(*) FROM Orders"), "0");
    EXPECT_EQ(foreign_keys("run_defs"), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
    // Column types are still written in full in this mode: Balance arrives as decimal(19,4).
    EXPECT_EQ(column_type("run_defs", "Customers", "Balance"), "decimal(19,4)");
}

TEST(conversion_run, skip_indexes_writes_myisam_tables_without_indexes_or_foreign_keys)
{
    run_env env("run_skip");
    build_shop(*env.source);
    // With skip_idx set, every table is written as MyISAM, and the dump holds neither InnoDB nor a
    // FOREIGN KEY clause.
    env.conv->skip_idx = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 0);
    testing::internal::GetCapturedStdout();
    const std::string text = env.dump_text();
    EXPECT_NE(text.find("ENGINE=MyISAM"), std::string::npos);
    EXPECT_EQ(text.find("InnoDB"), std::string::npos);
    EXPECT_EQ(text.find("FOREIGN KEY"), std::string::npos);
    load(env);
    EXPECT_EQ(table_engines("run_skip"),
              (rows{{"Customers", "MyISAM"}, {"Empty", "MyISAM"}, {"Orders", "MyISAM"}}));
    // No source index is written; only the key an AUTO_INCREMENT column needs.
    EXPECT_EQ(select("run_skip", "SELECT TABLE_NAME, INDEX_NAME FROM information_schema.STATISTICS "
                                 "WHERE TABLE_SCHEMA='run_skip' ORDER BY 1, 2"),
              (rows{{"Customers", "CustomerID"}, {"Orders", "OrderID"}}));
    EXPECT_TRUE(foreign_keys("run_skip").empty());
    // Rows still arrive unchanged when indexes are skipped.
    EXPECT_EQ(select("run_skip", "SELECT * FROM Orders ORDER BY 1"), shop_orders());
}

namespace {

// "order" is a reserved word under the old rules; "Sales/2004" has a
// character no rule accepts. Lines refers to both.
void build_renamed(tabulon_test::memory_database& db)
{
    db.add_table("order")
        .column(0, "No", VT_I4, true)
        .index(udb_index("PK_order", true, true, {"No"}))
        .row({7});
    db.add_table("Sales/2004")
        .column(0, "SaleID", VT_I4, true)
        .column(20, "Region", VT_BSTR)
        .index(udb_index("PK_Sales", true, true, {"SaleID"}))
        .row({1, "North"})
        .row({2, "South"});
    db.add_table("Lines")
        .column(0, "LineID", VT_I4, true)
        .column(0, "SaleID", VT_I4)
        .column(0, "OrderNo", VT_I4)
        .index(udb_index("PK_Lines", true, true, {"LineID"}))
        .row({100, 2, 7});
    // The arguments give the relationship name, the child table, the parent table by its source
    // name, and the matching child and parent columns, as the expected foreign_keys rows confirm.
    db.relationships().add(
        udb_relationship("FK_Lines_Sales", "", "Lines", "Sales/2004", {"SaleID"}, {"SaleID"}, ""));
    db.relationships().add(
        udb_relationship("FK_Lines_order", "", "Lines", "order", {"OrderNo"}, {"No"}, ""));
}

}  // namespace

TEST(conversion_run, renamed_tables_keep_their_rows_and_foreign_keys_resolve)
{
    run_env env("run_renamed");
    build_renamed(*env.source);
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 0);
    testing::internal::GetCapturedStdout();
    load(env);
    // Under the default rules "Sales/2004" becomes Sales_2004 while "order" keeps its name and is
    // quoted, as the backticks in the SELECT below show.
    EXPECT_EQ(table_engines("run_renamed"),
              (rows{{"Lines", "InnoDB"}, {"order", "InnoDB"}, {"Sales_2004", "InnoDB"}}));
    EXPECT_EQ(select("run_renamed", "SELECT * FROM Sales_2004 ORDER BY 1"),
              (rows{{"1", "North"}, {"2", "South"}}));
    EXPECT_EQ(select("run_renamed", "SELECT * FROM `order`"), (rows{{"7"}}));
    EXPECT_EQ(foreign_keys("run_renamed"),
              (rows{{"FK_Lines_order", "Lines", "order"}, {"FK_Lines_Sales", "Lines", "Sales_2004"}}));
    // The foreign keys hold: a row without its parent is refused.
    const auto bad = server().run_client_sql("INSERT INTO Lines VALUES(101, 9, 7);", "run_renamed");
    EXPECT_NE(bad.status, 0);
}

TEST(conversion_run, old_rules_rename_a_reserved_word_in_every_statement)
{
    run_env env("run_old_rules");
    build_renamed(*env.source);
    // Clearing both modern and new_version selects the oldest rules: bare names and no foreign
    // keys.
    env.conv->dump.modern = false;
    env.conv->dump.new_version = false;
    testing::internal::CaptureStdout();
    // The oldest syntax has no foreign keys: both are left out, and said so.
    const int status = env.run();
    const std::string out = testing::internal::GetCapturedStdout();
    // Dropping the two foreign keys makes the run end with losses, and each is named in the
    // output.
    EXPECT_EQ(status, tab_exit_with_losses) << out;
    EXPECT_NE(out.find("FK_Lines_Sales"), std::string::npos) << out;
    EXPECT_NE(out.find("FK_Lines_order"), std::string::npos) << out;
    const std::string text = env.dump_text();
    EXPECT_NE(text.find("# Created by Tabulon 3.3\n"), std::string::npos) << text;
    // The reserved word is renamed to order00000 in both the CREATE TABLE and the INSERT, and a
    // table named plain order must never be created.
    EXPECT_NE(text.find("CREATE TABLE order00000 ("), std::string::npos) << text;
    EXPECT_NE(text.find("INSERT INTO order00000 VALUES(7);"), std::string::npos) << text;
    EXPECT_NE(text.find("CREATE TABLE Sales_2004 ("), std::string::npos) << text;
    EXPECT_EQ(text.find("CREATE TABLE order ("), std::string::npos) << text;
}

TEST(conversion_run, identity_zero_in_the_first_row_drops_auto_increment_only_without_no_auto_value_on_zero)
{
    struct zero_case {
        bool modern;
        bool dropped;
    };
    // Two cases: with modern off AUTO_INCREMENT is dropped; with modern on the column keeps it.
    // The trace label "new" marks the case with modern off.
    for (const zero_case c : {zero_case{false, true}, zero_case{true, false}}) {
        SCOPED_TRACE(c.modern ? "modern" : "new");
        run_env env("run_identity0");
        env.conv->dump.modern = c.modern;
        env.source->add_table("Codes")
            .column(0, "id", VT_I4, true, true)
            .column(10, "label", VT_BSTR)
            .index(udb_index("PK_Codes", true, true, {"id"}))
            .row({0, "zero"})
            .row({1, "one"});
        testing::internal::CaptureStdout();
        // Removing AUTO_INCREMENT is reported as a loss; keeping it is clean.
        EXPECT_EQ(env.run(), c.dropped ? tab_exit_with_losses : tab_exit_clean);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string text = env.dump_text();
        // The ALTER that removes AUTO_INCREMENT must come before the first INSERT, or the 0 in the
        // first row would be replaced by a generated number.
        const auto alter = text.find("ALTER TABLE `Codes` CHANGE `id` `id` INT NOT NULL;\n");
        const auto first_insert = text.find("INSERT INTO `Codes`");
        ASSERT_NE(first_insert, std::string::npos) << text;
        // In both cases AUTO_INCREMENT appears before the first INSERT, in the table definition.
        EXPECT_LT(text.find("AUTO_INCREMENT"), first_insert);
        const std::string warning =
            "Warning: Table 'Codes': AUTO_INCREMENT removed from column 'id' (the first row's identity "
            "value is 0)\n";
        if (c.dropped) {
            ASSERT_NE(alter, std::string::npos) << text;
            EXPECT_LT(alter, first_insert);
            EXPECT_NE(out.find(warning), std::string::npos) << out;
            // The case that drops AUTO_INCREMENT is checked only in the dump text and is not
            // loaded.
            continue;
        }
        // The dump sets NO_AUTO_VALUE_ON_ZERO: 0 is stored and the column
        // stays auto-numbered.
        EXPECT_EQ(alter, std::string::npos) << text;
        EXPECT_EQ(out.find("Warning:"), std::string::npos) << out;
        load(env);
        EXPECT_EQ(select("run_identity0", "SELECT * FROM Codes ORDER BY 1"),
                  (rows{{"0", "zero"}, {"1", "one"}}));
        EXPECT_EQ(scalar("run_identity0", "SELECT EXTRA FROM information_schema.COLUMNS WHERE "
                                          "TABLE_SCHEMA='run_identity0' AND COLUMN_NAME='id'"),
                  "auto_increment");
    }
}

TEST(conversion_run, date_columns_are_narrowed_after_their_rows)
{
    run_env env("run_dates");
    // Five DATETIME columns for the five cases: d holds only dates, t only times, dt a date and
    // then a date-time, mix a time and then a date, nul only NULL.
    auto& t = env.source->add_table("Events")
                  .column(0, "id", VT_I4, true)
                  .column(0, "d", VT_DATE, false, false, {}, 1)
                  .column(0, "t", VT_DATE, false, false, {}, 1)
                  .column(0, "dt", VT_DATE, false, false, {}, 1)
                  .column(0, "mix", VT_DATE, false, false, {}, 1)
                  .column(0, "nul", VT_DATE, false, false, {}, 1);
    t.row({1, date_of("2004-01-01"), date_of("10:00:00"), date_of("2004-01-01"), date_of("10:00:00"),
           ole_variant()});
    t.row({2, date_of("2004-02-01"), date_of("23:59:58"), date_of("2004-01-01 10:00:00"),
           date_of("2004-01-01"), ole_variant()});
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 0);
    testing::internal::GetCapturedStdout();
    const std::string text = env.dump_text();
    // d narrows to DATE and t to TIME; mix becomes CHAR(19) because times and dates are mixed; dt
    // and nul get no ALTER and stay DATETIME.
    EXPECT_NE(text.find("ALTER TABLE `Events` CHANGE `d` `d` DATE;"), std::string::npos) << text;
    EXPECT_NE(text.find("ALTER TABLE `Events` CHANGE `t` `t` TIME;"), std::string::npos);
    EXPECT_NE(text.find("ALTER TABLE `Events` CHANGE `mix` `mix` CHAR(19);"), std::string::npos);
    EXPECT_EQ(text.find("CHANGE `dt`"), std::string::npos);
    EXPECT_EQ(text.find("CHANGE `nul`"), std::string::npos);
    load(env);
    EXPECT_EQ(column_type("run_dates", "Events", "d"), "date");
    EXPECT_EQ(column_type("run_dates", "Events", "t"), "time");
    EXPECT_EQ(column_type("run_dates", "Events", "dt"), "datetime");
    EXPECT_EQ(column_type("run_dates", "Events", "mix"), "char(19)");
    EXPECT_EQ(column_type("run_dates", "Events", "nul"), "datetime");
    // The date-only value in dt reads back with a midnight time, 2004-01-01 00:00:00.
    EXPECT_EQ(select("run_dates", "SELECT d, t, dt FROM Events ORDER BY id"),
              (rows{{"2004-01-01", "10:00:00", "2004-01-01 00:00:00"},
                    {"2004-02-01", "23:59:58", "2004-01-01 10:00:00"}}));
}
