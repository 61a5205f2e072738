// The query translator: each translated query is run on the private MariaDB
// over a small shop (with a renamed table and column) and must give the rows
// SQL Server gives for the T-SQL; what has no MySQL form is refused with its
// reason; Northwind's views all translate, each after the views it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SQL/sql_select.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"
#include "support/tsql_script.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using K = sql_value_kind;

// 10.11.19 in the packed form.
const sql_target k_mariadb{0x0A0B13, true};
const char* const k_db = "select_cases";

tabulon_test::mariadb_server& server() { return tabulon_test::mariadb_server::shared(); }

// Customers is converted as `cust`, its column City as `town`.
sql_object_catalog shop_catalog()
{
    // Customers becomes cust and City becomes town. The two Orders tables in dbo and sales are
    // told apart as Orders and sales_Orders.
    sql_object_catalog c("Shop");
    c.add({"dbo", "Customers", "cust", false,
           {{"CustomerID", "CustomerID", K::text}, {"CompanyName", "CompanyName", K::text},
            {"City", "town", K::text}, {"Region", "Region", K::text}}});
    c.add({"dbo", "Orders", "Orders", false,
           {{"OrderID", "OrderID", K::integer}, {"CustomerID", "CustomerID", K::text},
            {"OrderDate", "OrderDate", K::date}, {"Freight", "Freight", K::money},
            {"Qty", "Qty", K::integer}, {"Discount", "Discount", K::floating}}});
    c.add({"sales", "Orders", "sales_Orders", false, {{"OrderID", "OrderID", K::integer}}});
    return c;
}

void make_shop()
{
    // The shop is built once per process, and later calls return at once.
    static bool made = false;
    if (made) return;
    server().query(std::string("DROP DATABASE IF EXISTS ") + k_db);
    server().query(std::string("CREATE DATABASE ") + k_db);
    // Order 4 belongs to ZZZZZ, a customer missing from cust, and WOLZA has no order, so outer
    // joins have unmatched rows on both sides. Region is NULL for two customers.
    const char* const statements[] = {
        "CREATE TABLE cust (CustomerID CHAR(5), CompanyName VARCHAR(40), town VARCHAR(15), Region VARCHAR(15))",
        "INSERT INTO cust VALUES ('ALFKI','Alfreds','Berlin',NULL),('BONAP','Bon app','Marseille','PACA'),"
        "('WOLZA','Wolski','Warszawa',NULL)",
        "CREATE TABLE Orders (OrderID INT, CustomerID CHAR(5), OrderDate DATETIME(3), Freight DECIMAL(19,4),"
        " Qty SMALLINT, Discount FLOAT)",
        "INSERT INTO Orders VALUES (1,'ALFKI','1996-12-31 23:59:59',10.5,7,0.15),(2,'ALFKI','1997-01-01',2.25,2,0),"
        "(3,'BONAP','1997-12-31',100,5,0.05),(4,'ZZZZZ','1998-01-31',1.1,1,0)",
        "CREATE TABLE sales_Orders (OrderID INT)",
        "INSERT INTO sales_Orders VALUES (9)",
    };
    for (const char* s : statements) server().query(s, k_db);
    made = true;
}

struct run_case {
    const char* tsql;
    std::vector<std::vector<const char*>> expected;  // nullptr: NULL
    // When false, rows are compared without regard to order through row_difference, which must
    // report nothing.
    bool ordered;
};

// A nullptr in the expected strings becomes a NULL column.
rows expected_rows(const run_case& c)
{
    rows out;
    for (const auto& r : c.expected) {
        tabulon_test::db_row row;
        for (const char* v : r) row.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        out.push_back(row);
    }
    return out;
}

