// The T-SQL script loader: a fixture using the rest of the supported subset
// (user types, every date/time type, defaults, cascades, dmy dates, multi-row
// VALUES, CREATE DATABASE/USE naming), and malformed scripts refused with
// file, line and reason.
#include <gtest/gtest.h>


#include "odbc_reader.h"
#include "script_files.h"
#include "support/tds_server.h"

using namespace tds_tests;
using tabulon_test::tds_server;

namespace {


const char* subset_script = R"SQL(
CREATE DATABASE Shop
GO
USE Shop
GO
SET DATEFORMAT dmy
GO
EXEC sp_addtype code6, 'varchar(6)', 'NOT NULL'
GO
CREATE TYPE dbo.money_amount FROM decimal(12, 3) NULL
GO
CREATE TABLE [dbo].[Kinds] (
    [KindID] smallint NOT NULL CONSTRAINT PK_Kinds PRIMARY KEY,
    [Code] code6,
    [Label] nvarchar(30) NULL DEFAULT N'none',
    [Extra] sql_variant NULL,
    CONSTRAINT UQ_Kinds_Code UNIQUE NONCLUSTERED ([Code])
)
GO
CREATE TABLE Items (
    ItemID int IDENTITY(100, 5) NOT NULL,
    KindID smallint NULL REFERENCES Kinds(KindID) ON DELETE CASCADE,
    Price money_amount,
    Made datetime NOT NULL DEFAULT (getdate()),
    Day date NULL,
    At time(3) NULL,
    Stamp datetime2 NULL,
    Zoned datetimeoffset(2) NULL,
    Big bigint NULL,
    Tiny tinyint NULL,
    Flag bit NOT NULL DEFAULT 1,
    Ratio float NULL,
    Ident uniqueidentifier NULL,
    Blob varbinary(max) NULL,
    Memo varchar(max) NULL,
    Small smalldatetime NULL,
    Fixed char(4) NULL,
    CONSTRAINT PK_Items PRIMARY KEY NONCLUSTERED (ItemID DESC)
)
GO
CREATE UNIQUE CLUSTERED INDEX IX_Items_Made ON Items (Made, ItemID)
GO
ALTER TABLE Items ADD CONSTRAINT DF_Items_Tiny DEFAULT (7) FOR Tiny
GO
create view ItemView as select * from Items
GO
INSERT INTO Kinds (KindID, Code, Label, Extra) VALUES (1, 'A1', N'Äpfel', 12.50), (2, 'B2', DEFAULT, N'Zürich')
INSERT Items (KindID, Price, Made, Day, At, Stamp, Zoned, Big, Ratio, Ident, Blob, Memo, Small, Fixed)
VALUES (1, 12.3456, '31/12/1999 23:59:59.997', '29/02/2000', '13:14:15.1234', '01/02/2003 04:05:06.1234567',
        '2010-06-15 08:30:00.25 +02:00', -9223372036854775808, 1.5e3, '6F9619FF-8B86-D011-B42D-00C04FC964FF',
        0x00FF10, 'long text', '01/01/2000 10:29:59', 'ab')
INSERT Items (KindID, Made) VALUES (NULL, '01/01/2001')
GO
)SQL";

// UTF-8 text as UTF-16 (little- or big-endian) with its byte-order mark, as
// SQL Server's tools save "Unicode" scripts.
std::string utf16_with_bom(const std::string& utf8, bool big_endian)
{
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        size_t n = 1;
        if (c >= 0xF0) cp = c & 0x07, n = 4;
        else if (c >= 0xE0) cp = c & 0x0F, n = 3;
        else if (c >= 0xC0) cp = c & 0x1F, n = 2;
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

odbc_connection connect(const tds_server& s, const std::string& version = "7.4")
{
    return odbc_connection(s.odbc_connection_string("Shop", version));
}

}  // namespace

