// Rows reach the server in batches (LOAD DATA from memory, or multi-row
// INSERTs); a batch the server refuses goes again row by row, so every good
// row arrives, each bad one is reported with its record number and
// duplicate repair works as it does without batches. Each bulk path is
// forced in turn.
#include <gtest/gtest.h>

#include <mysql.h>

#include "SQL/sql_bulk.h"
#include "SQL/sql_engi.h"
#include "UDB/udb_db.h"
#include "common/direct_env.h"
#include "tk/tk_test_util.h"

using namespace direct_test;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct DirectBulk : ::testing::TestWithParam<sql_bulk_path> {
    DirectBulk() { sql_set_bulk_limit(GetParam()); }
    ~DirectBulk() override { sql_set_bulk_limit(sql_bulk_path::load_data); }

    // The run as the agent makes it, in a strict session (the server refuses
    // values it would otherwise change).
    static int run_strict(direct_env& env)
    {
        env.conv->connect_mysql_server();
        if (env.conv->is_mysql_base_exist(env.conv->dest)) env.conv->del_mysql_base(env.conv->dest);
        st_mysql* h = sql_engine::instance().handle();
        const std::string mode = "SET SESSION sql_mode='STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO'";
        EXPECT_EQ(::mysql_real_query(h, mode.data(), mode.size()), 0) << ::mysql_error(h);
        testing::internal::CaptureStdout();
        const int result = (*env.conv)();
        env.console = testing::internal::GetCapturedStdout();
        return result;
    }
};

}  // namespace

TEST_P(DirectBulk, BadRowsAreReportedByRecordAndEveryGoodRowArrives)
{
    const std::string db = std::string("dr_bulk_") + sql_bulk_path_name(GetParam());
    direct_env env(db);
    auto& mix = env.source->add_table("Mix")
                    .column(0, "id", VT_I4, true)
                    .column(5, "code", VT_BSTR)
                    .column(0, "qty", VT_I4)
                    .index(udb_index("PK_Mix", true, true, {"id"}))
                    .index(udb_index("UX_Mix_code", true, false, {"code"}));
    rows expected;
    for (int id = 1; id <= 30; ++id) {
        std::string code = "c" + std::to_string(id);
        ole_variant qty(id * 10);
        if (id == 6) code = "c2";                                     // duplicate of record 2: repaired
        if (id == 9) code = "toolongcode";                           // longer than the column
        if (id == 14) qty = ole_variant(std::string("many"));         // no integer: strict refuses
        mix.row({id, code, qty});
        if (id != 9 && id != 14) expected.push_back({std::to_string(id), code, std::to_string(id * 10)});
    }
    auto& clean = env.source->add_table("Clean").column(0, "id", VT_I4, true).column(0, "t", VT_BSTR);
    for (int id = 1; id <= 50; ++id) clean.row({id, "it's\t\"row\"\n\\" + std::to_string(id)});
    // Three batches (10,000, 10,000 and 1,000 rows): the first two are
    // written while the next is read; the last holds a refused row.
    auto& wide = env.source->add_table("Wide").column(0, "id", VT_I4, true).column(4, "v", VT_BSTR);
    for (int id = 1; id <= 21000; ++id) wide.row({id, id == 20500 ? std::string(9, 'x') : std::string("v")});

    tk_temp_dir dir;
    const std::string journal = dir.file("trace.log");
    int status = 0;
    {
        tk_trace_log log(journal, 2);
        status = run_strict(env);
    }
    EXPECT_EQ(status, tab_exit_with_losses) << env.console;
    EXPECT_TRUE(contains(env.console, "Warning: Table 'Mix': unique key 'UX_Mix_code' (code) relaxed"))
        << env.console;
    EXPECT_TRUE(contains(env.console, "Error:\nMix, record #9: ")) << env.console;
    EXPECT_TRUE(contains(env.console, "Error:\nMix, record #14: ")) << env.console;
    // Repair relaxed the primary key and the unique key: both counted.
    EXPECT_EQ(env.handler->summary_line(), "Conversion incomplete: 3 rows, 2 indexes did not arrive as in the source.");

    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(select(db, "SELECT CAST(id AS CHAR), code, CAST(qty AS CHAR) FROM Mix ORDER BY CAST(id AS CHAR)"),
              expected);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM Clean"), "50");
    EXPECT_EQ(scalar(db, "SELECT t FROM Clean WHERE id = 7"), "it's\t\"row\"\n\\7");
    EXPECT_EQ(select(db, "SELECT COUNT(*), SUM(id) FROM Wide"), (rows{{"20999", std::to_string(21000LL * 21001 / 2 - 20500)}}));

    // The path asked for carried the rows; the refused batch went row by row.
    const std::string trace = tk_slurp(journal);
    EXPECT_TRUE(contains(trace, std::string("Rows of Mix go by: ") + sql_bulk_path_name(GetParam()))) << trace;
    EXPECT_TRUE(contains(trace, "Batch of 30 rows goes row by row")) << trace;
    EXPECT_FALSE(contains(trace, "Batch of 50 rows goes row by row")) << trace;
    EXPECT_TRUE(contains(trace, "Batch of 1000 rows goes row by row")) << trace;
    EXPECT_FALSE(contains(trace, "Batch of 10000 rows goes row by row")) << trace;
}

