// Northwind's views and procedures over the tables TABRUN converted: each
// view created from its translation returns the rows of a hand-written query
// over the converted tables, and the procedures that arrive return the rows
// of theirs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SQL/sql_routine.h"
#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
const char* const k_db = "nw_objects";

tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }

rows query(const std::string& sql) { return mysql().query(sql, k_db); }

// The CREATE VIEW / CREATE PROCEDURE batches of the script, by name.
struct script_object {
    std::string name, definition;
};

std::vector<script_object> script_objects(const char* keyword)
{
    std::ifstream in(tabulon_test::tds_server::northwind_script());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<script_object> out;
    const std::string key = std::string(keyword) + " ";
    for (std::size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
        std::size_t end = lower.find("\ngo", at);
        script_object o;
        o.definition = text.substr(at, end - at);
        std::size_t n = key.size();
        while (o.definition[n] == ' ') ++n;
        if (o.definition[n] == '"')
            o.name = o.definition.substr(n + 1, o.definition.find('"', n + 1) - n - 1);
        else
            o.name = o.definition.substr(n, o.definition.find_first_of(" \r\n", n) - n);
        out.push_back(o);
    }
    return out;
}

// Northwind converted by TABRUN into the server (two jobs) and into a
// modern dump loaded with the plain client: the views and procedures are the
// run's own. The procedures' translations by name, to know which arrive.
const char* const k_dump_db = "nw_objects_dump";

struct converted_northwind {
    std::vector<std::pair<std::string, sql_routine_result>> routines;
    std::string direct_out, plan_out;
};

tabulon_test::tds_server& source()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()});
    return server;
}

std::vector<std::string> source_args()
{
    return {"--src=Northwind", "--mssqlh=" + source().host() + "," + std::to_string(source().port()),
            "--mssqlu=" + source().user(), "--mssqlp=" + source().password()};
}

std::vector<std::string> direct_args(const std::string& db, std::vector<std::string> extra = {})
{
    std::vector<std::string> a = source_args();
    for (const std::string& s : {std::string("--dest=") + db, "--mysqlh=" + mysql().host(),
                                 "--port=" + std::to_string(mysql().port()), "--mysqlu=" + mysql().user(),
                                 "--mysqlp=" + mysql().password()})
        a.push_back(s);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-objects";
    std::filesystem::create_directories(dir);
    return dir;
}

const converted_northwind& northwind()
{
    static const converted_northwind out = [] {
        converted_northwind nw;
        mysql().query(std::string("DROP DATABASE IF EXISTS ") + k_db);
        const auto r = run_tabrun(direct_args(k_db, {"--jobs=2"}), work_dir() + "/hkcu.reg");
        // Two procedures are left out: notices, the run is clean.
        EXPECT_EQ(r.status, agent_exit_ok) << r.out << r.err;
        nw.direct_out = r.out + r.err;

        const std::string dump = work_dir() + "/northwind.sql";
        std::vector<std::string> dump_args = source_args();
        for (const char* a : {"--dump", "--dump_syntax=modern", "--dump_target=mariadb-10.10"}) dump_args.push_back(a);
        dump_args.push_back("--dest=" + dump);
        const auto d = run_tabrun(dump_args, work_dir() + "/hkcu.reg");
        EXPECT_EQ(d.status, agent_exit_ok) << d.out << d.err;
        mysql().admin_exec(std::string("DROP DATABASE IF EXISTS ") + k_dump_db + "; CREATE DATABASE " + k_dump_db + ";");
        const auto loaded = mysql().run_client_file(dump, k_dump_db);
        EXPECT_EQ(loaded.status, 0) << loaded.err;

        const auto p = run_tabrun(direct_args("nw_objects_plan", {"--plan"}), work_dir() + "/hkcu.reg");
        nw.plan_out = p.out;

        // What became of each procedure, as the plan tells it.
        const auto j = run_tabrun(direct_args("nw_objects_plan", {"--plan=json"}), work_dir() + "/hkcu.reg");
        const nlohmann::json plan = nlohmann::json::parse(j.out);
        for (const nlohmann::json& o : plan.at("objects")) {
            if (o.at("kind") != "procedure") continue;
            sql_routine_result r;
            r.translated = o.at("action") == "create";
            r.reason = o.at("reason").get<std::string>();
            r.notes = o.at("notes").get<std::vector<std::string>>();
            nw.routines.emplace_back(o.at("name").get<std::string>(), r);
        }
        return nw;
    }();
    return out;
}

