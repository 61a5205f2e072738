// MySQL text rules: column types, literals, defaults, insert values, escaped
// names and result cells back to values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "OLE/ole_dec.h"
#include "SQL/sql_bulk.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_util.h"
#include "UDB/udb_db.h"
#include "support/test_values.h"

namespace {

ole_variant text(const std::string& s) { return ole_variant(s); }

using tabulon_test::make_time;

// Each test gets a fresh sql_engine. Tests that call set_version on it change how the free
// functions under test render types and values.
class SqlUtil : public ::testing::Test {
protected:
    sql_engine engine;
};

}  // namespace

// Size boundaries per kind: 0 means unlimited; 1 to 255 gives VARCHAR or TINYBLOB; up to 65535
// gives TEXT or BLOB; up to 16777215 gives the MEDIUM forms; anything larger gives the LONG forms.
TEST_F(SqlUtil, NativeTypeTableAndSizeLimits)
{
    struct type_case {
        ole_vartype kind;
        std::uint32_t size;
        std::int32_t detail;
        const char* type;
    };
    // For VT_DATE the detail picks the column: 0 is CHAR(19), 1 DATETIME, 2 DATE, 3 TIME. For
    // VT_DECIMAL the high byte is the precision and the low byte the scale; precision 0, as in
    // 0x0004, falls back to DOUBLE.
    const type_case cases[] = {
        {VT_I2, 0, 0, "SMALLINT"},
        {VT_I4, 0, 0, "INT"},
        {VT_INT, 0, 0, "INT"},
        {VT_R4, 0, 0, "FLOAT"},
        {VT_R8, 0, 0, "DOUBLE"},
        {VT_CY, 0, 0, "DECIMAL(19,4)"},
        {VT_DATE, 0, 0, "CHAR(19)"},
        {VT_DATE, 0, 1, "DATETIME"},
        {VT_DATE, 0, 2, "DATE"},
        {VT_DATE, 0, 3, "TIME"},
        {VT_DECIMAL, 0, 0x1204, "DECIMAL(18,4)"},
        {VT_DECIMAL, 0, 0x2600, "DECIMAL(38,0)"},
        {VT_DECIMAL, 0, 0x0004, "DOUBLE"},
        {VT_I1, 0, 0, "TINYINT"},
        {VT_UI1, 0, 0, "TINYINT UNSIGNED"},
        {VT_UI2, 0, 0, "SMALLINT UNSIGNED"},
        {VT_UI4, 0, 0, "INT UNSIGNED"},
        {VT_UINT, 0, 0, "INT UNSIGNED"},
        {VT_I8, 0, 0, "BIGINT"},
        {VT_UI8, 0, 0, "BIGINT UNSIGNED"},
        {VT_BSTR, 0, 0, "LONGTEXT"},
        {VT_BSTR, 1, 0, "VARCHAR(1)"},
        {VT_BSTR, 255, 0, "VARCHAR(255)"},
        {VT_BSTR, 256, 0, "TEXT"},
        {VT_BSTR, 65535, 0, "TEXT"},
        {VT_BSTR, 65536, 0, "MEDIUMTEXT"},
        {VT_BSTR, 16777215, 0, "MEDIUMTEXT"},
        {VT_BSTR, 16777216, 0, "LONGTEXT"},
        {VT_BLOB, 0, 0, "LONGBLOB"},
        {VT_BLOB, 1, 0, "TINYBLOB"},
        {VT_BLOB, 255, 0, "TINYBLOB"},
        {VT_BLOB, 256, 0, "BLOB"},
        {VT_BLOB, 65535, 0, "BLOB"},
        {VT_BLOB, 65536, 0, "MEDIUMBLOB"},
        {VT_BLOB, 16777215, 0, "MEDIUMBLOB"},
        {VT_BLOB, 16777216, 0, "LONGBLOB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_native_type(c.kind, c.size, c.detail), c.type)
            << "kind " << c.kind << " size " << c.size << " detail " << c.detail;
}

TEST_F(SqlUtil, BooleanColumnFollowsTheVersionGate)
{
    // Versions below 0x050003, including 0 for an unset version, give BIT. From 0x050003 on, a
    // boolean is TINYINT(1).
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "BIT"}, {dmp_ver_old, "BIT"}, {dmp_ver_new, "BIT"}, {0x050002, "BIT"},
        {0x050003, "TINYINT(1)"}, {dmp_ver_modern, "TINYINT(1)"}, {0x0A0B00, "TINYINT(1)"},
    };
    for (const auto& [version, type] : cases) {
        engine.set_version(version);
        EXPECT_EQ(get_native_type(VT_BOOL, 0, 0), type) << std::hex << version;
    }
}

