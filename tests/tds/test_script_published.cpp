// The script loader with scripts in the style they are published in: one
// batch without GO, sqlcmd variables, BULK INSERT of data files, EXEC of
// strings, errors that go on like sqlcmd, a Windows code page, and the
// views, routines, sequences, synonyms and descriptions the catalogue serves.
#include <gtest/gtest.h>


#include "odbc_reader.h"
#include "script_files.h"
#include "support/tds_server.h"

using namespace tds_tests;
using tabulon_test::tds_server;

namespace {


// One batch, no GO: the fixture style that used to load nothing.
const char* published_script = R"SQL(:setvar DatabaseName "Wrong"
:setvar DataPath "C:\Samples\"
USE [$(DatabaseName)];
SET NOCOUNT ON;
BEGIN TRANSACTION;
DROP TABLE IF EXISTS Sales.Orders;
DROP VIEW IF EXISTS Sales.OrderView;
DROP PROCEDURE IF EXISTS dbo.Nothing;
DROP SEQUENCE IF EXISTS dbo.OrderNumbers;
COMMIT TRANSACTION;
EXEC('CREATE SCHEMA Sales AUTHORIZATION dbo');
EXEC sp_executesql N'CREATE SCHEMA Extra';
CREATE TABLE dbo.Places (PlaceID int IDENTITY(1,1) PRIMARY KEY, Name nvarchar(30) NOT NULL,
    Node hierarchyid NULL, Spot geography NULL, Depth AS Node.GetLevel());
CREATE TABLE Sales.Orders (OrderID int NOT NULL PRIMARY KEY, Customer varchar(20) NULL, Amount money NULL,
    Placed date NULL);
CREATE TABLE Sales.Notes (ID int NOT NULL, Note nvarchar(40) NULL, Said nvarchar(40) NULL);
BULK INSERT dbo.Places FROM '$(DataPath)places.txt' WITH (KEEPIDENTITY, FIELDTERMINATOR = '\t', ROWTERMINATOR = '\n', TABLOCK);
BULK INSERT Sales.Orders FROM '$(DataPath)orders.txt' WITH (FIELDTERMINATOR = '+|', ROWTERMINATOR = '&|\n', CODEPAGE = '65001', KEEPNULLS);
BULK INSERT Sales.Notes FROM '$(DataPath)notes.csv' WITH (FORMAT = 'CSV', FIRSTROW = 2, FIELDQUOTE = '"');
BULK INSERT Sales.Notes FROM '$(DataPath)missing.txt' WITH (FIELDTERMINATOR = ',');
DECLARE @next int = (SELECT MAX(OrderID) FROM Sales.Orders) + 1, @who varchar(20);
SET @who = 'Var' + 'iable';
CREATE SEQUENCE dbo.OrderNumbers AS int START WITH 100 INCREMENT BY 10;
DBCC CHECKIDENT ('dbo.Places');
INSERT Sales.Orders VALUES (@next, @who, CAST('2.5' AS money) * 2, DATEADD(day, 1, '2020-02-28'));
INSERT Sales.Orders (OrderID, Customer) VALUES (NEXT VALUE FOR dbo.OrderNumbers, UPPER('seq')),
    (NEXT VALUE FOR dbo.OrderNumbers, REPLICATE('ab', 2));
INSERT Sales.Orders (OrderID, Customer) VALUES (1, 'not kept'), (NULL, 'no key');
INSERT Sales.Orders (OrderID, Customer) VALUES ('x', 'refused');
)SQL"
                               // The conversion error above ends this batch: what follows it is the next batch.
                               "GO\n"
                               R"SQL(INSERT Sales.Notes SELECT OrderID, Customer, NULL FROM Sales.Orders WHERE Amount IS NOT NULL;
UPDATE Sales.Notes SET Said = N'updated' WHERE ID = 11;
IF OBJECT_ID('Sales.Orders') IS NOT NULL AND EXISTS (SELECT * FROM sys.schemas WHERE name = 'Extra')
    INSERT Sales.Notes (ID, Note) VALUES (900, N'if taken')
ELSE
    INSERT Sales.Notes (ID, Note) VALUES (901, N'else taken');