// The money value of one order line as the views compute it.
const char* const k_line = "CAST(od.UnitPrice * od.Quantity * (1 - od.Discount) / 100 AS DECIMAL(19,4)) * 100";

TEST(tabrun_objects, northwind_views_return_the_rows_of_hand_written_queries)
{
    northwind();
    const std::pair<std::string, std::string> checks[] = {
        {"SELECT COUNT(*), SUM(Subtotal) FROM `Order Subtotals`",
         std::string("SELECT COUNT(*), SUM(s) FROM (SELECT SUM(") + k_line +
             ") AS s FROM `Order Details` od GROUP BY od.OrderID) x"},
        {"SELECT COUNT(*), SUM(ExtendedPrice), SUM(Freight), COUNT(DISTINCT Salesperson) FROM Invoices",
         std::string("SELECT COUNT(*), SUM(") + k_line +
             "), SUM(o.Freight), COUNT(DISTINCT CONCAT(e.FirstName, ' ', e.LastName)) FROM `Order Details` od "
             "JOIN Orders o ON o.OrderID = od.OrderID JOIN Customers c ON c.CustomerID = o.CustomerID "
             "JOIN Employees e ON e.EmployeeID = o.EmployeeID JOIN Shippers s ON s.ShipperID = o.ShipVia "
             "JOIN Products p ON p.ProductID = od.ProductID"},
        {"SELECT COUNT(*), MIN(CustomerID), MAX(CustomerID) FROM `Quarterly Orders`",
         "SELECT COUNT(*), MIN(CustomerID), MAX(CustomerID) FROM (SELECT DISTINCT c.CustomerID FROM Orders o "
         "LEFT JOIN Customers c ON c.CustomerID = o.CustomerID "
         "WHERE o.OrderDate >= '1997-01-01' AND o.OrderDate <= '1997-12-31') x"},
        {"SELECT COUNT(*), SUM(Relationship = 'Customers') FROM `Customer and Suppliers by City`",
         "SELECT COUNT(*), SUM(r = 'Customers') FROM (SELECT City, CompanyName, ContactName, 'Customers' AS r "
         "FROM Customers UNION SELECT City, CompanyName, ContactName, 'Suppliers' FROM Suppliers) x"},
        {"SELECT COUNT(*), SUM(UnitPrice) FROM `Products Above Average Price`",
         "SELECT COUNT(*), SUM(UnitPrice) FROM Products WHERE UnitPrice > (SELECT AVG(UnitPrice) FROM Products)"},
        {"SELECT COUNT(*), SUM(ProductSales) FROM `Product Sales for 1997`",
         std::string("SELECT COUNT(*), SUM(t) FROM (SELECT SUM(") + k_line +
             ") AS t FROM `Order Details` od JOIN Orders o ON o.OrderID = od.OrderID JOIN Products p ON "
             "p.ProductID = od.ProductID JOIN Categories c ON c.CategoryID = p.CategoryID WHERE o.ShippedDate "
             "BETWEEN '1997-01-01' AND '1997-12-31' GROUP BY c.CategoryName, p.ProductName) x"},
        {"SELECT COUNT(*), SUM(CategorySales) FROM `Category Sales for 1997`",
         std::string("SELECT COUNT(DISTINCT c.CategoryName), SUM(") + k_line +
             ") FROM `Order Details` od JOIN Orders o ON o.OrderID = od.OrderID JOIN Products p ON "
             "p.ProductID = od.ProductID JOIN Categories c ON c.CategoryID = p.CategoryID WHERE o.ShippedDate "
             "BETWEEN '1997-01-01' AND '1997-12-31'"},
        {"SELECT COUNT(*), SUM(SaleAmount) FROM `Sales Totals by Amount`",
         std::string("SELECT COUNT(*), SUM(s) FROM (SELECT o.OrderID, SUM(") + k_line +
             ") AS s FROM `Order Details` od JOIN Orders o ON o.OrderID = od.OrderID JOIN Customers c ON "
             "c.CustomerID = o.CustomerID WHERE o.ShippedDate BETWEEN '1997-01-01' AND '1997-12-31' "
             "GROUP BY o.OrderID HAVING s > 2500) x"},
        {"SELECT COUNT(*) FROM `Alphabetical list of products`", "SELECT COUNT(*) FROM Products WHERE Discontinued = 0"},
        {"SELECT COUNT(*) FROM `Current Product List`", "SELECT COUNT(*) FROM Products WHERE Discontinued = 0"},
        {"SELECT COUNT(*), SUM(Freight) FROM `Orders Qry`",
         "SELECT COUNT(*), SUM(Freight) FROM Orders o JOIN Customers c ON c.CustomerID = o.CustomerID"},
        {"SELECT COUNT(*), SUM(ProductSales) FROM `Sales by Category`",
         std::string("SELECT COUNT(*), SUM(t) FROM (SELECT SUM(") + k_line +
             ") AS t FROM `Order Details` od JOIN Orders o ON o.OrderID = od.OrderID JOIN Products p ON "
             "p.ProductID = od.ProductID WHERE o.OrderDate BETWEEN '1997-01-01' AND '1997-12-31' "
             "GROUP BY p.CategoryID, p.ProductName) x"},
        {"SELECT COUNT(*), SUM(Subtotal) FROM `Summary of Sales by Year`",
         std::string("SELECT COUNT(*), SUM(s) FROM (SELECT SUM(") + k_line +
             ") AS s FROM `Order Details` od JOIN Orders o ON o.OrderID = od.OrderID WHERE o.ShippedDate IS NOT NULL "
             "GROUP BY o.OrderID) x"},
    };
    for (const char* db : {k_db, k_dump_db}) {
        for (const auto& [view, hand] : checks) {
            const rows got = mysql().query(view, db);
            EXPECT_EQ(got, mysql().query(hand, db)) << db << ": " << view;
            ASSERT_FALSE(got.empty());
            EXPECT_NE(got[0][0], std::optional<std::string>("0")) << view;  // a check over no rows proves nothing
        }
        const rows views = mysql().query("SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '" +
                                         std::string(db) + "'");
        EXPECT_EQ(views.size(), 16u) << db;
        for (const auto& v : views) EXPECT_NO_THROW(mysql().query("SELECT * FROM `" + *v[0] + "` LIMIT 1", db)) << *v[0];
    }
}

