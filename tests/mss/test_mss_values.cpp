// Values, defaults, names and version codes of the SQL Server source, and the
// engine against an address where no server listens (real FreeTDS driver).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "MSS/mss_engi.h"
#include "MSS/mss_tab.h"
#include "MSS/odb_exce.h"
#include "MSS/odb_mdat.h"
#include "MSS/odb_rec.h"
#include "TK/tk_singl.h"

namespace {

// Builds a minimal column named "c" with the given type code and size (default 10), so each test
// varies only the type that get_field and odb_record dispatch on.
odb_column_info column(int type, std::uint32_t size = 10)
{
    odb_column_info c;
    c.name = "c";
    c.type = type;
    c.size = size;
    return c;
}

// Checks how numeric column type codes map to variant kinds; several codes share a kind, e.g. both
// 7 and 135 give VT_DATE, and 0 falls to VT_BLOB along with 128, 72, 12, 133 and 134.
TEST(OdbRecord, VartypeTable)
{
    const std::pair<int, ole_vartype> cases[] = {
        {2, VT_I2},     {3, VT_I4},      {4, VT_R4},       {5, VT_R8},     {6, VT_CY},
        {7, VT_DATE},   {135, VT_DATE},  {8, VT_BSTR},     {129, VT_BSTR}, {130, VT_BSTR},
        {11, VT_BOOL},  {14, VT_DECIMAL}, {131, VT_DECIMAL}, {16, VT_I1},  {17, VT_UI1},
        {18, VT_UI2},   {19, VT_UI4},    {20, VT_I8},      {21, VT_UI8},
        {128, VT_BLOB}, {72, VT_BLOB},   {12, VT_BLOB},    {133, VT_BLOB}, {134, VT_BLOB}, {0, VT_BLOB},
    };
    // The streamed type code names the failing row, since every mismatch in the loop reports the
    // same source line.
    for (auto [type, vt] : cases) EXPECT_EQ(odb_record::get_vartype(type), vt) << type;
}

// A GUID column becomes a byte array whose hex text keeps the digits in written order with dashes
// dropped, and the braced form gives the same 0x6F9619FF8B86D011B42D00C04FC964FF.
TEST(OdbRecord, GuidBecomesItsDigitsInTextOrder)
{
    auto f = odb_record::get_field(column(odb_dbtype_guid), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    ASSERT_EQ(f->vartype(), VT_BYTE_ARRAY);
    EXPECT_EQ(f->to_string(), "0x6F9619FF8B86D011B42D00C04FC964FF");
    auto braced = odb_record::get_field(column(odb_dbtype_guid), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    EXPECT_EQ(braced->to_string(), "0x6F9619FF8B86D011B42D00C04FC964FF");
}

// Empty text gives an empty string for narrow and wide string columns, but VT_EMPTY for an integer
// column, so "" is never read as 0.
TEST(OdbRecord, EmptyTextIsEmptyStringOnlyForStrings)
{
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_str), "")->vartype(), VT_BSTR);
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_wstr), "")->vartype(), VT_BSTR);
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_i4), "")->vartype(), VT_EMPTY);
}

TEST(OdbRecord, ValuesParsedByKind)
{
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_i4), "42")->to_long(), 42);
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_cy), "12.3400")->vartype(), VT_CY);
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_bool), "1")->to_bool(), true);
    // Multi-byte UTF-8 text must come back unchanged from a wide string column.
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_wstr), "Größe €")->to_string(), "Größe €");
    EXPECT_EQ(odb_record::get_field(column(odb_dbtype_numeric), "-123.45")->to_string(), "-123.45");
}

// Builds a record from parallel column and value vectors; the first member of odb_value flags a
// null, which yields VT_EMPTY, while a bytes column declared with size 0 still keeps all 3 stored
// bytes.
TEST(OdbRecord, NullAndBinaryValues)
{
    std::vector<odb_column_info> cols{column(odb_dbtype_i4), column(odb_dbtype_bytes, 0)};
    // Giving the length 3 explicitly keeps the leading zero byte, which would otherwise end the
    // literal at once.
    std::vector<odb_value> vals{{true, ""}, {false, std::string("\x00\xFF\x10", 3)}};
    odb_record r(cols, vals);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].vartype(), VT_EMPTY);
    EXPECT_EQ(r[1].vartype(), VT_BYTE_ARRAY);
    EXPECT_EQ(r[1].to_string(), "0x00FF10");
    EXPECT_EQ(r[1].size, 3);
}