SET NOEXEC ON;
INSERT Sales.Notes (ID, Note) VALUES (902, N'never');
SET NOEXEC OFF;
PRINT 'printed ' + CAST(@@TRANCOUNT AS varchar(5));
RAISERROR('a warning %s', 10, 1, 'only');
CREATE SYNONYM dbo.Orders FOR Sales.Orders;
EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Orders of the shop',
    @level0type = N'SCHEMA', @level0name = N'Sales', @level1type = N'TABLE', @level1name = N'Orders';
EXEC sp_addextendedproperty N'MS_Description', N'Who ordered', N'SCHEMA', N'Sales', N'TABLE', N'Orders', N'COLUMN', N'Customer';
EXEC('CREATE VIEW Sales.OrderView AS SELECT OrderID, Customer FROM Sales.Orders WHERE Amount > 0');
GO
CREATE PROCEDURE dbo.OrdersOf @Customer varchar(20), @Top int = 5 OUTPUT
AS
SELECT TOP (@Top) * FROM Sales.Orders WHERE Customer = @Customer
GO
CREATE TRIGGER Sales.NoteTrigger ON Sales.Notes AFTER INSERT AS SET NOCOUNT ON
GO
CREATE FUNCTION dbo.Twice (@x int) RETURNS int AS BEGIN RETURN @x * 2 END
GO
)SQL";

struct published_files {
    std::string script;
};

published_files write_published(const temp_dir& d)
{
    // Identity values given by the file (KEEPIDENTITY); an empty name field
    // takes... nothing: Name is NOT NULL, so that row is refused (MAXERRORS 10).
    d.write("places.txt",
            "5\tRoot\t0x\t\r\n"
            "7\tZ\xC3\xBCrich\t0x58\t0xE6100000010C3333333333D347409A99999999955EC0\r\n"
            "9\tDeep\t0x5AC0\t\r\n"
            "11\t\t0x58\t\r\n");
    d.write("orders.txt", "10+|Ann+|12.50+|2013-01-31&|\n11+|+|+|&|\r\n");
    d.write("notes.csv", "ID,Note,Said\n1,\"Smith, J\",\"said \"\"hi\"\"\"\n2,plain,\n");
    return {d.write("published.sql", published_script)};
}


}  // namespace