TEST(SqlSelect, TranslatedQueriesGiveTheSourcesRowsOnMariaDB)
{
    make_shop();
    const sql_object_catalog catalog = shop_catalog();
    // Worked values: the cross join gives 3 × 4 = 12 rows, and ALFKI's freight is 10.5 + 2.25 =
    // 12.75. The average freight (10.5 + 2.25 + 100 + 1.1) / 4 = 28.4625 leaves only order 3.
    // AVG(Qty) over 7 and 2 gives 4, an integer average. -7 / 2 is cut toward zero to -3. DATEADD
    // from 31 January lands on 28 February. DATEDIFF counts boundaries crossed, so one second
    // before midnight makes one day. Style 112 gives eight characters that char(10) pads to ten.
    const run_case cases[] = {
        // Names: renamed table and column, aliases, brackets and quotes, three-part names.
        {"SELECT c.CustomerID, [City] FROM Customers AS c WHERE \"City\" = N'Berlin'", {{"ALFKI", "Berlin"}}, false},
        {"SELECT * FROM Customers WHERE CustomerID = 'WOLZA'", {{"WOLZA", "Wolski", "Warszawa", nullptr}}, false},
        {"SELECT Customers.*, 1 AS one FROM Shop.dbo.Customers WHERE CustomerID = 'WOLZA'",
         {{"WOLZA", "Wolski", "Warszawa", nullptr, "1"}}, false},
        {"SELECT OrderID FROM sales.Orders", {{"9"}}, false},
        {"SELECT o.OrderID FROM Orders o WITH (NOLOCK) WHERE o.OrderID = 2", {{"2"}}, false},
        // Joins, also nested and parenthesised; comma joins.
        {"SELECT c.CustomerID, o.OrderID FROM Customers c LEFT OUTER JOIN Orders o ON c.CustomerID = o.CustomerID "
         "WHERE o.OrderID IS NULL",
         {{"WOLZA", nullptr}}, false},
        {"SELECT c.CustomerID, o.OrderID FROM Customers c RIGHT JOIN Orders o ON c.CustomerID = o.CustomerID "
         "WHERE c.CustomerID IS NULL",
         {{nullptr, "4"}}, false},
        {"SELECT COUNT(*) FROM Customers CROSS JOIN Orders", {{"12"}}, false},
        {"SELECT Orders.OrderID FROM Customers INNER JOIN (Orders INNER JOIN sales.Orders s ON s.OrderID <> Orders.OrderID) "
         "ON Customers.CustomerID = Orders.CustomerID WHERE City = 'Marseille'",
         {{"3"}}, false},
        {"SELECT o.OrderID FROM Orders o, Customers c WHERE o.CustomerID = c.CustomerID AND c.City = 'Berlin'",
         {{"1"}, {"2"}}, false},
        // UNION, DISTINCT, GROUP BY / HAVING, TOP with ORDER BY.
        {"SELECT City, 'C' AS kind FROM Customers WHERE Region IS NULL UNION SELECT CustomerID, 'O' FROM Orders "
         "WHERE OrderID = 4 ORDER BY City",
         {{"Berlin", "C"}, {"Warszawa", "C"}, {"ZZZZZ", "O"}}, true},
        {"SELECT CustomerID FROM Orders UNION ALL SELECT CustomerID FROM Orders WHERE OrderID = 1",
         {{"ALFKI"}, {"ALFKI"}, {"BONAP"}, {"ZZZZZ"}, {"ALFKI"}}, false},
        {"SELECT DISTINCT CustomerID FROM Orders", {{"ALFKI"}, {"BONAP"}, {"ZZZZZ"}}, false},
        {"SELECT CustomerID, COUNT(*) AS n, SUM(Freight) total FROM Orders GROUP BY CustomerID HAVING COUNT(*) > 1",
         {{"ALFKI", "2", "12.7500"}}, false},
        {"SELECT TOP 2 OrderID FROM Orders ORDER BY OrderID DESC", {{"4"}, {"3"}}, true},
        {"SELECT TOP (1) OrderID, Freight FROM Orders ORDER BY 2", {{"4", "1.1000"}}, true},
        // Subqueries in FROM, WHERE and the select list.
        {"SELECT t.n FROM (SELECT COUNT(*) AS n FROM Orders) AS t", {{"4"}}, false},
        {"SELECT CustomerID FROM Customers WHERE CustomerID IN (SELECT CustomerID FROM Orders WHERE Qty > 4)",
         {{"ALFKI"}, {"BONAP"}}, false},
        {"SELECT CustomerID FROM Customers c WHERE NOT EXISTS (SELECT 1 FROM Orders o WHERE o.CustomerID = c.CustomerID)",
         {{"WOLZA"}}, false},
        {"SELECT CustomerID, (SELECT COUNT(*) FROM Orders o WHERE o.CustomerID = c.CustomerID) AS n FROM Customers c "
         "WHERE City = 'Berlin'",
         {{"ALFKI", "2"}}, false},
        {"SELECT OrderID FROM Orders WHERE Freight > (SELECT AVG(Freight) FROM Orders)", {{"3"}}, false},
        // Values: CASE, '+' on text keeps NULL, ISNULL, LEN without trailing blanks.
        {"SELECT CASE WHEN Qty > 4 THEN 'big' WHEN Qty > 1 THEN 'mid' ELSE 'small' END, "
         "CASE CustomerID WHEN 'ALFKI' THEN 1 ELSE 0 END FROM Orders WHERE OrderID IN (1, 2, 4)",
         {{"big", "1"}, {"mid", "1"}, {"small", "0"}}, false},
        {"SELECT CompanyName + ' / ' + Region, ISNULL(Region, 'n/a') FROM Customers WHERE CustomerID <> 'BONAP'",
         {{nullptr, "n/a"}, {nullptr, "n/a"}}, false},
        {"SELECT CompanyName + ' / ' + Region FROM Customers WHERE CustomerID = 'BONAP'", {{"Bon app / PACA"}}, false},
        {"SELECT LEN('ab  '), LEN(''), LEN(N' x')", {{"2", "0", "2"}}, false},
        // Numbers: integer division, money conversion rounding, int conversion cutting.
        {"SELECT 7 / 2, 7 / 2.0, -7 / 2, 7 % 3", {{"3", "3.5000", "-3", "1"}}, false},
        {"SELECT CONVERT(money, 1.23456), CAST(2.7 AS int), CONVERT(int, -2.7), CAST(1.25 AS decimal(5,1))",
         {{"1.2346", "2", "-2", "1.3"}}, false},
        // Discount is a real: 0.85 there is 0.849999994, so 0.62474999... rounds down, as in SQL Server.
        {"SELECT CONVERT(money, Freight * Qty * (1 - Discount) / 100) * 100 FROM Orders WHERE OrderID = 1",
         {{"62.4700"}}, false},
        {"SELECT AVG(Qty) FROM Orders WHERE OrderID IN (1, 2)", {{"4"}}, false},
        // Dates: literals in ISO form, DATEPART, YEAR/MONTH/DAY, DATEADD, DATEDIFF, CONVERT styles.
        {"SELECT OrderID FROM Orders WHERE OrderDate BETWEEN '19970101' AND '19971231'", {{"2"}, {"3"}}, false},
        {"SELECT DATEPART(quarter, OrderDate), YEAR(OrderDate), MONTH(OrderDate), DAY(OrderDate), DATENAME(yy, OrderDate) "
         "FROM Orders WHERE OrderID = 3",
         {{"4", "1997", "12", "31", "1997"}}, false},
        {"SELECT DATEADD(month, 1, OrderDate), DATEADD(day, -1, '19970301') FROM Orders WHERE OrderID = 4",
         {{"1998-02-28 00:00:00.000", "1997-02-28 00:00:00.000"}}, false},
        {"SELECT DATEDIFF(year, '19971231', '19980101'), DATEDIFF(month, '19971231', '19980101'), "
         "DATEDIFF(day, OrderDate, '19970101') FROM Orders WHERE OrderID = 1",
         {{"1", "1", "1"}}, false},
        {"SELECT CONVERT(nvarchar(22), OrderDate, 111), CONVERT(char(10), OrderDate, 112) + '|' FROM Orders WHERE OrderID = 3",
         {{"1997/12/31", "19971231  |"}}, false},
        {"SELECT COUNT(*) FROM Orders WHERE OrderDate < GETDATE() AND SUBSTRING(CustomerID, 1, 2) = 'AL'", {{"2"}}, false},
    };
    // A refused translation stops the test, but a query the server rejects is reported and the
    // loop goes on to the next case.
    for (const run_case& c : cases) {
        const sql_query_result r = sql_translate_query(c.tsql, catalog, k_mariadb);
        ASSERT_TRUE(r.translated) << c.tsql << "\n" << r.reason;
        rows got;
        try {
            got = server().query(r.text, k_db);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.tsql << "\n" << r.text << "\n" << e.what();
            continue;
        }
        const rows want = expected_rows(c);
        if (c.ordered)
            EXPECT_EQ(got, want) << c.tsql << "\n" << r.text;
        else
            EXPECT_EQ(tabulon_test::row_difference(want, got), "") << c.tsql << "\n" << r.text;
    }
}

