// Date column analysis: which values narrow a DATETIME column to DATE or
// TIME or turn it into CHAR(19), and the exact statements in both quoting
// forms.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "OLE/ole_date.h"
#include "TK/tk_errco.h"
#include "UDB/udb_db.h"
#include "common/type_map.h"

namespace {

constexpr std::uint32_t v_old = 0x031705;  // 3.23.5: bare names
constexpr std::uint32_t v_new = 0x03172C;  // 3.23.44: grave accents

ole_variant date_value(const char* text)
{
    // An empty text stands for a NULL date and yields an empty variant.
    if (!*text) return ole_variant();
    return ole_date(text).to_variant();
}

// A schema (id INT, OrderDate DATETIME) and records of its date values.
udb_schema orders_schema(bool not_null = false, ole_variant def = {})
{
    udb_schema s;
    s.add(t_ftd(0, "id", VT_I4, true, false));
    s.add(t_ftd(0, "OrderDate", VT_DATE, not_null, false, std::move(def), 1));
    return s;
}

udb_record record_of(const ole_variant& date)
{
    udb_record r;
    // Every record has id 1; only the OrderDate value changes between records.
    r.add(udb_field(ole_variant(1), 4, "id"));
    r.add(udb_field(date, 8, "OrderDate"));
    return r;
}

std::vector<std::string> statements_for(const std::vector<ole_variant>& values, std::uint32_t version,
                                        const udb_schema& schema = orders_schema())
{
    // Each value is fed as one record before the statements are asked for, so the result depends
    // on every value seen and on the version, which picks bare or grave-accent names.
    dates_map map("Orders", schema, tm_kind_datetime);
    for (const ole_variant& v : values) map.add_rec_stat(record_of(v));
    return date_post_statements(schema, map, version);
}

// A destination that keeps the statements it is sent; the first one can be
// made to fail with a standard exception.
class statement_log : public udb_database {
public:
    statement_log() : udb_database("log", udb_mode_new_tables, false) {}
    // Only query is used by the date post-processing here; creating or opening a table yields
    // nothing.
    std::unique_ptr<udb_recordset> create_table(const std::string&, const udb_schema&,
                                                const udb_indexes&) override
    {
        return nullptr;
    }
    std::unique_ptr<udb_recordset> get_table(const std::string&, std::int32_t) override
    {
        return nullptr;
    }
    std::unique_ptr<udb_recordset> query(const std::string& sql) override
    {
        // Only the first call can fail, and only once: failed stays set, so later statements are
        // recorded in sent.
        if (fail_first && sent.empty() && !failed) {
            failed = true;
            // A fail_level of 0 or more throws a toolkit exception of that level; -1 throws a
            // standard exception.
            if (fail_level >= 0) throw tk_exception("refused", fail_level);
            throw std::runtime_error("refused");
        }
        sent.push_back(sql);
        return nullptr;
    }
    bool fail_first = false;
    int fail_level = -1;  // -1: a standard exception; else a toolkit one of this level
    bool failed = false;
    std::vector<std::string> sent;
};

}  // namespace

TEST(dates_map, watches_only_the_date_columns)
{
    // Only OrderDate, column 1, is tracked; before any record its kind is tm_kind_char and seen is
    // false.
    dates_map map("Orders", orders_schema(), tm_kind_datetime);
    ASSERT_EQ(map.entries().size(), 1u);
    EXPECT_EQ(map.entries()[0].column, 1);
    EXPECT_EQ(map.entries()[0].name, "OrderDate");
    EXPECT_EQ(map.entries()[0].kind, tm_kind_char);
    EXPECT_FALSE(map.entries()[0].seen);
}