TEST(PublishedScripts, OneBatchScriptWithVariablesAndDataFilesLoadsEveryRow)
{
    temp_dir d;
    const published_files f = write_published(d);
    tds_server s({f.script}, {"--var", "DatabaseName=Shop", "--var", "DataPath=" + d.path + "/"});
    const std::string log = s.log();
    // The missing file, the refused row and the conversion error are errors; DBCC is skipped alone.
    EXPECT_NE(log.find("published.sql:21: Cannot bulk load. The file \"" + d.path +
                       "/missing.txt\" does not exist or you don't have file access rights."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Bulk load data conversion error, row 4"), std::string::npos) << log;
    EXPECT_NE(log.find("published.sql:25: skipped (not supported): DBCC CHECKIDENT ('dbo.Places');"), std::string::npos) << log;
    EXPECT_NE(log.find("published.sql:29: Cannot insert the value NULL"), std::string::npos) << log;
    EXPECT_NE(log.find("published.sql:30: Conversion failed"), std::string::npos) << log;
    EXPECT_NE(log.find("printed 0"), std::string::npos) << log;
    EXPECT_NE(log.find("a warning only"), std::string::npos) << log;
    EXPECT_NE(log.find("published.sql: loaded, 4 errors, 1 statement skipped"), std::string::npos) << log;

    odbc_connection c(s.odbc_connection_string("Shop"));
    const result places = c.query("SELECT PlaceID, Name, Node, Spot, Depth FROM dbo.Places");
    const std::vector<row> expected_places{
        {cell{"5"}, cell{"Root"}, cell{""}, std::nullopt, cell{"0"}},
        {cell{"7"}, cell{"Zürich"}, cell{"\x58"},
         cell{std::string("\xE6\x10\x00\x00\x01\x0C\x33\x33\x33\x33\x33\xD3\x47\x40\x9A\x99\x99\x99\x99\x95\x5E\xC0", 22)},
         cell{"1"}},
        {cell{"9"}, cell{"Deep"}, cell{"\x5A\xC0"}, std::nullopt, cell{"2"}},
    };
    EXPECT_EQ(places.rows, expected_places);
    const result orders = c.query("SELECT OrderID, Customer, Amount, Placed FROM Sales.Orders");
    const std::vector<row> expected_orders{
        {cell{"10"}, cell{"Ann"}, cell{"12.5000"}, cell{"2013-01-31"}},
        {cell{"11"}, std::nullopt, std::nullopt, std::nullopt},  // KEEPNULLS; a CR LF row end
        {cell{"12"}, cell{"Variable"}, cell{"5.0000"}, cell{"2020-02-29"}},
        {cell{"100"}, cell{"SEQ"}, std::nullopt, std::nullopt},
        {cell{"110"}, cell{"abab"}, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(orders.rows, expected_orders);
    const result notes = c.query("SELECT ID, Note, Said FROM Sales.Notes");
    const std::vector<row> expected_notes{
        {cell{"1"}, cell{"Smith, J"}, cell{"said \"hi\""}},
        {cell{"2"}, cell{"plain"}, std::nullopt},
        {cell{"10"}, cell{"Ann"}, std::nullopt},
        {cell{"12"}, cell{"Variable"}, std::nullopt},
        {cell{"900"}, cell{"if taken"}, std::nullopt},
    };
    EXPECT_EQ(notes.rows, expected_notes);

    // The catalogue: views, routines, trigger, sequence, synonym, descriptions.
    EXPECT_EQ(c.query("SELECT name, type FROM sys.objects WHERE type <> 'U' ORDER BY name").rows,
              (std::vector<row>{{cell{"NoteTrigger"}, cell{"TR"}}, {cell{"OrderNumbers"}, cell{"SO"}},
                                {cell{"Orders"}, cell{"SN"}}, {cell{"OrdersOf"}, cell{"P "}},
                                {cell{"OrderView"}, cell{"V "}}, {cell{"Twice"}, cell{"FN"}}}));
    EXPECT_EQ(c.query("SELECT OBJECT_DEFINITION(OBJECT_ID(N'Sales.OrderView'))").rows.at(0)[0],
              cell{"CREATE VIEW Sales.OrderView AS SELECT OrderID, Customer FROM Sales.Orders WHERE Amount > 0"});
    EXPECT_EQ(c.query("SELECT m.definition FROM sys.sql_modules m JOIN sys.procedures p ON p.object_id = m.object_id")
                  .rows.at(0)[0],
              cell{"CREATE PROCEDURE dbo.OrdersOf @Customer varchar(20), @Top int = 5 OUTPUT\nAS\n"
                   "SELECT TOP (@Top) * FROM Sales.Orders WHERE Customer = @Customer"});
    EXPECT_EQ(c.query("SELECT name, is_output, has_default_value FROM sys.parameters WHERE object_id = "
                      "OBJECT_ID('dbo.OrdersOf') ORDER BY parameter_id")
                  .rows,
              (std::vector<row>{{cell{"@Customer"}, cell{"0"}, cell{"0"}}, {cell{"@Top"}, cell{"1"}, cell{"1"}}}));
    EXPECT_EQ(c.query("SELECT OBJECT_NAME(parent_id) FROM sys.triggers").rows, (std::vector<row>{{cell{"Notes"}}}));
    EXPECT_EQ(c.query("SELECT start_value, increment, current_value FROM sys.sequences").rows,
              (std::vector<row>{{cell{"100"}, cell{"10"}, cell{"110"}}}));
    EXPECT_EQ(c.query("SELECT base_object_name FROM sys.synonyms").rows, (std::vector<row>{{cell{"[Sales].[Orders]"}}}));
    EXPECT_EQ(c.query("SELECT objname, value FROM fn_listextendedproperty(N'MS_Description', N'SCHEMA', N'Sales', "
                      "N'TABLE', N'Orders', N'COLUMN', NULL)")
                  .rows,
              (std::vector<row>{{cell{"Customer"}, cell{"Who ordered"}}}));
    EXPECT_EQ(c.query("SELECT TABLE_SCHEMA, TABLE_NAME, CHECK_OPTION FROM INFORMATION_SCHEMA.VIEWS").rows,
              (std::vector<row>{{cell{"Sales"}, cell{"OrderView"}, cell{"NONE"}}}));
    EXPECT_EQ(c.query("SELECT ROUTINE_NAME, ROUTINE_TYPE, DATA_TYPE FROM INFORMATION_SCHEMA.ROUTINES ORDER BY ROUTINE_NAME").rows,
              (std::vector<row>{{cell{"OrdersOf"}, cell{"PROCEDURE"}, std::nullopt},
                                {cell{"Twice"}, cell{"FUNCTION"}, cell{"int"}}}));

    // tsql, a client nobody here wrote, reads the same.
    const std::string out = tsql(s, "Shop", "SELECT Customer FROM Sales.Orders\ngo\nEXEC sp_helptext 'dbo.OrdersOf'\ngo\n");
    EXPECT_NE(out.find("Variable"), std::string::npos) << out;
    EXPECT_NE(out.find("SELECT TOP (@Top) * FROM Sales.Orders"), std::string::npos) << out;
}

// Each error is printed with its line and the load goes on by SQL Server's
// rules: a statement error ends the statement, a conversion error its batch;
// an unsupported statement is skipped alone.
TEST(PublishedScripts, ErrorsGoOnLikeSqlcmd)
{
    struct error_case {
        const char* script;
        const char* message;  // after "<file>:"
        const char* rows;     // SELECT COUNT(*) FROM T afterwards
    };
    const error_case cases[] = {
        {"CREATE TABLE T (a int NOT NULL)\nINSERT T VALUES (NULL)\nINSERT T VALUES (1)\n",
         "2: Cannot insert the value NULL into column 'a'", "1"},
        {"CREATE TABLE T (a int)\nINSERT T VALUES (1), ('x')\nINSERT T VALUES (2)\nGO\nINSERT T VALUES (3)\n",
         "2: Conversion failed", "1"},  // the row with 1 and the INSERT of 2 go with the batch
        {"CREATE TABLE T (a int)\nWHILE 1 = 0 INSERT T VALUES (9)\nINSERT T VALUES (1)\nINSERT T VALUES (2)\n",
         "2: skipped (not supported): WHILE 1 = 0 INSERT T VALUES (9)", "2"},
        {"CREATE TABLE T (a int)\nGRANT SELECT ON T TO public\nINSERT T VALUES (1)\n",
         "2: accepted without effect (permissions): GRANT SELECT ON T TO public", "1"},
        {"CREATE TABLE T (a int)\nCREATE TABLE T (b int)\nINSERT T VALUES (1)\n",
         "2: There is already an object named 'T' in the database.", "1"},
        {"CREATE TABLE T (a int)\nDROP TABLE Missing\nINSERT T VALUES (1)\n",
         "2: Cannot drop the table 'Missing', because it does not exist or you do not have permission.", "1"},
        {"CREATE TABLE T (a int)\nRAISERROR('bad %d', 16, 1, 7)\nINSERT T VALUES (1)\n", "2: bad 7", "1"},
        {"CREATE TABLE T (a int)\nBEGIN TRAN\nINSERT T VALUES (1)\n",
         "2: the transaction begun here is neither committed nor rolled back: it is rolled back", "0"},
    };
    temp_dir d;
    for (const auto& c : cases) {
        const std::string file = d.write("e.sql", c.script);
        tds_server s({"E=" + file});
        EXPECT_NE(s.log().find(file + ":" + c.message), std::string::npos) << c.script << "\n--- got: " << s.log();
        odbc_connection con(s.odbc_connection_string("E"));
        EXPECT_EQ(con.query("SELECT COUNT(*) FROM T").rows.at(0)[0], cell{c.rows}) << c.script;
    }
}

TEST(PublishedScripts, SqlcmdCommandsAndVariables)
{
    temp_dir d;
    struct refused_case {
        std::string script;
        std::vector<std::string> args;
        const char* message;
    };
    const refused_case cases[] = {
        {"CREATE TABLE [$(Name)] (a int)\n", {}, "1: 'Name' scripting variable not defined."},
        {":on error exit\nCREATE TABLE T (a int)\nINSERT T VALUES ('x')\n", {}, "3: Conversion failed"},
        {"RAISERROR('fatal', 20, 1) WITH LOG\n", {}, "1: fatal (severity 20: the load ends)"},
    };
    for (const auto& c : cases) {
        const std::string file = d.write("s.sql", c.script);
        std::vector<std::string> args{"--script", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_server(args);
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_NE(r.err.find(file + ":" + c.message), std::string::npos) << c.script << "\n--- got: " << r.err;
    }
    // --var wins over :setvar; :r is reported and its line skipped.
    const std::string file = d.write("v.sql", ":setvar T \"FromScript\"\n:r other.sql\nCREATE TABLE [$(T)] (a int)\n");
    tds_server s({"V=" + file}, {"--var", "T=FromCommandLine"});
    EXPECT_NE(s.log().find(file + ":2: sqlcmd command :r is not supported (line skipped)"), std::string::npos) << s.log();
    odbc_connection con(s.odbc_connection_string("V"));
    EXPECT_EQ(con.query("SELECT COUNT(*) FROM FromCommandLine").rows.at(0)[0], cell{"0"});
}

// A script saved in a Windows code page: its letters arrive as written, and
// a byte the code page has no letter for is reported, not turned into '?'.
TEST(PublishedScripts, CodePage1252ScriptKeepsItsLetters)
{
    temp_dir d;
    const std::string file = d.write("cp.sql",
                                     "CREATE TABLE Cities (Name nvarchar(20), Plain varchar(20))\n"
                                     "INSERT Cities VALUES (N'M\xFCnchen', 'Caf\xE9 \x80')\n");
    tds_server s({"Cp=" + file});
    odbc_connection c(s.odbc_connection_string("Cp"));
    EXPECT_EQ(c.query("SELECT Name, Plain FROM Cities").rows, (std::vector<row>{{cell{"München"}, cell{"Café €"}}}));
    const std::string bad = d.write("bad.sql", "CREATE TABLE T (a varchar(5))\nINSERT T VALUES ('\x81')\n");
    const auto r = run_server({"--script", bad});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(bad + ":2: byte 0x81 has no character in code page 1252"), std::string::npos) << r.err;
    // --codepage 65001 says the text must be UTF-8.
    const auto u = run_server({"--codepage", "65001", "--script", file});
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find(file + ":2: the text is not valid UTF-8"), std::string::npos) << u.err;
}

// Northwind's 16 views and 7 procedures are kept and served as the
// catalogue gives them, through the catalog views and the 2000 tables.
TEST(PublishedScripts, NorthwindViewsAndProceduresAreServed)
{
    tds_server s({"Northwind=" + tds_server::northwind_script()});
    EXPECT_NE(s.log().find("instnwnd.sql: loaded, 0 errors, 0 statements skipped"), std::string::npos) << s.log();
    odbc_connection c(s.odbc_connection_string("Northwind"));
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM sys.views").rows.at(0)[0], cell{"16"});
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM sys.procedures").rows.at(0)[0], cell{"7"});
    const result def = c.query("SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[Order Subtotals]'))");
    ASSERT_TRUE(def.rows.at(0)[0]);
    EXPECT_EQ(def.rows[0][0]->rfind("create view \"Order Subtotals\" AS", 0), 0u) << *def.rows[0][0];
    const result old = c.query("SELECT o.name, c.text FROM sysobjects o JOIN syscomments c ON c.id = o.id "
                               "WHERE o.xtype = 'P' AND o.name = 'CustOrderHist'");
    ASSERT_EQ(old.rows.size(), 1u);
    EXPECT_NE(old.rows[0][1]->find("GROUP BY ProductName"), std::string::npos);
    EXPECT_EQ(c.query("EXEC sp_tables @table_type=\"'VIEW'\"").rows.size(), 16u);
}

// Computed columns and defaults calling scalar user functions whose bodies
// declare, set, branch and return, as the canonical modern sample's tables do.
TEST(PublishedScripts, ComputedColumnsAndDefaultsCallScalarUserFunctions)
{
    temp_dir d;
    const std::string file = d.write("udf.sql",
                                     "CREATE FUNCTION dbo.Grade (@score int) RETURNS varchar(10)\nAS\nBEGIN\n"
                                     "    DECLARE @g varchar(10);\n"
                                     "    IF @score >= 90 SET @g = 'A'\n    ELSE IF @score >= 50 SET @g = 'B'\n"
                                     "    ELSE SET @g = 'C';\n    RETURN @g + '!';\nEND\nGO\n"
                                     "CREATE FUNCTION [dbo].[Twice] (@x int) RETURNS int AS BEGIN RETURN @x * 2 END\nGO\n"
                                     "CREATE TABLE S (score int, grade AS dbo.Grade(score), dbl AS [dbo].[Twice](score))\n"
                                     "INSERT S (score) VALUES (95), (60), (10), (NULL)\n"
                                     "CREATE TABLE D (id int, g varchar(10) DEFAULT dbo.Grade(95),\n"
                                     "    t int CONSTRAINT DF_D_t DEFAULT ([dbo].[Twice]((21))), n int NULL DEFAULT (dbo.Twice(1) + 1))\n"
                                     "INSERT D (id) VALUES (1)\n"
                                     "INSERT D (id, g, t) VALUES (2, DEFAULT, 5)\n"
                                     "INSERT D VALUES (3, 'given', NULL, DEFAULT)\n"
                                     "BULK INSERT D FROM 'd.txt' WITH (FIELDTERMINATOR = ',')\n");
    d.write("d.txt", "4,,,\n");  // empty fields take the defaults
    tds_server s({"U=" + file});
    EXPECT_NE(s.log().find("udf.sql: loaded, 0 errors, 0 statements skipped"), std::string::npos) << s.log();
    odbc_connection c(s.odbc_connection_string("U"));
    EXPECT_EQ(c.query("SELECT id, g, t, n FROM D").rows,
              (std::vector<row>{{cell{"1"}, cell{"A!"}, cell{"42"}, cell{"3"}},
                                {cell{"2"}, cell{"A!"}, cell{"5"}, cell{"3"}},
                                {cell{"3"}, cell{"given"}, std::nullopt, cell{"3"}},
                                {cell{"4"}, cell{"A!"}, cell{"42"}, cell{"3"}}}));
    EXPECT_EQ(c.query("SELECT score, grade, dbl FROM S").rows,
              (std::vector<row>{{cell{"95"}, cell{"A!"}, cell{"190"}},
                                {cell{"60"}, cell{"B!"}, cell{"120"}},
                                {cell{"10"}, cell{"C!"}, cell{"20"}},
                                {std::nullopt, cell{"C!"}, std::nullopt}}));  // NULL >= 90 is not true
}

// The hierarchyid methods in a client's query: the SELECT list and WHERE.
TEST(PublishedScripts, HierarchyMethodsInQueries)
{
    temp_dir d;
    const std::string file = d.write("org.sql",
                                     "CREATE TABLE Org (Node hierarchyid PRIMARY KEY, Name nvarchar(20))\n"
                                     "INSERT Org VALUES ('/', N'Boss'), ('/1/', N'Ann'), ('/1/2/', N'Bob'), ('/2/', N'Cy')\n");
    tds_server s({"H=" + file});
    odbc_connection c(s.odbc_connection_string("H"));
    EXPECT_EQ(c.query("SELECT Name, Node.ToString() AS Path, Node.GetLevel() AS Lvl FROM Org "
                      "WHERE Node.GetLevel() = 1 ORDER BY Name")
                  .rows,
              (std::vector<row>{{cell{"Ann"}, cell{"/1/"}, cell{"1"}}, {cell{"Cy"}, cell{"/2/"}, cell{"1"}}}));
    // GetAncestor(n) through an alias, NULL above the root.
    EXPECT_EQ(c.query("SELECT o.Name, o.Node.GetAncestor(1).ToString(), o.Node.GetAncestor(2).ToString() FROM Org o "
                      "WHERE o.Node.GetLevel() >= 1 ORDER BY o.Name")
                  .rows,
              (std::vector<row>{{cell{"Ann"}, cell{"/"}, std::nullopt},
                                {cell{"Bob"}, cell{"/1/"}, cell{"/"}},
                                {cell{"Cy"}, cell{"/"}, std::nullopt}}));
    const std::string out = tsql(s, "H", "SELECT Node.ToString(), Node.GetLevel() FROM Org WHERE Name = 'Bob'\ngo\n");
    EXPECT_NE(out.find("/1/2/\t2"), std::string::npos) << out;
}

// json and vector(n) of SQL Server 2025: json as nvarchar(max) text (the
// client asks for no json feature), a vector as varchar(max) text in SQL
// Server's form, both named by the catalogue; bad values refused.
TEST(PublishedScripts, JsonAndVectorColumns)
{
    temp_dir d;
    d.write("docs.txt", "5|{\"k\":[3]}|[1e3, 0, -1e-5]|\n");
    const std::string file = d.write(
        "docs.sql",
        "CREATE TABLE Docs (ID int PRIMARY KEY, Body json NULL, Emb vector(3) NULL, Half vector(2, float16) NULL)\n"
        "INSERT Docs VALUES (1, N'{\"city\": \"Z\u00fcrich\", \"tags\": [1, 2.5, true, null]}', '[0.1, 2, 30]', '[1,-0.5]')\n"
        "INSERT Docs (ID, Emb) VALUES (2, '[-100.2, 0.123, 9.876]')\n"
        "INSERT Docs (ID, Emb) VALUES (3, '[1, 2]')\n"
        "GO\n"
        "INSERT Docs (ID, Body) VALUES (4, N'{\"a\": }')\n"
        "GO\n"
        "BULK INSERT Docs FROM 'docs.txt' WITH (FIELDTERMINATOR = '|', KEEPNULLS)\n"
        "GO\n"
        "CREATE PROCEDURE dbo.Nearest @v vector(3), @filter json = NULL AS SELECT ID FROM Docs\n");
    tds_server s({"J=" + file});
    const std::string log = s.log();
    EXPECT_NE(log.find("docs.sql:4: Conversion failed when converting the varchar value '[1, 2]' to data type "
                       "vector(3): the array has 2 elements, the type 3."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("docs.sql:6: JSON text is not properly formatted. Unexpected character '}' is found at position 6."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("docs.sql: loaded, 2 errors, 0 statements skipped"), std::string::npos) << log;

    odbc_connection c(s.odbc_connection_string("J"));
    const result r = c.query("SELECT ID, Body, Emb, Half FROM Docs");
    EXPECT_EQ(r.types, (std::vector<SQLSMALLINT>{SQL_INTEGER, SQL_WVARCHAR, SQL_VARCHAR, SQL_VARCHAR}));  // (max) text
    EXPECT_EQ(r.rows,
              (std::vector<row>{
                  {cell{"1"}, cell{"{\"city\": \"Z\u00fcrich\", \"tags\": [1, 2.5, true, null]}"},
                   cell{"[1.0000000e-001,2.0000000e+000,3.0000000e+001]"}, cell{"[1.0000000e+000,-5.0000000e-001]"}},
                  {cell{"2"}, std::nullopt, cell{"[-1.0020000e+002,1.2300000e-001,9.8760004e+000]"}, std::nullopt},
                  {cell{"5"}, cell{"{\"k\":[3]}"}, cell{"[1.0000000e+003,0.0000000e+000,-9.9999997e-006]"}, std::nullopt}}));
    // The catalogue names the types: sp_columns and a routine's parameters.
    const result cols = c.query("EXEC sp_columns @table_name=Docs");
    ASSERT_EQ(cols.rows.size(), 4u);
    EXPECT_EQ(cols.rows[1][5], cell{"json"});
    EXPECT_EQ(cols.rows[2][5], cell{"vector"});
    EXPECT_EQ(cols.rows[3][5], cell{"vector"});
    EXPECT_EQ(c.query("SELECT name, type_name FROM sys.parameters WHERE object_id = OBJECT_ID('dbo.Nearest') "
                      "ORDER BY parameter_id")
                  .rows,
              (std::vector<row>{{cell{"@v"}, cell{"vector"}}, {cell{"@filter"}, cell{"json"}}}));
    const std::string out = tsql(s, "J", "SELECT Emb FROM Docs\ngo\n");
    EXPECT_NE(out.find("[-1.0020000e+002,1.2300000e-001,9.8760004e+000]"), std::string::npos) << out;
}

// Negative values of variables arrive with their sign, whatever their type.
TEST(PublishedScripts, NegativeVariablesKeepTheirSign)
{
    temp_dir d;
    const std::string file = d.write("neg.sql",
                                     "CREATE TABLE N (f float, r real, m decimal(6, 2), i int)\n"
                                     "DECLARE @f float = -1.5, @r real = -0.25, @m decimal(6, 2) = -2.25, @i int = -3\n"
                                     "INSERT N VALUES (@f, @r, @m, @i)\n"
                                     "INSERT N VALUES (@f * 2, @r - 1, @m + 1, -@i)\n");
    tds_server s({"Neg=" + file});
    odbc_connection c(s.odbc_connection_string("Neg"));
    EXPECT_EQ(c.query("SELECT f, r, m, i FROM N").rows,
              (std::vector<row>{{cell{"-1.5"}, cell{"-0.25"}, cell{"-2.25"}, cell{"-3"}},
                                {cell{"-3"}, cell{"-1.25"}, cell{"-1.25"}, cell{"3"}}}));
}