TEST(SqlSelect, ResultColumnsCarryTheirNamesAndKinds)
{
    // City keeps its source name though the column is town, n = COUNT(*) names its column n, and a
    // SUM over money stays money. uses lists the sources read as lowercase schema.name.
    const sql_query_result r = sql_translate_query(
        "SELECT c.City, n = COUNT(*), SUM(o.Freight) AS f, c.City + 'x' t FROM Customers c JOIN Orders o "
        "ON o.CustomerID = c.CustomerID GROUP BY c.City",
        shop_catalog(), k_mariadb);
    ASSERT_TRUE(r.translated) << r.reason;
    ASSERT_EQ(r.columns.size(), 4u);
    EXPECT_EQ(r.columns[0].name, "City");
    EXPECT_EQ(r.columns[0].kind, K::text);
    EXPECT_EQ(r.columns[1].name, "n");
    EXPECT_EQ(r.columns[1].kind, K::integer);
    EXPECT_EQ(r.columns[2].kind, K::money);
    EXPECT_EQ(r.columns[3].name, "t");
    EXPECT_EQ(r.uses, (std::vector<std::string>{"dbo.customers", "dbo.orders"}));
}

TEST(SqlSelect, RefusesWhatHasNoMySQLFormWithTheReason)
{
    const sql_object_catalog catalog = shop_catalog();
    // Each reason names what blocked the query. Some cases have no MySQL form or depend on
    // language or settings. Others name an unknown or ambiguous name, a SUBSTRING start of 0, or
    // '+' between text and a number. The rest are a dashed date literal, another database,
    // PERCENT, a window function, a real converted to text and an unclosed string.
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT c.CustomerID FROM Customers c FULL OUTER JOIN Orders o ON o.CustomerID = c.CustomerID", "FULL OUTER JOIN"},
        {"SELECT CustomerID FROM Customers FOR XML AUTO", "FOR XML"},
        {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", "WITH"},
        {"SELECT DATENAME(month, OrderDate) FROM Orders", "language"},
        {"SELECT DATEPART(weekday, OrderDate) FROM Orders", "settings"},
        {"SELECT CustomerID FROM Customers WHERE City LIKE '[A-C]%'", "[ ] class"},
        {"SELECT x FROM Nowhere", "'Nowhere' is no converted table or view"},
        {"SELECT Nothing FROM Customers", "'Nothing' is no column"},
        {"SELECT CustomerID FROM Customers c JOIN Orders o ON 1 = 1", "ambiguous"},
        {"SELECT SUBSTRING(City, 0, 2) FROM Customers", "start"},
        {"SELECT CompanyName + Qty FROM Customers, Orders", "'+' between text"},
        {"SELECT OrderID FROM Orders WHERE OrderDate > '1997-01-01'", "date format"},
        {"SELECT OrderID FROM Other.dbo.Orders", "another database"},
        {"SELECT TOP 10 PERCENT OrderID FROM Orders", "PERCENT"},
        {"SELECT ROW_NUMBER() OVER (ORDER BY OrderID) FROM Orders", "window function"},
        {"SELECT CONVERT(varchar(10), Discount) FROM Orders", "its own form"},
        {"SELECT 'x", "unclosed string"},
    };
    for (const auto& [tsql, reason] : cases) {
        const sql_query_result r = sql_translate_query(tsql, catalog, k_mariadb);
        EXPECT_FALSE(r.translated) << tsql << "\n" << r.text;
        EXPECT_NE(r.reason.find(reason), std::string::npos) << tsql << "\n" << r.reason;
    }
}

