// A modern-syntax dump of in-memory tables holding every kind of column and
// value loads into a real MariaDB with the real client, and every value reads
// back equal to what was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "OLE/ole_dec.h"
#include "common/sql_dump.h"
#include "support/mariadb_server.h"
#include "support/memory_source.h"
#include "tk/tk_test_util.h"
#include "support/test_values.h"

namespace {

using tabulon_test::db_row;
using tabulon_test::mariadb_server;
using tabulon_test::memory_database;
using cell = std::optional<std::string>;

using tabulon_test::make_time;

// Holds a quote, double quotes, backslashes, an embedded NUL, CR LF and non-ASCII UTF-8 bytes, so
// every escaping rule of the dump and the client is exercised by one value.
const char k_tricky_raw[] = "it's \"q\" C:\\tmp\\ a\0b\r\nline2 \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
// The length is passed explicitly, so the embedded NUL stays inside the string; sizeof counts the
// terminator, hence the minus one.
const std::string k_tricky(k_tricky_raw, sizeof k_tricky_raw - 1);
const std::vector<std::uint8_t> k_bytes = {0x00, 0x27, 0x5C, 0xFF, 0x0A, 0x22};

// The source: three tables that together hold every kind.
void build_source(memory_database& src)
{
    // Only the id column gets true in the fifth argument, and it is the column the test later
    // expects to carry AUTO_INCREMENT 7.
    auto& kinds = src.add_table("kinds");
    // The four VT_DATE columns differ only in their last argument; the expected read-back shows
    // c_dt and c_dc as date and time, c_d as a date alone and c_t as a time alone.
    kinds.column(0, "id", VT_I4, false, true)
        .column(0, "c_i2", VT_I2)
        .column(0, "c_i4", VT_I4)
        .column(0, "c_r4", VT_R4)
        .column(0, "c_r8", VT_R8)
        .column(0, "c_cy", VT_CY)
        .column(0, "c_dt", VT_DATE, false, false, {}, 1)
        .column(0, "c_d", VT_DATE, false, false, {}, 2)
        .column(0, "c_t", VT_DATE, false, false, {}, 3)
        .column(0, "c_dc", VT_DATE, false, false, {}, 0)
        .column(255, "c_str", VT_BSTR)
        .column(0, "c_text", VT_BSTR)
        .column(0, "c_bool", VT_BOOL)
        .column(0, "c_dec", VT_DECIMAL, false, false, {}, 0x2604)
        .column(0, "c_i1", VT_I1)
        .column(0, "c_ui1", VT_UI1)
        .column(0, "c_ui2", VT_UI2)
        .column(0, "c_ui4", VT_UI4)
        .column(0, "c_i8", VT_I8)
        .column(0, "c_ui8", VT_UI8)
        .column(0, "c_int", VT_INT)
        .column(0, "c_uint", VT_UINT)
        .column(0, "c_blob", VT_BLOB)
        .column(16, "c_small_blob", VT_BLOB)
        .index(udb_index("PK_kinds", true, true, {"id"}));
    // Identity value 0 must stay 0.
    kinds.row({ole_variant(0), ole_variant(static_cast<short>(-32768)), ole_variant(std::numeric_limits<int>::min()),
               ole_variant(0.25f), ole_variant(-1234.5), ole_variant(*ole_currency::parse("-922337203685477.5808")),
               ole_variant(make_time(2005, 1, 31, 10, 20, 30)), ole_variant(make_time(1999, 12, 31, 0, 0, 0)),
               ole_variant(make_time(0, 0, 0, 22, 30, 15)), ole_variant(make_time(2004, 2, 29, 23, 59, 59)),
               ole_variant(k_tricky), ole_variant(k_tricky + k_tricky), ole_variant(true),
               ole_variant(*ole_decimal::parse("-1234567890123456789012345678901234.5678")),
               ole_variant(static_cast<signed char>(-128)), ole_variant(static_cast<unsigned char>(255)),
               ole_variant(static_cast<unsigned short>(65535)), ole_variant(4294967295u),
               ole_variant(std::numeric_limits<std::int64_t>::min()),
               ole_variant(std::numeric_limits<std::uint64_t>::max()), ole_variant(7), ole_variant(8u),
               ole_variant(k_bytes), ole_variant(std::vector<std::uint8_t>{0x4A, 0x4B})});
    // Every value NULL (the identity column takes the next number).
    std::vector<ole_variant> nulls(24);
    // The 24 default-constructed variants are empty; id is set to 5 so ORDER BY id places this row
    // second and the foreign key from composite has a target.
    nulls[0] = ole_variant(5);
    // A row with an empty value in all 23 other columns must read back as NULL in each of them.
    kinds.row(nulls);
    // Empty texts and an empty binary value stay empty; other empty values
    // become NULL.
    std::vector<ole_variant> empties(24);
    // Index 10 is c_str, 11 is c_text and 22 is c_blob; the other 20 columns are left empty and
    // are expected back as NULL.
    empties[0] = ole_variant(6);
    empties[10] = ole_variant("");
    empties[11] = ole_variant("");
    empties[22] = ole_variant(std::vector<std::uint8_t>{});
    kinds.row(empties);

    // Exercises a two-column primary key, a unique index, a reserved word as a column name, a name
    // with a semicolon and a column default.
    auto& comp = src.add_table("composite");
    // The third argument is true only for a, b and qty;count, the two key columns and the one with
    // a default.
    comp.column(0, "a", VT_I4, true)
        .column(10, "b", VT_BSTR, true)
        .column(20, "code", VT_BSTR)
        .column(0, "order", VT_I4)           // reserved word, kept in backquotes
        .column(0, "qty;count", VT_I2, true, false, ole_variant(static_cast<short>(3)))  // renamed
        .column(0, "kinds_id", VT_I4)
        .index(udb_index("PK_composite", true, true, {"a", "b"}))
        .index(udb_index("ux_code", true, false, {"code"}))
        .index(udb_index("ix_order", false, false, {"order", "qty;count"}));
    // kinds_id 0 points at the kinds row whose identity value is 0, so the foreign key loads only
    // if that 0 is not renumbered.
    comp.row({ole_variant(1), ole_variant("x"), ole_variant("C1"), ole_variant(10), ole_variant(static_cast<short>(2)),
              ole_variant(0)});
    // The empty order value reads back as NULL, while the empty qty;count value reads back as its
    // default 3; kinds_id 5 points at the all-NULL kinds row.
    comp.row({ole_variant(1), ole_variant("y"), ole_variant("C2"), ole_variant(), ole_variant(), ole_variant(5)});

    // The expected constraint lists composite as the referencing table and kinds as the referenced
    // one, with kinds_id matched to id.
    src.relationships().add(
        udb_relationship("FK_kinds_composite", "", "composite", "kinds", {"kinds_id"}, {"id"}, ""));
}

// Copies the source into the dump as a conversion run does.
void write_dump(memory_database& src, dmp_database& dump)
{
    // Every table and its rows are written before any relationship, so both ends of a foreign key
    // exist when the constraint is declared.
    for (const std::string& name : src.tables()) {
        auto in = src.get_table(name, udb_mode_read_only);
        auto out = dump.create_table(name, in->schema(), in->indexes());
        // Cursor loop: reset moves to the first record and next advances until is_eof, appending
        // each record unchanged.
        for (in->reset(); !in->is_eof(); in->next()) out->append_record(*in->get_item());
    }
    dump.create_relationships(src.relationships());
    // Closed here, before the caller's unique dump object goes out of scope.
    dump.close();
}

// Swaps the argument order of query so each call reads as server, database, then SQL.
std::vector<db_row> rows(const mariadb_server& s, const std::string& db, const std::string& sql)
{
    return s.query(sql, db);
}

// The parameter is the dump's line_break option; the suite runs it with 0 and 1.
struct DumpIntoMariaDb : ::testing::TestWithParam<std::uint32_t> {};

}  // namespace