TEST(date_post_process, column_kinds_give_exactly_these_statements)
{
    struct row {
        const char* what;
        std::vector<const char*> values;
        const char* type;  // nullptr: no statement
    } rows[] = {
        {"dates only", {"2004-01-01", "2004-02-01"}, "DATE"},
        {"times only", {"10:00:00", "23:59:58"}, "TIME"},
        {"dates and date-times", {"2004-01-01", "2004-01-01 10:00:00"}, nullptr},
        {"date-times then a date", {"2004-01-01 10:00:00", "2004-03-01"}, nullptr},
        {"time then date", {"10:00:00", "2004-01-01"}, "CHAR(19)"},
        {"date then time", {"2004-01-01", "10:00:00"}, "CHAR(19)"},
        {"date-time then time", {"2004-01-01 10:00:00", "10:00:00"}, "CHAR(19)"},
        {"all NULL", {"", ""}, nullptr},
        {"NULLs around dates", {"", "2004-01-01", ""}, "DATE"},
    };
    // Each case is built twice, with bare names for v_old and grave accents for v_new, and must
    // give the same type in both forms. Dates with date-times, and all-NULL columns, give no
    // statement; NULLs are skipped around the dates.
    for (const row& r : rows) {
        std::vector<ole_variant> values;
        for (const char* v : r.values) values.push_back(date_value(v));
        const auto bare = statements_for(values, v_old);
        const auto quoted = statements_for(values, v_new);
        if (!r.type) {
            EXPECT_TRUE(bare.empty()) << r.what;
            EXPECT_TRUE(quoted.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(bare.size(), 1u) << r.what;
        ASSERT_EQ(quoted.size(), 1u) << r.what;
        EXPECT_EQ(bare[0], std::string("ALTER TABLE Orders CHANGE OrderDate OrderDate ") + r.type)
            << r.what;
        EXPECT_EQ(quoted[0],
                  std::string("ALTER TABLE `Orders` CHANGE `OrderDate` `OrderDate` ") + r.type)
            << r.what;
    }
}

TEST(date_post_process, a_first_value_that_is_no_date_fixes_char19)
{
    // A first value that is not a date fixes CHAR(19), even though a real date follows.
    const auto s = statements_for({ole_variant("not a date"), date_value("2004-01-01")}, v_new);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], "ALTER TABLE `Orders` CHANGE `OrderDate` `OrderDate` CHAR(19)");
}

TEST(date_post_process, not_null_and_default_follow_the_type)
{
    const udb_schema schema = orders_schema(true, date_value("2000-01-01"));
    const auto s = statements_for({date_value("2004-01-01")}, v_new, schema);
    ASSERT_EQ(s.size(), 1u);
    // NOT NULL and the default are written again with the narrowed type, the default as a
    // double-quoted date without time.
    EXPECT_EQ(s[0],
              "ALTER TABLE `Orders` CHANGE `OrderDate` `OrderDate` DATE NOT NULL DEFAULT \"2000-01-01\"");
}

TEST(date_post_process, a_refused_statement_is_skipped_unless_the_error_stops)
{
    udb_schema schema;
    schema.add(t_ftd(0, "a", VT_DATE, false, false, {}, 1));
    schema.add(t_ftd(0, "b", VT_DATE, false, false, {}, 1));
    udb_record r;
    r.add(udb_field(date_value("2004-01-01"), 8, "a"));
    r.add(udb_field(date_value("10:00:00"), 8, "b"));
    struct row {
        const char* what;
        int fail_level;
        bool leaves;
    } rows[] = {
        {"standard exception", -1, false},
        {"recoverable toolkit error (refused ALTER)", 0, false},
        {"stopping error", 1, true},
        {"internal error", 2, true},
    };
    // Column a (dates) gives the first ALTER, which is refused; b (times) gives the second. Levels
    // -1 and 0 skip the refused one and send b's statement; levels 1 and 2 let the exception out
    // before anything is sent.
    for (const row& c : rows) {
        dates_map map("T", schema, tm_kind_datetime);
        map.add_rec_stat(r);
        statement_log log;
        log.fail_first = true;
        log.fail_level = c.fail_level;
        if (c.leaves) {
            EXPECT_THROW(date_post_process(log, schema, map, v_new), tk_exception) << c.what;
            EXPECT_TRUE(log.sent.empty()) << c.what;
            continue;
        }
        EXPECT_NO_THROW(date_post_process(log, schema, map, v_new)) << c.what;
        ASSERT_EQ(log.sent.size(), 1u) << c.what;
        EXPECT_EQ(log.sent[0], "ALTER TABLE `T` CHANGE `b` `b` TIME") << c.what;
    }
}