TEST(ScriptLoader, SubsetScriptLoadsUnderItsOwnDatabaseName)
{
    temp_dir d;
    tds_server s({d.write("shop.sql", subset_script)});
    auto c = connect(s);
    // The view is kept with its text and listed with the tables.
    const result views = c.query("SELECT name, OBJECT_DEFINITION(object_id) FROM sys.views");
    ASSERT_EQ(views.rows.size(), 1u);
    EXPECT_EQ(views.rows[0], (row{cell{"ItemView"}, cell{"create view ItemView as select * from Items"}}));
    const result kinds = c.query("SELECT * FROM Kinds");
    ASSERT_EQ(kinds.rows.size(), 2u);
    EXPECT_EQ(kinds.rows[0][2], cell{"Äpfel"});
    EXPECT_EQ(kinds.rows[1][2], cell{"none"});
    EXPECT_EQ(kinds.rows[0][3], cell{"12.50"});  // sql_variant holding numeric(4,2)
    EXPECT_EQ(kinds.rows[1][3], cell{"Zürich"});  // and nvarchar
    const result cols = c.query("EXEC sp_columns @table_name=[Kinds]");
    EXPECT_EQ(cols.rows[1][5], cell{"code6"});     // user type name
    EXPECT_EQ(cols.rows[1][4], cell{"12"});        // varchar
    EXPECT_EQ(cols.rows[1][10], cell{"0"});        // NOT NULL from the type
    EXPECT_EQ(cols.rows[2][12], cell{"(N'none')"});
    EXPECT_EQ(cols.rows[3][5], cell{"sql_variant"});
    EXPECT_EQ(cols.rows[3][4], cell{"-150"});
    const result items = c.query("EXEC sp_columns @table_name=[Items]");
    EXPECT_EQ(items.rows[0][5], cell{"int identity"});
    EXPECT_EQ(items.rows[2][5], cell{"money_amount"});
    EXPECT_EQ(items.rows[2][7], cell{"14"});  // decimal(12,3): LENGTH = precision + 2
    EXPECT_EQ(items.rows[3][12], cell{"(getdate())"});
    EXPECT_EQ(items.rows[9][12], cell{"((7))"});
    EXPECT_EQ(items.rows[10][12], cell{"((1))"});
    const result fk = c.query("EXEC sp_fkeys @pktable_name=[Kinds]");
    ASSERT_EQ(fk.rows.size(), 1u);
    EXPECT_EQ(fk.rows[0][10], cell{"0"});  // ON DELETE CASCADE
    EXPECT_EQ(fk.rows[0][9], cell{"1"});
    EXPECT_EQ(fk.rows[0][12], cell{"PK_Kinds"});
    const result st = c.query("EXEC sp_statistics @table_name=[Items]");
    ASSERT_EQ(st.rows.size(), 4u);
    EXPECT_EQ(st.rows[1][5], cell{"IX_Items_Made"});
    EXPECT_EQ(st.rows[1][6], cell{"1"});
    EXPECT_EQ(st.rows[3][5], cell{"PK_Items"});
    EXPECT_EQ(st.rows[3][9], cell{"D"});
}

TEST(ScriptLoader, ValuesOfEveryKindAtEachTdsVersion)
{
    temp_dir d;
    tds_server s({d.write("shop.sql", subset_script)});
    struct version_case {
        const char* version;
        const char* day;
        const char* at;
        const char* stamp;
        const char* zoned;
    };
    // Below 7.3 the newer date/time types travel as text, as SQL Server sends them.
    const version_case cases[] = {
        {"7.4", "2000-02-29", "13:14:15.123", "2003-02-01 04:05:06.1234567", "2010-06-15 08:30:00.25 +02:00"},
        {"7.3", "2000-02-29", "13:14:15.123", "2003-02-01 04:05:06.1234567", "2010-06-15 08:30:00.25 +02:00"},
        {"7.2", "2000-02-29", "13:14:15.123", "2003-02-01 04:05:06.1234567", "2010-06-15 08:30:00.25 +02:00"},
    };
    for (const auto& v : cases) {
        auto c = connect(s, v.version);
        const result r = c.query("SELECT * FROM Items");
        ASSERT_EQ(r.rows.size(), 2u) << v.version;
        const row& a = r.rows[0];  // clustered on Made: 1999 first
        EXPECT_EQ(a[0], cell{"100"}) << v.version;
        EXPECT_EQ(a[2], cell{"12.346"}) << v.version;
        EXPECT_EQ(a[3], cell{"1999-12-31 23:59:59.997"}) << v.version;
        EXPECT_EQ(a[4], cell{v.day}) << v.version;
        EXPECT_EQ(a[5], cell{v.at}) << v.version;
        EXPECT_EQ(a[6], cell{v.stamp}) << v.version;
        EXPECT_EQ(a[7], cell{v.zoned}) << v.version;
        EXPECT_EQ(a[8], cell{"-9223372036854775808"}) << v.version;
        EXPECT_EQ(a[9], cell{"7"}) << v.version;  // bound default
        EXPECT_EQ(a[10], cell{"1"}) << v.version;
        EXPECT_EQ(a[11], cell{"1500"}) << v.version;
        EXPECT_EQ(a[12], cell{"6F9619FF-8B86-D011-B42D-00C04FC964FF"}) << v.version;
        EXPECT_EQ(a[13], cell{std::string("\x00\xFF\x10", 3)}) << v.version;
        EXPECT_EQ(a[14], cell{"long text"}) << v.version;
        EXPECT_EQ(a[15], cell{"2000-01-01 10:30:00"}) << v.version;
        EXPECT_EQ(a[16], cell{"ab  "}) << v.version;
        const row& b = r.rows[1];
        EXPECT_EQ(b[0], cell{"105"}) << v.version;
        EXPECT_EQ(b[1], std::nullopt) << v.version;
        EXPECT_EQ(b[4], std::nullopt) << v.version;
        EXPECT_EQ(b[7], std::nullopt) << v.version;
        EXPECT_EQ(b[13], std::nullopt) << v.version;
        EXPECT_EQ(b[14], std::nullopt) << v.version;
    }
}