INSTANTIATE_TEST_SUITE_P(Paths, DirectBulk,
                         ::testing::Values(sql_bulk_path::load_data, sql_bulk_path::insert),
                         [](const auto& info) { return std::string(sql_bulk_path_name(info.param)); });

// A row of a large value rides its LOAD DATA batch, the value fed in
// pieces, as long as its INSERT statement would fit max_allowed_packet; a
// larger one late in its batch sends the batch row by row and is reported
// as a row alone is: every other row arrives exactly once.
TEST(DirectBulkLimit, ALargeRowRidesItsBatchUnlessItsInsertIsOverThePacket)
{
    sql_set_bulk_limit(sql_bulk_path::load_data);
    // New connections see the limit; the harness's own stays as it is.
    server().admin_exec("SET GLOBAL max_allowed_packet = 4194304;");
    const std::string db = "dr_bulk_stream";
    direct_env env(db);
    // Every byte LOAD DATA escapes, past the size of a large value.
    const std::string pattern = std::string("ab'c\\d\0e\nf\tg\rh", 14);
    const std::size_t repeats = 200000;  // 2.8 MB
    std::string large;
    for (std::size_t i = 0; i < repeats; ++i) large += pattern;
    auto& rides = env.source->add_table("Rides").column(0, "id", VT_I4, true).column(0, "v", VT_BSTR);
    auto& over = env.source->add_table("Over").column(0, "id", VT_I4, true).column(0, "v", VT_BSTR);
    for (int id = 1; id <= 1210; ++id) {
        rides.row({id, id == 1201 ? large : std::string(300, 'a' + id % 26)});
        over.row({id, id == 1201 ? large + large : std::string(300, 'a' + id % 26)});
    }
    tk_temp_dir dir;
    const std::string journal = dir.file("trace.log");
    int status = 0;
    {
        tk_trace_log log(journal, 2);
        env.conv->connect_mysql_server();
        if (env.conv->is_mysql_base_exist(env.conv->dest)) env.conv->del_mysql_base(env.conv->dest);
        testing::internal::CaptureStdout();
        status = (*env.conv)();
        env.console = testing::internal::GetCapturedStdout();
    }
    server().admin_exec("SET GLOBAL max_allowed_packet = 67108864;");
    EXPECT_EQ(status, tab_exit_with_losses) << env.console;
    const std::string expected = "REPEAT(CONCAT('ab''c\\\\d', CHAR(0), 'e\\nf\\tg\\rh'), " + std::to_string(repeats) + ")";
    EXPECT_EQ(select(db, "SELECT COUNT(*), COUNT(DISTINCT id), SUM(v = " + expected + ") FROM Rides"),
              (rows{{"1210", "1210", "1"}}));
    EXPECT_EQ(select(db, "SELECT COUNT(*), COUNT(DISTINCT id), MAX(LENGTH(v)) FROM `Over`"),
              (rows{{"1209", "1209", "300"}}));
    // INSERT INTO `Over` VALUES(1201, '...'): the literal escapes ', \\, NUL and CR.
    const std::size_t statement = 12 + 6 + 8 + 4 + 2 + (2 + 18 * 2 * repeats) + 1;
    EXPECT_TRUE(contains(env.console, "Over, record #1201: The row is " + std::to_string(statement) +
                                          " bytes as an INSERT statement, more than the server's max_allowed_packet "
                                          "of 4194304 bytes; it was not sent."))
        << env.console;
    // Only the batch of Over went row by row.
    const std::string trace = tk_slurp(journal);
    const std::size_t over_starts = trace.find("Rows of Over go by: load_data");
    const std::size_t row_by_row = trace.find("Batch of 1210 rows goes row by row");
    EXPECT_TRUE(contains(trace, "Rows of Rides go by: load_data")) << trace;
    ASSERT_NE(over_starts, std::string::npos) << trace;
    ASSERT_NE(row_by_row, std::string::npos) << trace;
    EXPECT_GT(row_by_row, over_starts) << trace;
    EXPECT_EQ(trace.find("Batch of 1210 rows goes row by row", row_by_row + 1), std::string::npos) << trace;
}