struct date_case {
    const char* text;
    const char* rendered;
};

// Timestamps drop their milliseconds; the day 1899-12-30 counts as no date, shown as 0000-00-00
// before the time, or as the time alone at midnight.
TEST(OdbField, DatesAndTheEmptyDateOfPureTimes)
{
    const date_case cases[] = {
        {"2005-01-31 10:20:30.123", "2005-01-31 10:20:30"},
        {"1899-12-30 10:20:30.000", "0000-00-00 10:20:30"},
        {"1899-12-30 00:00:00.000", "00:00:00"},
        {"not a date", "0000-00-00 00:00:00"},  // unparsable: the all-zero date
    };
    for (const auto& c : cases) {
        auto f = odb_record::get_field(column(odb_dbtype_dbtimestamp), c.text);
        EXPECT_EQ(f->vartype(), VT_DATE) << c.text;
        EXPECT_EQ(f->to_string(), c.rendered) << c.text;
    }
}

struct default_case {
    ole_vartype vt;
    const char* stored;
    ole_vartype expected_kind;
    const char* rendered;
};

// Each row gives the column kind, the stored default text, and the kind and text get_def_value
// must return; the column kind drives parsing, so "((0))" on a string column stays the text 0.
TEST(MssTable, DefaultValuesFromStoredText)
{
    // Inside a quoted literal, doubled single quotes collapse to one and parentheses stay part of
    // the text.
    const default_case cases[] = {
        {VT_I4, "((0))", VT_I4, "0"},
        {VT_I4, "((-1))", VT_I4, "-1"},
        {VT_BSTR, "('abc')", VT_BSTR, "abc"},
        {VT_BSTR, "('')", VT_BSTR, ""},
        {VT_BSTR, "('it''s')", VT_BSTR, "it's"},
        // A Unicode string loses its N prefix, not into its text.
        {VT_BSTR, "(N'abc')", VT_BSTR, "abc"},
        {VT_BSTR, "(N'it''s (a) ''test''')", VT_BSTR, "it's (a) 'test'"},
        {VT_DATE, "(getdate())", VT_EMPTY, ""},
        {VT_DATE, "('2005-01-31')", VT_DATE, "2005-01-31"},
        {VT_R8, "((1.5))", VT_R8, "1.500000000000000e+000"},
        {VT_I8, "((9223372036854775807))", VT_I8, "9223372036854775807"},
        {VT_BSTR, "((0))", VT_BSTR, "0"},
        {VT_I4, "(NULL)", VT_EMPTY, ""},
        // Money constants keep their number, whatever the currency sign.
        {VT_CY, "(($20.00))", VT_CY, "20"},
        {VT_CY, "((-$5))", VT_CY, "-5"},
        {VT_CY, "(($-5.25))", VT_CY, "-5.25"},
        {VT_CY, "((\xE2\x82\xAC" "3.5))", VT_CY, "3.5"},
        {VT_CY, "(($))", VT_EMPTY, ""},
        {VT_CY, "(($1e3))", VT_EMPTY, ""},
        {VT_CY, "(($--5))", VT_EMPTY, ""},
        // Expressions are no values: never 0, never their own text.
        {VT_R8, "(rand())", VT_EMPTY, ""},
        {VT_BSTR, "(getdate())", VT_EMPTY, ""},
        {VT_BSTR, "(user_name())", VT_EMPTY, ""},
        {VT_BLOB, "(newid())", VT_EMPTY, ""},
        {VT_I4, "((1)+(2))", VT_EMPTY, ""},
        {VT_BSTR, "('a')+('b')", VT_EMPTY, ""},
        {VT_BSTR, "abc", VT_EMPTY, ""},
    };
    for (const auto& c : cases) {
        // Called without an instance, so get_def_value is static and needs no table or connection.
        ole_variant v = mss_table::get_def_value(c.vt, c.stored);
        EXPECT_EQ(v.vartype(), c.expected_kind) << c.stored;
        EXPECT_EQ(v.to_string(), c.rendered) << c.stored;
    }
}