TEST_F(SqlUtil, KindsWithoutColumnTypeAreInternalErrors)
{
    for (ole_vartype kind : {VT_EMPTY, VT_NULL, VT_ERROR, VT_VARIANT, VT_UNKNOWN, VT_BLOB_OBJECT,
                             VT_BYTE_ARRAY})
        EXPECT_THROW(get_native_type(kind, 10, 0), tk_mail_assertion) << kind;
    // Date details beyond the four known ones, in either direction, are internal errors just like
    // kinds that have no column type.
    EXPECT_THROW(get_native_type(VT_DATE, 0, 4), tk_mail_assertion);
    EXPECT_THROW(get_native_type(VT_DATE, 0, -1), tk_mail_assertion);
}

TEST_F(SqlUtil, LiteralsEscapeQuoteAndStayInsideTheirQuotes)
{
    struct literal_case {
        std::string text;
        ole_vartype kind;
        std::string literal;
    };
    // The empty text gives a pair of double quotes whatever the kind. Inside single quotes only
    // the single quote, the backslash, NUL and CR are escaped; double quotes pass unchanged.
    const literal_case cases[] = {
        {"", VT_BSTR, "\"\""},
        {"", VT_I4, "\"\""},
        {"", VT_DATE, "\"\""},
        {"", VT_BYTE_ARRAY, "\"\""},
        {"O'Brien", VT_BSTR, "'O\\'Brien'"},
        {"C:\\tmp", VT_BSTR, "'C:\\\\tmp'"},
        {"say \"hi\" it's", VT_BSTR, "'say \"hi\" it\\'s'"},
        {std::string("a\0b", 3), VT_BSTR, "'a\\0b'"},
        // A raw CR would be lost by the client; LF, tab and controls pass.
        {"l1\r\nl2\t\x01\r", VT_BSTR, "'l1\\r\nl2\t\x01\\r'"},
        {"\xC3\xA9\xF0\x9F\x98\x80", VT_BSTR, "'\xC3\xA9\xF0\x9F\x98\x80'"},
        {"42", VT_I4, "42"},
        {"-1.500000000000000e+000", VT_R8, "-1.500000000000000e+000"},
        {"2.500000e-001", VT_R4, "2.500000e-001"},
        {"-12.5", VT_CY, "-12.5"},
        {"1", VT_BOOL, "1"},
        // A number text that is no number never goes bare.
        {"1); DROP TABLE t; --", VT_I4, "'1); DROP TABLE t; --'"},
        {"1e", VT_R8, "'1e'"},
        {"2005-01-31 10:20:30.123", VT_DATE, "'2005-01-31 10:20:30'"},
        {"2005-01-31 00:00:00", VT_DATE, "'2005-01-31'"},
        {"10:30:15 PM", VT_DATE, "'0000-00-00 22:30:15'"},
        {"no date at all", VT_DATE, "''"},
        {"0x4A4B", VT_BYTE_ARRAY, "0x4A4B"},
        {"0x00FF", VT_BLOB, "0x00FF"},
        {"0X0a", VT_BLOB_OBJECT, "0X0a"},
        {"123", VT_BLOB, "123"},
        {"12a", VT_BLOB, "'12a'"},
        {"1x12", VT_BLOB, "'1x12'"},
        {"0xZZ", VT_BLOB, "'0xZZ'"},
        {"7", VT_BLOB, "'7'"},
        {"it's", VT_BLOB, "'it\\'s'"},
        {"{guid {6F9619FF-8B86-D011-B42D-00C04FC964FF}}", VT_BLOB, "0x6F9619FF8B86D011B42D00C04FC964FF"},
        // Braces found but the digits are no hexadecimal: quoted as text.
        {"{guid {6F9619FF-8B86-D011-B42D-00C04FC964F'}}", VT_BYTE_ARRAY,
         "'{guid {6F9619FF-8B86-D011-B42D-00C04FC964F\\'}}'"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_mysql_str(c.text, c.kind), c.literal) << c.text;
}

TEST_F(SqlUtil, DefaultLiteralsByKind)
{
    struct default_case {
        ole_vartype kind;
        ole_variant value;
        std::string literal;
    };
    // An integer default is kept only in its canonical spelling: no leading zero, plus sign, space
    // or decimal point, and within the column's range. Anything else yields "", meaning no DEFAULT
    // clause.
    const default_case cases[] = {
        {VT_I4, ole_variant(), ""},
        {VT_I4, text("5"), "5"},
        {VT_I4, ole_variant(5), "5"},
        {VT_I4, text("-12"), "-12"},
        {VT_I4, text("05"), ""},
        {VT_I4, text("5.0"), ""},
        {VT_I4, text("1.0"), ""},
        {VT_I4, text(" 7"), ""},
        {VT_I4, text("+7"), ""},
        {VT_I4, text("2147483647"), "2147483647"},
        {VT_I4, text("2147483648"), ""},
        {VT_UI4, text("3000000000"), ""},
        {VT_I2, text("7"), "7"},
        {VT_BOOL, ole_variant(true), "1"},
        {VT_I1, text("-3"), "-3"},
        {VT_UI1, text("200"), "200"},
        {VT_UI2, text("9"), "9"},
        {VT_INT, text("7"), "7"},
        {VT_UINT, text("7"), "7"},
        // Bigint defaults are kept, in their own range.
        {VT_I8, text("5"), "5"},
        {VT_I8, ole_variant(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {VT_I8, text("9223372036854775808"), ""},
        {VT_I8, text("05"), ""},
        {VT_UI8, text("18446744073709551615"), "18446744073709551615"},
        {VT_UI8, text("-1"), ""},
        {VT_R8, ole_variant(0.0), "0.000000000000000e+000"},
        {VT_R8, ole_variant(1.5), "1.500000000000000e+000"},
        // A value the classic text would change is written exactly.
        {VT_R8, ole_variant(0.30000000000000004), "0.30000000000000004"},
        {VT_R4, ole_variant(16777216.0f), "16777216"},
        {VT_R8, text("0"), "0"},
        {VT_R8, text("-0.0"), "-0.0"},
        {VT_R8, text("abc"), ""},
        {VT_R4, text("2.5"), "2.5"},
        {VT_CY, text("12.5"), "12.5"},
        {VT_DECIMAL, text("0.00"), "0.00"},
        // atof accepts these but they would not stay one literal.
        {VT_R8, text("1; DROP TABLE t"), ""},
        {VT_R8, text("0,0"), ""},
        {VT_BSTR, text("x"), "'x'"},
        {VT_BSTR, text("it's"), "'it\\'s'"},
        {VT_BSTR, text(""), "\"\""},  // an empty string is a default too
        {VT_BSTR, ole_variant(), ""},
        {VT_DATE, text("2005-01-31 00:00:00"), "\"2005-01-31\""},
        {VT_DATE, text("2005-01-31 10:20:30"), "\"2005-01-31 10:20:30\""},
        {VT_DATE, text("garbage"), ""},
        {VT_BLOB, text("0x00"), ""},
        {VT_BYTE_ARRAY, text("0x00"), ""},
    };
    for (const auto& c : cases) {
        // Detail 1 makes each date column a DATETIME, which the date cases need; every other kind
        // gets detail 0.
        t_ftd field(10, "c", c.kind, false, false, c.value, c.kind == VT_DATE ? 1 : 0);
        EXPECT_EQ(make_mysql_def_val(field), c.literal)
            << "kind " << c.kind << " default '" << c.value.to_string() << "'";
    }
}

TEST_F(SqlUtil, InsertValuesWithNullNotNullAndDefaults)
{
    const std::vector<std::uint8_t> jk = {0x4A, 0x4B};
    struct insert_case {
        const char* label;
        ole_variant value;
        t_ftd field;
        std::string literal;
    };
    // A null value in a NOT NULL column takes the column's default literal. Without a default it
    // becomes an empty string, because NULL would be refused.
    const insert_case cases[] = {
        {"empty string", text(""), t_ftd(10, "c", VT_BSTR, false, false), "\"\""},
        {"empty string not null", text(""), t_ftd(10, "c", VT_BSTR, true, false), "\"\""},
        {"null nullable", ole_variant(), t_ftd(0, "c", VT_I4, false, false), "NULL"},
        {"null not null default 0", ole_variant(), t_ftd(0, "c", VT_I4, true, false, text("0")), "0"},
        {"null not null no default", ole_variant(), t_ftd(0, "c", VT_I4, true, false), "\"\""},
        {"null not null text default", ole_variant(), t_ftd(9, "c", VT_BSTR, true, false, text("x'y")),
         "'x\\'y'"},
        {"int", ole_variant(42), t_ftd(0, "c", VT_I4, false, false), "42"},
        {"bool", ole_variant(true), t_ftd(0, "c", VT_BOOL, false, false), "1"},
        {"hyper", ole_variant(std::numeric_limits<std::int64_t>::max()),
         t_ftd(0, "c", VT_I8, false, false), "9223372036854775807"},
        {"uhyper", ole_variant(std::numeric_limits<std::uint64_t>::max()),
         t_ftd(0, "c", VT_UI8, false, false), "18446744073709551615"},
        {"decimal", ole_variant(*ole_decimal::parse("-12345678901234567890.1234")),
         t_ftd(0, "c", VT_DECIMAL, false, false, {}, 0x2604), "-12345678901234567890.1234"},
        {"string with NUL", text(std::string("a\0b", 3)), t_ftd(3, "c", VT_BSTR, false, false),
         "'a\\0b'"},
        {"bytes", ole_variant(jk), t_ftd(2, "c", VT_BLOB, false, false), "0x4A4B"},
        // An empty binary value stays empty; it is no NULL.
        {"empty bytes", ole_variant(std::vector<std::uint8_t>{}), t_ftd(2, "c", VT_BLOB, false, false),
         "\"\""},
        {"date", ole_variant(make_time(2004, 1, 31, 10, 0, 0)), t_ftd(0, "c", VT_DATE, false, false, {}, 1),
         "'2004-01-31 10:00:00'"},
    };
    for (const auto& c : cases) {
        udb_field value(c.value, 0, "c");
        EXPECT_EQ(get_fld_append_str(value, c.field), c.literal) << c.label;
    }
}

// Infinity and NaN have no SQL literal, so they raise sql_value_exception rather than producing
// text.
TEST_F(SqlUtil, RealValuesReadBackExactly)
{
    using dbl = std::numeric_limits<double>;
    using flt = std::numeric_limits<float>;
    struct real_case {
        ole_variant value;
        std::string literal;
    };
    // The classic text stays where it gives the value back; otherwise the
    // shortest text that does. A FLOAT column refuses a text above FLT_MAX,
    // so the largest float is written with its double's digits.
    const real_case cases[] = {
        {ole_variant(1.5), "1.500000000000000e+000"},
        {ole_variant(0.30000000000000004), "0.30000000000000004"},
        {ole_variant(dbl::max()), "1.7976931348623157e+308"},
        {ole_variant(-dbl::max()), "-1.7976931348623157e+308"},
        {ole_variant(dbl::min()), "2.2250738585072014e-308"},
        {ole_variant(12345678.0), "1.234567800000000e+007"},
        {ole_variant(0.25f), "2.500000e-001"},
        {ole_variant(0.1f), "1.000000e-001"},
        {ole_variant(16777216.0f), "16777216"},
        {ole_variant(12345678.0f), "12345678"},
        {ole_variant(flt::max()), "3.4028234663852886e+38"},
        {ole_variant(-flt::max()), "-3.4028234663852886e+38"},
        {ole_variant(flt::min()), "1.1754944e-38"},
    };
    for (const auto& c : cases) {
        const ole_vartype kind = c.value.vartype();
        EXPECT_EQ(get_fld_append_str(udb_field(c.value, 0, "r"), t_ftd(0, "r", kind, false, false)), c.literal)
            << c.value.to_string();
    }
    for (const ole_variant& bad : {ole_variant(dbl::infinity()), ole_variant(-flt::infinity()),
                                   ole_variant(dbl::quiet_NaN())}) {
        const ole_vartype kind = bad.vartype();
        EXPECT_THROW(get_fld_append_str(udb_field(bad, 0, "r"), t_ftd(0, "r", kind, false, false)),
                     sql_value_exception)
            << bad.to_string();
    }
}

TEST_F(SqlUtil, BinaryValuesAreWrittenWholeBeyondTheDisplayCap)
{
    // The byte pattern varies across the whole buffer, so a truncated or shifted literal would not
    // round-trip.
    std::vector<std::uint8_t> bytes(400000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const ole_variant value(bytes);
    // to_string stops after ole_max_rendered_bytes. The insert literal must ignore that cap and
    // hold 2 + 2 × 400000 characters.
    ASSERT_EQ(value.to_string().size(), 2 + 2 * ole_max_rendered_bytes);  // the display cap stays
    const std::string literal =
        get_fld_append_str(udb_field(value, 0, "b"), t_ftd(0, "b", VT_BLOB, false, false));
    ASSERT_EQ(literal.size(), 2 + 2 * bytes.size());
    EXPECT_EQ(ole_variant::from_string(literal, VT_BLOB).bytes(), bytes);
}

namespace {

// The handler claims only VT_I2 values and no columns. Its literal prefixes CUSTOM to the value's
// text.
class upper_handler : public udb_conversion_handler {
public:
    bool accepts_value(const ole_variant& v) const override { return v.vartype() == VT_I2; }
    bool accepts_column(const t_ftd&) const override { return false; }
    std::string value_literal(const ole_variant& v) const override { return "CUSTOM" + v.to_string(); }
    std::string column_form(const t_ftd&, const ole_variant&) const override { return {}; }
    std::string column_definition(const t_ftd&) const override { return {}; }
};

}  // namespace

TEST_F(SqlUtil, CustomConversionTakesPrecedenceForValuesItAccepts)
{
    udb_custom_conversion hooks;
    hooks.add(std::make_unique<upper_handler>());
    const t_ftd field(0, "c", VT_I2, false, false);
    // Both calls use the same VT_I2 column, so the handler is chosen by the value's own type. A
    // short is taken; the int in the next call falls through to the normal rendering.
    EXPECT_EQ(get_fld_append_str(udb_field(ole_variant(static_cast<short>(3)), 0, "c"), field), "CUSTOM3");
    EXPECT_EQ(get_fld_append_str(udb_field(ole_variant(3), 0, "c"), field), "3");
}

// The writers render values straight into their text; the text must be
// exactly the literal, and the LOAD DATA field made of that literal.
TEST_F(SqlUtil, ValuesRenderedInPlaceMatchTheLiteralAndItsLoadDataField)
{
    struct value_case {
        const char* label;
        ole_variant value;
        t_ftd field;
    };
    // The explicit length of 18 is needed because the text holds a NUL. It also carries CR, LF,
    // tab, backslash, both quote marks and a two-byte character.
    const std::string every_escape("a\0b\rc\nd\te\\f'g\"h \xC3\xA9", 18);
    const std::vector<std::uint8_t> escape_bytes{0x00, '\r', '\n', '\t', '\\', '\'', '"', 0x7F, 0xFF, ','};
    t_ftd generated(0, "g", VT_I4, false, false);
    generated.generated = true;
    t_ftd date_text(10, "d", VT_BSTR, false, false);
    date_text.src_type = "date";
    const value_case cases[] = {
        {"i4", ole_variant(-2147483647 - 1), t_ftd(0, "c", VT_I4, false, false)},
        {"i2", ole_variant(static_cast<short>(-7)), t_ftd(0, "c", VT_I2, false, false)},
        {"ui1", ole_variant(static_cast<unsigned char>(255)), t_ftd(0, "c", VT_UI1, false, false)},
        {"ui4 above int", ole_variant(4000000000u), t_ftd(0, "c", VT_UI4, false, false)},
        {"i8", ole_variant(std::numeric_limits<std::int64_t>::min()), t_ftd(0, "c", VT_I8, false, false)},
        {"ui8", ole_variant(std::numeric_limits<std::uint64_t>::max()), t_ftd(0, "c", VT_UI8, false, false)},
        {"bool", ole_variant(true), t_ftd(0, "c", VT_BOOL, false, false)},
        {"raw bool 1", ole_variant::from_raw_bool(1), t_ftd(0, "c", VT_BOOL, false, false)},
        {"null", ole_variant(), t_ftd(0, "c", VT_I4, false, false)},
        {"null not null", ole_variant(), t_ftd(0, "c", VT_I4, true, false, text("5"))},
        {"null not null text", ole_variant(), t_ftd(9, "c", VT_BSTR, true, false, text("x'y"))},
        {"text", text(every_escape), t_ftd(40, "c", VT_BSTR, false, false)},
        {"empty text", text(""), t_ftd(40, "c", VT_BSTR, false, false)},
        {"text of a date column", text("2004-01-31 10:00:00.1234567"), date_text},
        {"text of a kind date column", text("2004-01-31 10:00:00.1234567"), t_ftd(0, "c", VT_DATE, false, false)},
        {"bytes", ole_variant(escape_bytes), t_ftd(10, "c", VT_BLOB, false, false)},
        {"empty bytes", ole_variant(std::vector<std::uint8_t>{}), t_ftd(10, "c", VT_BLOB, false, false)},
        {"double", ole_variant(0.30000000000000004), t_ftd(0, "c", VT_R8, false, false)},
        {"double classic", ole_variant(1.5), t_ftd(0, "c", VT_R8, false, false)},
        {"double max", ole_variant(std::numeric_limits<double>::max()), t_ftd(0, "c", VT_R8, false, false)},
        {"float", ole_variant(0.1f), t_ftd(0, "c", VT_R4, false, false)},
        {"float max", ole_variant(std::numeric_limits<float>::max()), t_ftd(0, "c", VT_R4, false, false)},
        {"decimal", ole_variant(*ole_decimal::parse("-12.50")), t_ftd(0, "c", VT_DECIMAL, false, false, {}, 0x0C02)},
        {"date", ole_variant(make_time(2004, 1, 31, 10, 0, 0)), t_ftd(0, "c", VT_DATE, false, false, {}, 1)},
        {"generated", ole_variant(3), generated},
    };
    // Every case runs under two versions. For each one, the literal form must equal
    // get_fld_append_str, and the load-data form must match what sql_load_data_field makes of that
    // literal.
    for (const std::uint32_t version : {0x050000u, sql_ver_modern_mysql}) {
        engine.set_version(version);
        for (const auto& c : cases) {
            const udb_field value(c.value, 0, "c");
            const std::string literal = get_fld_append_str(value, c.field);
            // Both outputs start with "x,", so the check also proves that appending keeps what the
            // buffer already held.
            std::string expected_field = "x,";
            const bool has_field = sql_load_data_field(literal, expected_field);
            std::string out = "x,";
            std::string scratch;
            EXPECT_TRUE(sql_append_value(value, c.field, sql_value_form::literal, out, scratch));
            EXPECT_EQ(out, "x," + literal) << c.label << " " << version;
            out = "x,";
            // sql_append_value reports false exactly when the literal has no LOAD DATA field. In
            // that case the content of out is not compared.
            EXPECT_EQ(sql_append_value(value, c.field, sql_value_form::load_data, out, scratch), has_field)
                << c.label << " " << version;
            if (has_field) {
                EXPECT_EQ(out, expected_field) << c.label << " " << version;
            }
        }
    }
    // Plain texts of the forms themselves.
    std::string out, scratch;
    sql_append_value(udb_field(text(every_escape), 0, "c"), t_ftd(40, "c", VT_BSTR, false, false),
                     sql_value_form::load_data, out, scratch);
    // In the load-data form text stays single-quoted, but NUL, CR, LF, tab, the backslash and the
    // single quote are all escaped. The double quote passes unchanged.
    EXPECT_EQ(out, std::string("'a\\0b\\rc\\nd\\te\\\\f\\'g\"h \xC3\xA9'"));
    out.clear();
    sql_append_value(udb_field(ole_variant(), 0, "c"), t_ftd(0, "c", VT_I4, false, false), sql_value_form::load_data,
                     out, scratch);
    // A null value becomes \N in the load-data form rather than NULL.
    EXPECT_EQ(out, "\\N");
    // A literal of a custom conversion has no LOAD DATA form.
    udb_custom_conversion hooks;
    hooks.add(std::make_unique<upper_handler>());
    out.clear();
    // A value the custom handler accepts has no load-data form. The call returns false, and the
    // handler's literal is left in scratch.
    EXPECT_FALSE(sql_append_value(udb_field(ole_variant(static_cast<short>(3)), 0, "c"),
                                  t_ftd(0, "c", VT_I2, false, false), sql_value_form::load_data, out, scratch));
    EXPECT_EQ(scratch, "CUSTOM3");
}

TEST_F(SqlUtil, SafeNameForDumpEscapesQuotesAndBackslash)
{
    // Double quote, single quote and backslash each get a backslash in front; a space needs none.
    EXPECT_EQ(get_safe_name_for_dump("a\"b'c\\d"), "a\\\"b\\'c\\\\d");
    EXPECT_EQ(get_safe_name_for_dump("Order Details"), "Order Details");
}

TEST_F(SqlUtil, ResultCellsBecomeValuesByTypeCodeAndFlags)
{
    struct cell_case {
        int type;
        unsigned flags;
        std::string data;
        ole_vartype kind;
        std::string rendered;
    };
    // The type code selects the kind, and the unsigned flag moves the integer codes to their
    // unsigned kinds. Code 9 stays VT_I4 even when flagged unsigned, and codes 246 and 253 come
    // back as text.
    const cell_case cases[] = {
        {0, 0, "12.50", VT_DECIMAL, "12.50"},
        {1, 0, "-5", VT_I1, "-5"},
        {1, sql_flag_unsigned, "200", VT_UI1, "200"},
        {2, 0, "-300", VT_I2, "-300"},
        {2, sql_flag_unsigned, "65535", VT_UI2, "65535"},
        {3, 0, "-42", VT_I4, "-42"},
        {3, sql_flag_unsigned, "4000000000", VT_UI4, "4000000000"},
        {4, 0, "0.25", VT_R4, "2.500000e-001"},
        {5, 0, "1.5", VT_R8, "1.500000000000000e+000"},
        {6, 0, "x", VT_BSTR, "x"},
        {7, 0, "2005-01-31 10:20:30", VT_DATE, "2005-01-31 10:20:30"},
        {10, 0, "2005-01-31", VT_DATE, "2005-01-31"},
        {11, 0, "10:20:30", VT_DATE, "0000-00-00 10:20:30"},
        {12, 0, "2005-01-31 10:20:30", VT_DATE, "2005-01-31 10:20:30"},
        {8, 0, "-9223372036854775808", VT_I8, "-9223372036854775808"},
        {8, sql_flag_unsigned, "18446744073709551615", VT_UI8, "18446744073709551615"},
        {9, 0, "-7", VT_I4, "-7"},
        {9, sql_flag_unsigned, "7", VT_I4, "7"},
        {13, 0, "2005", VT_UI2, "2005"},
        {15, 0, "v", VT_BSTR, "v"},
        {246, 0, "1.50", VT_BSTR, "1.50"},
        {253, 0, "it's", VT_BSTR, "it's"},
        {254, sql_flag_binary, "ab", VT_BSTR, "ab"},
        {252, sql_flag_binary, std::string("J\0K", 3), VT_BYTE_ARRAY, "0x4A004B"},
        {249, sql_flag_binary, "", VT_BYTE_ARRAY, ""},
        // Text written with \0 comes back whole.
        {252, 0, std::string("a\0b", 3), VT_BSTR, std::string("a\0b", 3)},
        {251, 0, "long text", VT_BSTR, "long text"},
    };
    for (const auto& c : cases) {
        const ole_variant v = get_variant(c.type, c.data.size(), c.flags, c.data.data());
        EXPECT_EQ(v.vartype(), c.kind) << "type " << c.type;
        EXPECT_EQ(v.to_string(), c.rendered) << "type " << c.type;
    }
    // A null data pointer gives an empty variant rather than a zero or an empty string. This holds
    // for the overload taking a kind and a C string as well.
    EXPECT_EQ(get_variant(3, 0, 0, nullptr).vartype(), VT_EMPTY);
    EXPECT_EQ(get_variant(252, 0, sql_flag_binary, nullptr).vartype(), VT_EMPTY);
    EXPECT_EQ(get_variant(VT_I4, static_cast<const char*>(nullptr)).vartype(), VT_EMPTY);
    EXPECT_EQ(get_variant(VT_I4, "7").to_long(), 7);
}