TEST(tabrun_objects, northwind_procedures_arrive_and_return_the_rows_of_hand_written_queries)
{
    const auto& routines = northwind().routines;
    ASSERT_EQ(routines.size(), 7u);
    std::size_t arrived = 0;
    for (const auto& [name, r] : routines) {
        if (r.translated) {
            ++arrived;
        } else {
            EXPECT_FALSE(r.reason.empty()) << name;
        }
    }
    EXPECT_GE(arrived, 5u);
    for (const char* db : {k_db, k_dump_db}) {
        const rows created = mysql().query(
            "SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" + std::string(db) + "'");
        EXPECT_EQ(created, (rows{{std::to_string(arrived)}})) << db;
        EXPECT_EQ(mysql().query("CALL CustOrderHist('ALFKI')", db),
                  mysql().query("SELECT p.ProductName, SUM(od.Quantity) FROM Products p JOIN `Order Details` od ON "
                                "od.ProductID = p.ProductID JOIN Orders o ON o.OrderID = od.OrderID WHERE o.CustomerID "
                                "= 'ALFKI' GROUP BY p.ProductName ORDER BY p.ProductName", db))
            << db;
    }
    // Each procedure left out is one line of the run with its reason.
    for (const auto& [name, r] : routines) {
        if (!r.translated) {
            EXPECT_NE(northwind().direct_out.find("Procedure '" + name + "' left out: " + r.reason), std::string::npos)
                << northwind().direct_out;
        }
    }
    EXPECT_EQ(query("CALL CustOrderHist('ALFKI')"),
              query("SELECT p.ProductName, SUM(od.Quantity) FROM Products p JOIN `Order Details` od ON od.ProductID = "
                    "p.ProductID JOIN Orders o ON o.OrderID = od.OrderID WHERE o.CustomerID = 'ALFKI' "
                    "GROUP BY p.ProductName ORDER BY p.ProductName"));
    EXPECT_EQ(query("CALL CustOrdersOrders('ALFKI')"),
              query("SELECT OrderID, OrderDate, RequiredDate, ShippedDate FROM Orders WHERE CustomerID = 'ALFKI' "
                    "ORDER BY OrderID"));
    EXPECT_EQ(query("CALL `Ten Most Expensive Products`()"),
              query("SELECT ProductName, UnitPrice FROM Products ORDER BY UnitPrice DESC LIMIT 10"));
    const rows beverages = query("CALL SalesByCategory('Beverages', '1997')");
    EXPECT_EQ(beverages,
              query("SELECT p.ProductName, ROUND(SUM(CAST(od.Quantity * (1 - od.Discount) * od.UnitPrice AS "
                    "DECIMAL(14,2))), 0) FROM `Order Details` od JOIN Orders o ON o.OrderID = od.OrderID JOIN "
                    "Products p ON p.ProductID = od.ProductID JOIN Categories c ON c.CategoryID = p.CategoryID "
                    "WHERE c.CategoryName = 'Beverages' AND YEAR(o.OrderDate) = 1997 "
                    "GROUP BY p.ProductName ORDER BY p.ProductName"));
    EXPECT_FALSE(beverages.empty());
    // A year outside 1996-1998 is taken as 1998, as the procedure says.
    EXPECT_EQ(query("CALL SalesByCategory('Beverages', '2001')"), query("CALL SalesByCategory('Beverages', '1998')"));
    for (const auto& [name, r] : routines) {
        if (name == "SalesByCategory") {
            EXPECT_EQ(r.notes.size(), 1u);  // its default '1998' is reported
        }
    }
}

TEST(tabrun_objects, the_plan_names_every_view_and_procedure_with_its_outcome)
{
    const std::string& plan = northwind().plan_out;
    for (const char* keyword : {"create view", "create procedure"}) {
        const std::vector<script_object> objects = script_objects(keyword);
        ASSERT_FALSE(objects.empty());
        for (const script_object& o : objects) {
            const std::string kind = keyword[7] == 'v' ? "view" : "procedure";
            const std::size_t at = plan.find("  " + kind + " '" + o.name + "': ");
            ASSERT_NE(at, std::string::npos) << o.name << "\n" << plan;
            const std::string rest = plan.substr(at, plan.find('\n', at) - at);
            EXPECT_TRUE(rest.find(": CREATE ") != std::string::npos || rest.find(": left out: ") != std::string::npos)
                << rest;
        }
    }
    std::size_t left_out = 0;
    for (const auto& [name, r] : northwind().routines) left_out += r.translated ? 0 : 1;
    EXPECT_NE(plan.find("23 other objects (" + std::to_string(left_out) + " left out)"), std::string::npos) << plan;
}

}  // namespace