namespace {

// Writes a small integer as "(n)": a literal an INSERT takes and LOAD DATA
// has no form for.
class parenthesised_handler : public udb_conversion_handler {
public:
    bool accepts_value(const ole_variant& v) const override { return v.vartype() == VT_I2; }
    bool accepts_column(const t_ftd&) const override { return false; }
    std::string value_literal(const ole_variant& v) const override { return "(" + v.to_string() + ")"; }
    std::string column_form(const t_ftd&, const ole_variant&) const override { return {}; }
    std::string column_definition(const t_ftd&) const override { return {}; }
};

}  // namespace

// A value without a LOAD DATA form late in a batch (after rows the server
// was already loading): the batch is undone and goes again as INSERTs, as
// do the table's later batches; every row arrives exactly once.
TEST(DirectBulkLimit, AValueWithoutLoadDataFormSendsTheTableByInserts)
{
    sql_set_bulk_limit(sql_bulk_path::load_data);
    const std::string db = "dr_bulk_switch";
    direct_env env(db);
    udb_custom_conversion hooks;
    hooks.add(std::make_unique<parenthesised_handler>());
    // Rows of about 110 bytes: the rows before the odd one are several
    // pieces of the LOAD DATA file, sent before it is reached.
    auto& late =
        env.source->add_table("Late").column(0, "id", VT_I4, true).column(0, "n", VT_I4).column(0, "t", VT_BSTR);
    const int odd_row = 9001;
    const std::string filler(100, 't');
    for (int id = 1; id <= 12000; ++id)
        late.row({id, id == odd_row ? ole_variant(static_cast<short>(7)) : ole_variant(id), filler});
    tk_temp_dir dir;
    const std::string journal = dir.file("trace.log");
    int status = 0;
    {
        tk_trace_log log(journal, 2);
        env.conv->connect_mysql_server();
        if (env.conv->is_mysql_base_exist(env.conv->dest)) env.conv->del_mysql_base(env.conv->dest);
        testing::internal::CaptureStdout();
        status = (*env.conv)();
        env.console = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(status, tab_exit_clean) << env.console;
    const long long sum = 12000LL * 12001 / 2 - odd_row + 7;
    EXPECT_EQ(select(db, "SELECT COUNT(*), COUNT(DISTINCT id), SUM(n) FROM Late"),
              (rows{{"12000", "12000", std::to_string(sum)}}));
    EXPECT_EQ(scalar(db, "SELECT n FROM Late WHERE id = 9001"), "7");
    const std::string trace = tk_slurp(journal);
    EXPECT_TRUE(contains(trace, "Rows of Late go by: load_data")) << trace;
    EXPECT_TRUE(contains(trace, "A value has no LOAD DATA form: (7)")) << trace;
    EXPECT_TRUE(contains(trace, "Rows of `Late` go by: insert")) << trace;
    EXPECT_FALSE(contains(trace, "goes row by row")) << trace;
}

// The LOAD DATA form of each literal kind the value layer writes; literals
// of other forms have none (their rows go as INSERTs).
TEST(LoadDataField, LiteralsBecomeFields)
{
    const struct {
        const char* literal;
        const char* field;  // nullptr: no form
    } cases[] = {
        {"NULL", "\\N"},
        {"-12.5e+3", "-12.5e+3"},
        {"\"\"", "''"},
        {"'O\\'Brien'", "'O\\'Brien'"},
        {"'a\\\\b\\0c\\rd'", "'a\\\\b\\0c\\rd'"},
        {"'line\nnext\ttab'", "'line\\nnext\\ttab'"},
        {"'2004-01-31 10:00:00'", "'2004-01-31 10:00:00'"},
        {"0x4A0027", "'J\\0\\''"},
        {"0x5C0A", "'\\\\\\n'"},
        {"0x", "''"},
        {"0x4", nullptr},
        {"b'101'", nullptr},
        {"_binary'x'", nullptr},
        {"'bare'quote'", nullptr},
        {"NOW()", nullptr},
    };
    for (const auto& c : cases) {
        std::string out;
        const bool ok = sql_load_data_field(c.literal, out);
        EXPECT_EQ(ok, c.field != nullptr) << c.literal;
        if (ok && c.field) {
            EXPECT_EQ(out, c.field) << c.literal;
        }
    }
}