// With --stop-on-error (sqlcmd -b) the first error ends the load with
// status 2; without it the same errors are printed and the load goes on.
TEST(ScriptLoader, MalformedScriptsAreRefusedWithFileLineAndReason)
{
    struct bad_case {
        std::string script;
        const char* expected;  // after "<file>:"
    };
    const bad_case cases[] = {
        {"CREATE TABLE T (a int)\nGO\nINSERT T VALUES ('x\n", "3: unterminated string"},
        {"CREATE TABLE T (a int)\nGO\nINSERT U VALUES (1)\n", "3: Invalid object name 'U'."},
        {"CREATE TABLE T (a varchar(2))\nGO\nINSERT T VALUES ('abc')\n", "3: String or binary data would be truncated."},
        {"CREATE TABLE T (a int NOT NULL, b int)\nGO\nINSERT T (b) VALUES (1)\n",
         "3: Cannot insert the value NULL into column 'a'"},
        {"CREATE TABLE T (a int, b nosuchtype)\n", "1: Cannot find data type nosuchtype."},
        {"CREATE TABLE T (a int IDENTITY, b int)\nGO\n\nINSERT T (a, b) VALUES (1, 2)\n",
         "4: Cannot insert explicit value for identity column in table 'T' when IDENTITY_INSERT is set to OFF."},
        {"CREATE TABLE T (a int, b int)\nGO\nINSERT T VALUES (1, 2, 3)\n",
         "3: There are more columns in the INSERT statement than values"},
        {"CREATE TABLE T (a int\nGO\n", "1: expected ')'"},
        {"CREATE TABLE T (a tinyint)\nGO\nINSERT T VALUES (300)\n", "3: Arithmetic overflow error converting expression to data type tinyint."},
        {"CREATE TABLE T (a money)\nGO\nINSERT T VALUES (922337203685477.5808)\n",
         "3: Arithmetic overflow error converting expression to data type money."},
        {"CREATE TABLE T (a smallmoney)\nGO\nINSERT T VALUES (-214748.3649)\n",
         "3: Arithmetic overflow error converting expression to data type smallmoney."},
        {"CREATE TABLE T (a decimal(3, 1))\nGO\nINSERT T VALUES (-100.0)\n",
         "3: Arithmetic overflow error converting expression to data type decimal."},
        {"CREATE TABLE T (a datetime)\nGO\nINSERT T VALUES ('13/13/2000')\n",
         "3: Conversion failed when converting date and/or time from character string."},
        {"CREATE TABLE T (a int)\nGO\nCREATE TABLE T (b int)\n", "3: There is already an object named 'T' in the database."},
        {"CREATE TABLE T (a int, CONSTRAINT F FOREIGN KEY (a) REFERENCES Missing (x))\n",
         "1: Foreign key 'F' references invalid table 'Missing'."},
        // Line numbers of a UTF-16 script are those of its text.
        {utf16_with_bom("CREATE TABLE T (a int)\r\nGO\r\nINSERT U VALUES (N'Ã©')\r\n", false),
         "3: Invalid object name 'U'."},
        {utf16_with_bom("CREATE TABLE T (a int)\nGO\n\nINSERT T VALUES (1, 2)\n", true),
         "4: There are more columns in the INSERT statement than values"},
        {"\xFF\xFE\x43\x00\x52", "1: a UTF-16 script must have an even number of bytes"},
        {"CREATE TABLE T (a money)\nGO\nINSERT T VALUES ($922337203685478)\n",
         "3: Arithmetic overflow error converting expression to data type money."},
        {"CREATE TABLE T (a int)\nGO\nINSERT T VALUES (1)\nGO\nALTER TABLE T ADD b int NULL,\n  c int NOT NULL\n",
         "6: ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, "
         "or the column being added is an identity or timestamp column, or alternatively if none of the previous "
         "conditions are satisfied the table must be empty to allow addition of this column. Column 'c' cannot be "
         "added to non-empty table 'T' because it does not satisfy these conditions."},
        {"CREATE TABLE T (a int)\nGO\nCOMMIT\n", "3: The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
        {"CREATE TABLE T (a int)\nGO\nBEGIN TRAN\nINSERT T VALUES (1)\nGO\n", "3: the transaction begun here is neither committed nor rolled back"},
        {"BEGIN TRAN outer_one\nGO\nROLLBACK TRAN inner_one\n",
         "3: Cannot roll back inner_one. No transaction or savepoint of that name was found."},
        {"CREATE TABLE T (g geography)\nGO\nINSERT T VALUES (geography::Parse('POINT(1 2)'))\n",
         "3: geography::Parse is not supported here: give the value as a 0x... binary literal"},
        {"CREATE TABLE T (g geography)\nGO\nINSERT T VALUES (geography::STGeomFromText('LINESTRING(1 2, 3 4)', 4326))\n",
         "3: geography::STGeomFromText of 'LINESTRING(1 2, 3 4)': only POINT (x y) is built here"},
        {"CREATE TABLE T (g geography)\nGO\nINSERT T VALUES (geography::Point(91, 0, 4326))\n",
         "3: geography::Point: Latitude values must be between -90 and 90 degrees."},
        {"CREATE TABLE T (g geometry)\nGO\nINSERT T VALUES ('POINT(1 2)')\n",
         "3: geometry from text ('POINT(1 2)') is not supported by this server: give the value as a 0x... binary literal"},
        {"CREATE TABLE T (h hierarchyid)\nGO\nINSERT T VALUES ('/1/80/')\n",
         "3: hierarchyid '/1/80/': this server encodes labels from -8 to 79 only"},
        {"CREATE TABLE T (h hierarchyid)\nGO\nINSERT T VALUES ('1/2')\n",
         "3: Conversion failed when converting '1/2' to hierarchyid: not a path like /1/2/."},
        {"CREATE TABLE T (a int IDENTITY, b int IDENTITY)\n",
         "1: Multiple identity columns specified for table 'T'. Only one identity column per table is allowed."},
    };
    temp_dir d;
    for (const auto& c : cases) {
        const std::string file = d.write("bad.sql", c.script);
        const auto r = run_server({"--stop-on-error", "--script", file});
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_TRUE(r.out.empty()) << "no port printed for a refused script: " << r.out;
        EXPECT_NE(r.err.find(file + ":" + c.expected), std::string::npos) << c.script << "\n--- got: " << r.err;
    }
}

TEST(ScriptLoader, MoneyTakesBothEndsOfItsRange)
{
    temp_dir d;
    tds_server s({"Cash=" + d.write("cash.sql",
                                    "CREATE TABLE M (n int, m money, s smallmoney)\nGO\n"
                                    "INSERT M VALUES (1, 922337203685477.5807, 214748.3647)\n"
                                    "INSERT M VALUES (2, -922337203685477.5808, -214748.3648)\nGO\n")});
    odbc_connection c(s.odbc_connection_string("Cash"));
    const result r = c.query("SELECT m, s FROM M");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0], (row{cell{"922337203685477.5807"}, cell{"214748.3647"}}));
    EXPECT_EQ(r.rows[1], (row{cell{"-922337203685477.5808"}, cell{"-214748.3648"}}));
}