// The tables of the Northwind script as the catalogue of a conversion that
// keeps their names.
sql_object_catalog northwind_catalog()
{
    // Each script table keeps its name in schema dbo, and each column gets the kind its declared
    // type maps to.
    const tabulon_test::script_database db = tabulon_test::read_tsql_script(tabulon_test::tds_server::northwind_script());
    sql_object_catalog c("Northwind");
    for (const tabulon_test::script_table& t : db.tables) {
        sql_relation r{"dbo", t.name, t.name, false, {}};
        for (const tabulon_test::script_column& col : t.columns)
            r.columns.push_back({col.name, col.name, sql_kind_of_type(col.type)});
        c.add(r);
    }
    return c;
}

// The CREATE VIEW statements of the script, in script order.
std::vector<sql_view_source> northwind_views()
{
    std::ifstream in(tabulon_test::tds_server::northwind_script());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<sql_view_source> out;
    // Finds each lowercase "create view " and takes the text up to the next line starting with GO.
    // If none follows, find gives npos and substr takes the rest of the script.
    for (std::size_t at = text.find("create view "); at != std::string::npos; at = text.find("create view ", at + 1)) {
        const std::size_t go = text.find("\nGO", at);
        sql_view_source v;
        v.definition = text.substr(at, go - at);
        // 12 is the length of "create view ", so the name starts there. A quoted name runs to its
        // closing quote, a bare one to the next blank.
        std::size_t n = 12;
        if (v.definition[n] == '"') v.name = v.definition.substr(n + 1, v.definition.find('"', n + 1) - n - 1);
        else v.name = v.definition.substr(n, v.definition.find(' ', n) - n);
        v.schema = "dbo";
        v.dest = v.name;
        out.push_back(v);
    }
    return out;
}

