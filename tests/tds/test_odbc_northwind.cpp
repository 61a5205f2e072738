// The real FreeTDS ODBC driver against the test server loaded with Northwind:
// login, values of every kind the sample holds, row counts, errors.
#include <gtest/gtest.h>

#include "northwind_fixture.h"
#include "odbc_reader.h"

using namespace tds_tests;

namespace {

odbc_connection connect(const std::string& db = "Northwind", const std::string& version = "7.4")
{
    return odbc_connection(northwind().odbc_connection_string(db, version));
}

}  // namespace

TEST(OdbcNorthwind, VersionTextIsTheSqlServer2000Default)
{
    auto c = connect();
    const result r = c.query("SELECT @@VERSION");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0]->rfind("Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)", 0), 0u) << *r.rows[0][0];
}

TEST(OdbcNorthwind, EveryTableHasTheRowCountTheScriptInserts)
{
    const std::pair<const char*, long> counts[] = {
        {"Employees", 9},      {"Categories", 8},     {"Customers", 91},           {"Shippers", 3},
        {"Suppliers", 29},     {"Orders", 830},       {"Products", 77},            {"Order Details", 2155},
        {"CustomerCustomerDemo", 0}, {"CustomerDemographics", 0}, {"Region", 4}, {"Territories", 53},
        {"EmployeeTerritories", 49}};
    auto c = connect();
    long total = 0;
    for (const auto& [table, n] : counts) {
        const result r = c.query(std::string("SELECT COUNT(*) FROM [dbo].[") + table + "]");
        ASSERT_EQ(r.rows.size(), 1u) << table;
        EXPECT_EQ(*r.rows[0][0], std::to_string(n)) << table;
        EXPECT_EQ(c.count_rows(std::string("SELECT * FROM [dbo].[") + table + "]"), n) << table;
        total += n;
    }
    EXPECT_EQ(total, 3308);
}

TEST(OdbcNorthwind, OrderRowCarriesMoneyDatesAndUnicodeText)
{
    auto c = connect();
    const result r = c.query("SELECT * FROM [dbo].[Orders]");
    ASSERT_EQ(r.rows.size(), 830u);
    ASSERT_EQ(r.columns.size(), 14u);
    EXPECT_EQ(r.columns[0], "OrderID");
    EXPECT_EQ(r.columns[13], "ShipCountry");
    const row& first = r.rows[0];  // clustered key order: 10248 first
    EXPECT_EQ(*first[0], "10248");
    EXPECT_EQ(*first[1], "VINET");
    EXPECT_EQ(*first[3], "1996-07-04 00:00:00.000");
    EXPECT_EQ(*first[5], "1996-07-16 00:00:00.000");
    EXPECT_EQ(*first[7], "32.3800");
    EXPECT_EQ(*first[8], "Vins et alcools Chevalier");
    EXPECT_FALSE(first[10].has_value() && first[10]->empty());
    EXPECT_FALSE(first[10] == std::nullopt);
    EXPECT_EQ(first[10], cell{"Reims"});
    EXPECT_EQ(first[11], std::nullopt);  // ShipRegion NULL
    // A shipped-to address with non-ASCII characters (N'' literal in the script).
    bool found = false;
    for (const auto& rw : r.rows)
        if (*rw[0] == "10278") {
            found = true;
            EXPECT_EQ(*rw[9], "Berguvsvägen  8");
            EXPECT_EQ(*rw[10], "Luleå");
            EXPECT_EQ(rw[4], cell{"1996-09-09 00:00:00.000"});
            EXPECT_EQ(rw[7], cell{"92.6900"});
        }
    EXPECT_TRUE(found);
}

TEST(OdbcNorthwind, NonUnicodeLiteralsKeepLatinLettersThroughTheCodePage)
{
    auto c = connect();
    const result r = c.query("SELECT CustomerID, CompanyName, Address, City FROM Customers");
    ASSERT_EQ(r.rows.size(), 91u);
    EXPECT_EQ(*r.rows[0][0], "ALFKI");  // nchar(5) key, clustered order
    for (const auto& rw : r.rows)
        if (*rw[0] == "BERGS") {
            EXPECT_EQ(*rw[1], "Berglunds snabbköp");
            EXPECT_EQ(*rw[3], "Luleå");
            return;
        }
    ADD_FAILURE() << "BERGS missing";
}

TEST(OdbcNorthwind, ImageBytesArriveWholeAfterSetTextsize)
{
    const std::string photo = sample_hex_literal("VALUES(1,'Davolio'");
    ASSERT_GT(photo.size(), 20000u);
    auto c = connect();
    c.query("SET TEXTSIZE 2147483647");
    const result r = c.query("SELECT EmployeeID, Photo, Notes, BirthDate FROM [dbo].[Employees]");
    ASSERT_EQ(r.rows.size(), 9u);
    EXPECT_EQ(*r.rows[0][0], "1");
    ASSERT_TRUE(r.rows[0][1].has_value());
    EXPECT_EQ(r.rows[0][1]->size(), photo.size());
    EXPECT_TRUE(*r.rows[0][1] == photo);
    EXPECT_EQ(r.rows[0][2]->rfind("Education includes a BA in psychology", 0), 0u);
    EXPECT_NE(r.rows[0][2]->find("\"The Art of the Cold Call.\""), std::string::npos);
    EXPECT_EQ(*r.rows[0][3], "1948-12-08 00:00:00.000");
}