TEST(ScriptLoader, CaseSensitiveCollationKeepsNamesApartAndIdentSeedTellsTheSeed)
{
    temp_dir d;
    tds_server s({d.write("cs.sql",
                          "CREATE DATABASE Cs COLLATE Latin1_General_CS_AS\nGO\nUSE Cs\nGO\n"
                          "CREATE TABLE dbo.T (id int IDENTITY(5001, 1) NOT NULL, v int NULL)\nGO\n"
                          "CREATE TABLE dbo.t (w int NULL)\nGO\n"
                          "INSERT INTO T (v) VALUES (1)\nINSERT INTO t VALUES (2)\nINSERT INTO t VALUES (3)\nGO\n")});
    odbc_connection c(s.odbc_connection_string("Cs"));
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM T").rows[0][0], cell{"1"});
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM t").rows[0][0], cell{"2"});
    EXPECT_EQ(c.query("EXEC sp_tables @table_type=\"'TABLE'\"").rows.size(), 2u);
    const result cols = c.query("EXEC sp_columns @table_name=[t]");
    ASSERT_EQ(cols.rows.size(), 1u);
    EXPECT_EQ(cols.rows[0][3], cell{"w"});
    EXPECT_EQ(c.query("SELECT IDENT_SEED(N'[dbo].[T]')").rows[0][0], cell{"5001"});
    EXPECT_EQ(c.query("SELECT IDENT_SEED('t')").rows[0][0], std::nullopt);  // no identity column
    EXPECT_THROW(c.query("SELECT COUNT(*) FROM TT"), odbc_error);
}