TEST(SqlSelect, EveryNorthwindViewTranslatesAfterTheViewsItReads)
{
    sql_object_catalog catalog = northwind_catalog();
    const std::vector<sql_view_source> views = northwind_views();
    ASSERT_EQ(views.size(), 16u);
    // Read in reverse so that the order must come from the dependencies.
    const std::vector<sql_view_source> reversed(views.rbegin(), views.rend());
    const std::vector<sql_view_outcome> out = sql_translate_views(reversed, catalog, k_mariadb);
    ASSERT_EQ(out.size(), 16u);
    // Outcomes follow creation order, each view after those it reads, so the position checks below
    // confirm that readers come after what they read.
    std::vector<std::string> order;
    for (const sql_view_outcome& o : out) {
        EXPECT_TRUE(o.result.translated) << o.source->name << ": " << o.result.reason;
        order.push_back(o.source->name);
    }
    const auto pos = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(pos("Product Sales for 1997"), pos("Category Sales for 1997"));
    EXPECT_LT(pos("Order Details Extended"), pos("Sales by Category"));
    EXPECT_LT(pos("Order Subtotals"), pos("Sales Totals by Amount"));
    EXPECT_LT(pos("Order Subtotals"), pos("Summary of Sales by Year"));
    // The views of a view left out are left out, naming it.
    sql_object_catalog tables_only = northwind_catalog();
    std::vector<sql_view_source> broken = views;
    for (sql_view_source& v : broken)
        if (v.name == "Order Subtotals") v.definition += " FOR XML AUTO";
    for (const sql_view_outcome& o : sql_translate_views(broken, tables_only, k_mariadb))
        if (o.source->name == "Sales Totals by Amount") {
            EXPECT_FALSE(o.result.translated);
            EXPECT_NE(o.result.reason.find("'Order Subtotals'"), std::string::npos) << o.result.reason;
        }
}

}  // namespace