TEST(OdbcNorthwind, TextValuesAreCutAtTheDefaultTextsizeLikeSqlServer)
{
    // A connection that never sets TEXTSIZE gets SQL Server's default of 4096 bytes.
    auto c = connect();
    const result r = c.query("SELECT Photo FROM Employees");
    ASSERT_TRUE(r.rows[0][0].has_value());
    EXPECT_EQ(r.rows[0][0]->size(), 4096u);
}

TEST(OdbcNorthwind, RealBitSmallintAndCompositeKeyOrder)
{
    auto c = connect();
    const result d = c.query("SELECT TOP 3 * FROM [Order Details]");
    ASSERT_EQ(d.rows.size(), 3u);
    // Clustered primary key (OrderID, ProductID): 10248 with products 11, 42, 72.
    EXPECT_EQ(*d.rows[0][0], "10248");
    EXPECT_EQ(*d.rows[0][1], "11");
    EXPECT_EQ(*d.rows[1][1], "42");
    EXPECT_EQ(*d.rows[1][2], "9.8000");
    EXPECT_EQ(*d.rows[2][1], "72");
    EXPECT_EQ(*d.rows[0][3], "12");
    const result p = c.query("SELECT ProductName, UnitPrice, Discontinued FROM Products");
    EXPECT_EQ(*p.rows[0][0], "Chai");
    EXPECT_EQ(*p.rows[0][1], "18.0000");
    EXPECT_EQ(*p.rows[0][2], "0");
    const result disc = c.query("SELECT Discount FROM [Order Details]");
    bool seen = false;
    for (const auto& rw : disc.rows) seen |= rw[0]->rfind("0.15", 0) == 0;
    EXPECT_TRUE(seen);
}

TEST(OdbcNorthwind, FixedLengthUnicodeIsPaddedToItsLength)
{
    auto c = connect();
    const result r = c.query("SELECT RegionID, RegionDescription FROM Region");
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(*r.rows[0][1], "Eastern" + std::string(43, ' '));
}

TEST(OdbcNorthwind, WrongPasswordIsRefusedWithLoginFailed)
{
    std::string cs = northwind().odbc_connection_string("Northwind");
    cs.replace(cs.find("PWD={") + 5, northwind().password().size(), "wrong-password");
    try {
        odbc_connection c(cs);
        FAIL() << "login accepted";
    } catch (const odbc_error& e) {
        EXPECT_EQ(e.native_error, 18456);
        EXPECT_NE(std::string(e.what()).find("Login failed for user 'tabulon_test'."), std::string::npos) << e.what();
    }
}

TEST(OdbcNorthwind, UnknownDatabaseInTheLoginIsRefused)
{
    try {
        connect("NoSuchDb");
        FAIL() << "login accepted";
    } catch (const odbc_error& e) {
        EXPECT_NE(e.diagnostics.find("4060"), std::string::npos) << e.diagnostics;
        EXPECT_NE(e.diagnostics.find("Cannot open database \"NoSuchDb\" requested by the login."), std::string::npos);
    }
}

TEST(OdbcNorthwind, ErrorsCarrySqlServerNumbersAndStates)
{
    struct error_case {
        const char* sql;
        long native;
        const char* state;
        const char* text;
    };
    const error_case cases[] = {
        {"SELECT * FROM [dbo].[Nope]", 208, "42S02", "Invalid object name 'dbo.Nope'."},
        {"EXEC sp_nothing", 2812, "42000", "Could not find stored procedure 'sp_nothing'."},
        {"SELECT * FROM", 102, "42000", "Incorrect syntax near 'FROM'."},
        {"SELEC 1", 2812, "42000", "Could not find stored procedure 'SELEC'."},
        {"SELECT * FROM Orders ORDER", 156, "42000", "Incorrect syntax near the keyword 'ORDER'."},
        {"SELECT Nope FROM Orders", 207, "42S22", "Invalid column name 'Nope'."},
        {"USE NoSuchDb", 911, "08004", "Database 'NoSuchDb' does not exist."},
    };
    auto c = connect();
    for (const auto& e : cases) {
        try {
            c.query(e.sql);
            ADD_FAILURE() << e.sql << " succeeded";
        } catch (const odbc_error& x) {
            EXPECT_EQ(x.native_error, e.native) << e.sql;
            EXPECT_NE(std::string(x.what()).find(e.text), std::string::npos) << e.sql << ": " << x.what();
        }
    }
    // The connection is still usable afterwards.
    EXPECT_EQ(*c.query("SELECT COUNT(*) FROM Shippers").rows[0][0], "3");
}

TEST(OdbcNorthwind, UseSwitchesTheDatabase)
{
    auto c = connect("master");
    EXPECT_THROW(c.query("SELECT * FROM Shippers"), odbc_error);
    c.query("USE [Northwind]");
    EXPECT_EQ(c.query("SELECT * FROM Shippers").rows.size(), 3u);
    EXPECT_EQ(*c.query("SELECT DB_NAME()").rows[0][0], "Northwind");
}

TEST(OdbcNorthwind, DatabaseListIsOrderedByName)
{
    auto c = connect("master");
    const result r = c.query("exec sp_databases");
    ASSERT_EQ(r.columns.size(), 3u);
    EXPECT_EQ(r.columns[0], "DATABASE_NAME");
    EXPECT_EQ(r.columns[1], "DATABASE_SIZE");
    EXPECT_EQ(r.columns[2], "REMARKS");
    std::vector<std::string> names;
    for (const auto& rw : r.rows) names.push_back(*rw[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"master", "model", "msdb", "Northwind", "tempdb"}));
}