TEST(ScriptLoader, NameGivenOnTheCommandLineWinsOverUse)
{
    temp_dir d;
    tds_server s({"Renamed=" + d.write("shop.sql", subset_script)});
    odbc_connection c(s.odbc_connection_string("Renamed"));
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM Items").rows[0][0], cell{"2"});
    EXPECT_THROW(odbc_connection(s.odbc_connection_string("Shop")), odbc_error);
}

// A script as SQL Server's tools write one: money constants with a currency
// sign, batches in transactions (one rolled back), columns added to a table
// that already has rows. It loads alike in every encoding those tools save.
TEST(ScriptLoader, ScriptFormsOfRealToolsLoadInEveryEncoding)
{
    const std::string script =
        "SET XACT_ABORT ON\n"
        "GO\n"
        "BEGIN TRANSACTION\n"
        "GO\n"
        "CREATE TABLE dbo.Prices (id int IDENTITY(1,1) NOT NULL, name nvarchar(20) NOT NULL,\n"
        "    price money NOT NULL DEFAULT $20.00, rebate smallmoney NULL, tag sql_variant NULL)\n"
        "GO\n"
        "INSERT dbo.Prices (name, price, rebate, tag) VALUES (N'Z\xc3\xbcrich', $1.5, -$5, $12.345678)\n"
        "INSERT dbo.Prices (name, rebate) VALUES (N'r\xc3\xa9sum\xc3\xa9', \xe2\x82\xac-2.25);\n"
        "COMMIT TRANSACTION;\n"
        "GO\n"
        "BEGIN TRAN\n"
        "INSERT dbo.Prices (name) VALUES (N'gone')\n"
        "CREATE TABLE dbo.Gone (a int)\n"
        "ALTER TABLE dbo.Prices ADD gone int NULL\n"
        "ROLLBACK TRAN\n"
        "GO\n"
        "ALTER TABLE dbo.Prices ADD plain int NULL DEFAULT 7,\n"
        "    filled int NOT NULL CONSTRAINT DF_filled DEFAULT 8,\n"
        "    kept int NULL DEFAULT 9 WITH VALUES\n"
        "GO\n"
        "INSERT dbo.Prices (name) VALUES (N'after')\n"
        "CREATE TABLE dbo.Empty (a int)\n"
        "GO\n"
        "ALTER TABLE dbo.Empty ADD b int NOT NULL\n"
        "GO\n";
    struct encoding_case {
        const char* db;
        std::string bytes;
    };
    const encoding_case cases[] = {
        {"Plain", script},
        {"Utf8Bom", "\xEF\xBB\xBF" + script},
        {"Utf16Le", utf16_with_bom(script, false)},
        {"Utf16Be", utf16_with_bom(script, true)},
    };
    temp_dir d;
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(std::string(c.db) + "=" + d.write(std::string(c.db) + ".sql", c.bytes));
    tds_server s(scripts);
    const std::vector<row> expected{
        {cell{"1"}, cell{"Zürich"}, cell{"1.5000"}, cell{"-5.0000"}, cell{"12.3457"}, std::nullopt, cell{"8"}, cell{"9"}},
        {cell{"2"}, cell{"résumé"}, cell{"20.0000"}, cell{"-2.2500"}, std::nullopt, std::nullopt, cell{"8"}, cell{"9"}},
        // Identity 3 went to the rolled-back row: identity values are not given back.
        {cell{"4"}, cell{"after"}, cell{"20.0000"}, std::nullopt, std::nullopt, cell{"7"}, cell{"8"}, cell{"9"}},
    };
    for (const auto& c : cases) {
        odbc_connection con(s.odbc_connection_string(c.db));
        const result r = con.query("SELECT * FROM Prices");
        EXPECT_EQ(r.rows, expected) << c.db;
        EXPECT_EQ(con.query("EXEC sp_columns @table_name=[Prices], @column_name=[price]").rows.at(0)[12],
                  cell{"(($20.00))"}) << c.db;
        EXPECT_THROW(con.query("SELECT COUNT(*) FROM Gone"), odbc_error) << c.db;
        EXPECT_EQ(con.query("SELECT COUNT(*) FROM Empty").rows[0][0], cell{"0"}) << c.db;
    }
}