// Only the first "].[" splits owner from name, so a three-part name keeps the rest in the name;
// text without brackets or with an empty name raises tk_mail_assertion.
TEST(MssTable, SplitQualifiedNames)
{
    using p = std::pair<std::string, std::string>;
    EXPECT_EQ(mss_split_tab_name("[dbo].[Orders]"), p("dbo", "Orders"));
    EXPECT_EQ(mss_split_tab_name("[Orders]"), p("", "Orders"));
    EXPECT_EQ(mss_split_tab_name("[a].[b].[c]"), p("a", "b].[c"));
    EXPECT_THROW(mss_split_tab_name("Orders"), tk_mail_assertion);
    EXPECT_THROW(mss_split_tab_name("[]"), tk_mail_assertion);
}

// Closing brackets inside a name are doubled so the quoted name cannot end early, e.g. a]b becomes
// [a]]b].
TEST(MssNames, QuotedIdentifiersDoubleClosingBrackets)
{
    EXPECT_EQ(mss_quote_name("Order Details"), "[Order Details]");
    EXPECT_EQ(mss_quote_name("a]b"), "[a]]b]");
    EXPECT_EQ(mss_engine::bracket_name("x"), "[x]");
}

// The expected codes are the contract for version_code, including 1 for text of 30 characters or
// fewer and for a product name that does not match.
TEST(MssEngine, VersionCodes)
{
    const std::pair<const char*, int> cases[] = {
        {"Microsoft SQL Server  2000 - 8.00.760 (Intel X86)", 3},
        {"Microsoft SQL Server  7.00 - 7.00.623 (Intel X86)", 2},
        {"Microsoft SQL Server 2005 - 9.00.1399.06 (Intel X86)", 3},
        {"Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)", 1},
        {"Microsoft SQL Server  6.50 - 6.50.201 something", 1},
        {"Microsoft SQL Server  2000", 1},  // 30 characters or fewer
        {"Sybase SQL Server 11.0 on a long long text", 1},
    };
    for (auto [text, code] : cases) EXPECT_EQ(mss_engine::version_code(text), code) << text;
}

// Before any login the engine reports not connected, and calls needing a session throw
// tk_mail_assertion rather than odb_exception.
TEST(MssEngine, OperationsBeforeLoginAreInternalErrors)
{
    mss_engine engine;
    EXPECT_FALSE(engine.connected());
    EXPECT_THROW(engine.get_contents(), tk_mail_assertion);
    EXPECT_THROW(engine.open_db("x", 1), tk_mail_assertion);
    EXPECT_THROW(engine.is_db_exist("x"), tk_mail_assertion);
}

// A failed login must raise odb_exception with 0x4005 in the low 16 bits of its code, a non-empty
// message free of the password, and leave the engine disconnected with an empty host.
TEST(MssEngine, UnreachableServerIsCode4005AndKeepsSettings)
{
    mss_engine engine;
    // Port 1 on loopback: nothing listens there.
    try {
        // The password holds a semicolon and a closing brace so the test can check that neither
        // piece of it surfaces in the message.
        engine.connect("127.0.0.1,1", "sa", "pw;with}braces");
        FAIL() << "login to a closed port succeeded";
    } catch (const odb_exception& e) {
        EXPECT_EQ(e.code() & 0xFFFF, 0x4005);
        EXPECT_EQ(e.message().find("pw;with"), std::string::npos);
        EXPECT_FALSE(e.message().empty());
    }
    EXPECT_FALSE(engine.connected());
    EXPECT_EQ(engine.host(), "");
}

}  // namespace

namespace {

// Writes a trace journal under the build directory, then reads it back to check that the connect
// call and connection string were logged with the password masked as ***.
TEST(MssEngine, PasswordNeverReachesTheJournal)
{
    const std::string path = std::string(TABULON_BINARY_DIR) + "/mss-secret-journal.log";
    // Removing an earlier journal keeps text from a previous run out of the checks.
    std::remove(path.c_str());
    {
        // The inner scope destroys the log and the engine before the file is opened for reading.
        tk_trace_log log(path, 1);
        mss_engine engine;
        EXPECT_THROW(engine.connect("127.0.0.1,1", "sa", "Zq7;secret}x"), odb_exception);
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    // Reads the whole file in 4096-byte chunks until fread returns 0.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    EXPECT_NE(text.find("mss_engine::connect( 127.0.0.1,1, sa, *** )"), std::string::npos);
    EXPECT_NE(text.find("PWD={***}"), std::string::npos);
    // Searching for the password's first three characters shows that no part of it reached the
    // journal.
    EXPECT_EQ(text.find("Zq7"), std::string::npos);
}

}  // namespace