// One run per line-break setting, each writing and loading its own database.
TEST_P(DumpIntoMariaDb, EveryKindLoadsAndReadsBackEqual)
{
    // One server is shared across tests, so each test works in a database of its own.
    mariadb_server& server = mariadb_server::shared();
    sql_engine engine;
    tk_temp_dir dir;
    dmp_options options;
    options.line_break = GetParam();
    // The dump carries its own database statement, so the client is run below without a database
    // name.
    options.database = true;
    options.creator = "Tabulon 3.3";
    engine.apply_dump_syntax(options);
    // The rest of the test expects the modern syntax the options select.
    ASSERT_EQ(engine.version(), dmp_ver_modern);
    engine.set_fk_capable(1);

    // Distinct per parameter, so the two instances never read each other's tables; the only place
    // the name reaches the dump is the file name.
    const std::string db = "tabulon_dump_" + std::to_string(GetParam());
    const std::string path = dir.file(db + ".sql");
    memory_database src;
    build_source(src);
    {
        auto dump = engine.create_dump(path, options);
        write_dump(src, *dump);
    }

    const auto load = server.run_client_file(path);
    ASSERT_EQ(load.status, 0) << load.err;
    // Besides a zero exit status, the client must print nothing on its error stream.
    EXPECT_EQ(load.err, "");

    const auto k = rows(server, db,
                        "SELECT id, c_i2, c_i4, c_r4, c_r8, c_cy, c_dt, c_d, c_t, c_dc, c_str, c_text, "
                        "c_bool, c_dec, c_i1, c_ui1, c_ui2, c_ui4, c_i8, c_ui8, c_int, c_uint, c_blob, "
                        "c_small_blob FROM kinds ORDER BY id");
    ASSERT_EQ(k.size(), 3u);
    // 0.25 is exact in binary floating point, so its text form compares equal; the boolean reads
    // back as 1 and each blob as a string of its raw bytes.
    const db_row first = {"0", "-32768", "-2147483648", "0.25", "-1234.5", "-922337203685477.5808",
                          "2005-01-31 10:20:30", "1999-12-31", "22:30:15", "2004-02-29 23:59:59",
                          k_tricky, k_tricky + k_tricky, "1",
                          "-1234567890123456789012345678901234.5678", "-128", "255", "65535",
                          "4294967295", "-9223372036854775808", "18446744073709551615", "7", "8",
                          std::string(k_bytes.begin(), k_bytes.end()), "JK"};
    EXPECT_EQ(k[0], first);
    // A default db_row element is an empty optional, the read-back form of NULL.
    db_row all_null(24);
    all_null[0] = "5";
    EXPECT_EQ(k[1], all_null);
    db_row empty(24);
    empty[0] = "6";
    empty[10] = "";
    empty[11] = "";
    empty[22] = "";
    EXPECT_EQ(k[2], empty);

    // The semicolon in qty;count becomes an underscore, and order needs backquotes in the query as
    // well.
    const auto c = rows(server, db, "SELECT a, b, code, `order`, qty_count, kinds_id FROM composite ORDER BY a, b");
    const std::vector<db_row> expected_c = {{"1", "x", "C1", "10", "2", "0"},
                                            {"1", "y", "C2", cell(), "3", "5"}};
    EXPECT_EQ(c, expected_c);

    // Keys, the identity column and the foreign key arrived too.
    const auto keys = rows(server, "information_schema",
                           "SELECT TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME, NON_UNIQUE FROM "
                           "STATISTICS WHERE TABLE_SCHEMA='" + db + "' ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX");
    // PK_ names arrive as PRIMARY; the expected order puts PRIMARY between kinds_id and ux_code,
    // so the server compares index names without regard to case. The kinds_id index was never
    // declared in the source.
    const std::vector<db_row> expected_keys = {
        {"composite", "ix_order", "1", "order", "1"},
        {"composite", "ix_order", "2", "qty_count", "1"},
        {"composite", "kinds_id", "1", "kinds_id", "1"},
        {"composite", "PRIMARY", "1", "a", "0"},
        {"composite", "PRIMARY", "2", "b", "0"},
        {"composite", "ux_code", "1", "code", "0"},
        {"kinds", "PRIMARY", "1", "id", "0"},
    };
    EXPECT_EQ(keys, expected_keys);
    const auto fk = rows(server, "information_schema",
                         "SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                         "REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" + db + "'");
    // The relationship keeps its name as the constraint name.
    EXPECT_EQ(fk, (std::vector<db_row>{{"FK_kinds_composite", "composite", "kinds"}}));
    const auto engines = rows(server, "information_schema",
                              "SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM TABLES WHERE TABLE_SCHEMA='" +
                                  db + "' ORDER BY TABLE_NAME");
    // Both tables must use InnoDB and a collation whose name begins with utf8mb4; rfind at
    // position 0 is a prefix test.
    ASSERT_EQ(engines.size(), 2u);
    for (const auto& r : engines) {
        EXPECT_EQ(r[1], "InnoDB");
        EXPECT_EQ(r[2]->rfind("utf8mb4", 0), 0u) << *r[2];
    }
    const auto auto_inc = rows(server, "information_schema",
                               "SELECT AUTO_INCREMENT FROM TABLES WHERE TABLE_SCHEMA='" + db +
                                   "' AND TABLE_NAME='kinds'");
    // The highest id written is 6, so the next identity value is 7; a renumbered 0 would have
    // shifted this.
    EXPECT_EQ(auto_inc, (std::vector<db_row>{{"7"}}));
}

// Names the two instances by their line_break values 0 and 1.
INSTANTIATE_TEST_SUITE_P(LineBreaks, DumpIntoMariaDb, ::testing::Values(0u, 1u));

// Without its database statement a dump lands in whatever database the user
// made; one whose default character set is latin1 must not turn 4-byte text
// into question marks.
TEST(DumpIntoMariaDbRegression, TextKeepsEveryCharacterInALatin1Database)
{
    mariadb_server& server = mariadb_server::shared();
    // A database left by an earlier run is dropped so the test always starts from the latin1 one
    // it creates.
    server.admin_exec("DROP DATABASE IF EXISTS tabulon_latin1");
    server.admin_exec("CREATE DATABASE tabulon_latin1 DEFAULT CHARACTER SET latin1");
    sql_engine engine;
    tk_temp_dir dir;
    dmp_options options;
    options.line_break = 1;
    // No database statement is written, so the load is pointed at tabulon_latin1 by the client
    // call.
    options.database = false;
    engine.apply_dump_syntax(options);
    const std::string path = dir.file("latin1.sql");
    memory_database src;
    // One text column with one row of the tricky value is enough to show any lost character.
    src.add_table("notes").column(255, "body", VT_BSTR).row({ole_variant(k_tricky)});
    {
        auto dump = engine.create_dump(path, options);
        write_dump(src, *dump);
    }
    const auto load = server.run_client_file(path, "tabulon_latin1");
    ASSERT_EQ(load.status, 0) << load.err;
    const auto body = rows(server, "tabulon_latin1", "SELECT body FROM notes");
    ASSERT_EQ(body.size(), 1u);
    // Equality with the exact bytes means no character was replaced during the load.
    EXPECT_EQ(body[0], db_row{k_tricky});
}