// xml, hierarchyid, geography and geometry columns as FreeTDS's ODBC driver
// reads them: xml as text, the CLR types as their bytes (UDT columns).
// hierarchyid paths and points given as text become the bytes SQL Server stores.
TEST(ScriptLoader, XmlAndClrTypesReadBackThroughFreeTds)
{
    temp_dir d;
    tds_server s({"Geo=" + d.write("geo.sql",
                                   "CREATE TABLE dbo.Places (node hierarchyid NOT NULL PRIMARY KEY, doc xml NULL,\n"
                                   "    spot geography NULL, shape geometry NULL)\nGO\n"
                                   "INSERT dbo.Places VALUES ('/1/', N'<place name=\"Z\xc3\xbcrich\"/>',\n"
                                   "    0xE6100000010C3333333333D347409A99999999955EC0, NULL)\n"
                                   "INSERT dbo.Places VALUES (CAST(N'/1/-2.18/' AS hierarchyid), '<a>1</a>', NULL,\n"
                                   "    0x00000000010C000000000000F03F0000000000000040)\n"
                                   "INSERT dbo.Places (node, spot, shape) VALUES ('/3/',\n"
                                   "    geography::STGeomFromText('POINT(-122.34 47.65)', 4326), geometry::Point(1, 2, 0))\n"
                                   "INSERT dbo.Places (node) VALUES ('/'), ('/0.7/'), (0x7AC0)\nGO\n")});
    odbc_connection c(s.odbc_connection_string("Geo"));
    const result r = c.query("SELECT node, doc, spot, shape FROM Places");
    ASSERT_EQ(r.types.size(), 4u);
    EXPECT_EQ(r.types[0], SQL_LONGVARBINARY);
    EXPECT_EQ(r.types[2], SQL_LONGVARBINARY);
    EXPECT_EQ(r.types[3], SQL_LONGVARBINARY);
    // Rows in key order: the bytes of the paths.
    const std::vector<row> expected{
        {cell{""}, std::nullopt, std::nullopt, std::nullopt},                 // '/': no bytes
        {cell{"\x54\xE0"}, std::nullopt, std::nullopt, std::nullopt},         // /0.7/: 0 stored as 1, then 7
        {cell{"\x58"}, cell{"<place name=\"Zürich\"/>"},                      // 01 01 1
         cell{std::string("\xE6\x10\x00\x00\x01\x0C\x33\x33\x33\x33\x33\xD3\x47\x40\x9A\x99\x99\x99\x99\x95\x5E\xC0", 22)},
         std::nullopt},
        {cell{"\x59\xFB\x05\x40"}, cell{"<a>1</a>"}, std::nullopt,           // -2 stored as -1, then 18
         cell{std::string("\x00\x00\x00\x00\x01\x0C\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00\x00\x00\x40", 22)}},
        {cell{"\x78"}, std::nullopt,                                          // /3/, points built from text
         cell{std::string("\xE6\x10\x00\x00\x01\x0C\x33\x33\x33\x33\x33\xD3\x47\x40\xF6\x28\x5C\x8F\xC2\x95\x5E\xC0", 22)},
         cell{std::string("\x00\x00\x00\x00\x01\x0C\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00\x00\x00\x40", 22)}},
        {cell{"\x7A\xC0"}, std::nullopt, std::nullopt, std::nullopt},         // as given
    };
    EXPECT_EQ(r.rows, expected);
    const result cols = c.query("EXEC sp_columns @table_name=[Places]");
    ASSERT_EQ(cols.rows.size(), 4u);
    const char* names[] = {"hierarchyid", "xml", "geography", "geometry"};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(cols.rows[k][5], cell{names[k]});
    // tsql reads the same columns.
    const std::string out = tsql(s, "Geo", "SELECT node, doc FROM Places\ngo\n");
    EXPECT_NE(out.find("<place name=\"Zürich\"/>"), std::string::npos) << out;
}
