// Catalogue procedures as the source layer and the ODBC catalogue functions
// call them, checked against the result shapes Microsoft documents for
// sp_columns, sp_pkeys, sp_fkeys, sp_statistics and sp_tables.
#include <gtest/gtest.h>

#include "northwind_fixture.h"
#include "odbc_reader.h"

using namespace tds_tests;

namespace {

const cell N;  // NULL

cell v(const char* s) { return cell{s}; }

odbc_connection connect() { return odbc_connection(northwind().odbc_connection_string("Northwind")); }

void expect_rows(const result& r, const std::vector<row>& expected, const std::string& what)
{
    ASSERT_EQ(r.rows.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(r.rows[i].size(), expected[i].size()) << what << " row " << i;
        for (size_t k = 0; k < expected[i].size(); ++k)
            EXPECT_EQ(r.rows[i][k], expected[i][k]) << what << " row " << i << " column " << r.columns[k];
    }
}

}  // namespace

TEST(Catalog, SpColumnsShapeAndShippersRows)
{
    auto c = connect();
    const result r = c.query("EXEC sp_columns @table_name=[Shippers], @table_owner=[dbo]");
    const std::vector<std::string> names{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE",
                                         "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS",
                                         "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH",
                                         "ORDINAL_POSITION", "IS_NULLABLE", "SS_DATA_TYPE"};
    EXPECT_EQ(r.columns, names);
    expect_rows(r,
                {
                    {v("Northwind"), v("dbo"), v("Shippers"), v("ShipperID"), v("4"), v("int identity"), v("10"), v("4"),
                     v("0"), v("10"), v("0"), N, N, v("4"), N, N, v("1"), v("NO"), v("56")},
                    {v("Northwind"), v("dbo"), v("Shippers"), v("CompanyName"), v("-9"), v("nvarchar"), v("40"), v("80"), N,
                     N, v("0"), N, N, v("-9"), N, v("80"), v("2"), v("NO"), v("39")},
                    {v("Northwind"), v("dbo"), v("Shippers"), v("Phone"), v("-9"), v("nvarchar"), v("24"), v("48"), N, N,
                     v("1"), N, N, v("-9"), N, v("48"), v("3"), v("YES"), v("39")},
                },
                "sp_columns Shippers");
}

TEST(Catalog, SpColumnsDefaultsAndTypesAsSqlServerStoresThem)
{
    auto c = connect();
    struct expect_col {
        const char* table;
        int ordinal;
        const char* type_name;
        const char* data_type;
        const char* precision;
        const char* length;
        cell scale;
        cell column_def;
    };
    const expect_col cases[] = {
        {"Products", 6, "money", "3", "19", "21", v("4"), v("((0))")},
        {"Products", 7, "smallint", "5", "5", "2", v("0"), v("((0))")},
        {"Products", 10, "bit", "-7", "1", "1", N, v("((0))")},
        {"Order Details", 4, "smallint", "5", "5", "2", v("0"), v("((1))")},
        {"Order Details", 5, "real", "7", "7", "4", N, v("((0))")},
        {"Orders", 4, "datetime", "11", "23", "16", v("3"), N},
        {"Orders", 2, "nchar", "-8", "5", "10", N, N},
        {"Employees", 15, "image", "-4", "2147483647", "2147483647", N, N},
        {"Employees", 16, "ntext", "-10", "1073741823", "2147483646", N, N},
        {"Categories", 1, "int identity", "4", "10", "4", v("0"), N},
    };
    for (const auto& e : cases) {
        const result r = c.query(std::string("EXEC sp_columns @table_name=[") + e.table + "], @table_owner=[dbo]");
        ASSERT_GE(r.rows.size(), static_cast<size_t>(e.ordinal)) << e.table;
        const row& rw = r.rows[static_cast<size_t>(e.ordinal - 1)];
        const std::string what = std::string(e.table) + "." + *rw[3];
        EXPECT_EQ(rw[5], v(e.type_name)) << what;
        EXPECT_EQ(rw[4], v(e.data_type)) << what;
        EXPECT_EQ(rw[6], v(e.precision)) << what;
        EXPECT_EQ(rw[7], v(e.length)) << what;
        EXPECT_EQ(rw[8], e.scale) << what;
        EXPECT_EQ(rw[12], e.column_def) << what;
        EXPECT_EQ(rw[16], v(std::to_string(e.ordinal).c_str())) << what;
    }
}

TEST(Catalog, SpPkeysListsKeyColumnsInKeyOrder)
{
    auto c = connect();
    expect_rows(c.query("EXEC sp_pkeys @table_name=[Order Details], @table_owner=[dbo]"),
                {{v("Northwind"), v("dbo"), v("Order Details"), v("OrderID"), v("1"), v("PK_Order_Details")},
                 {v("Northwind"), v("dbo"), v("Order Details"), v("ProductID"), v("2"), v("PK_Order_Details")}},
                "sp_pkeys Order Details");
    // Added later by ALTER TABLE ... ADD CONSTRAINT.
    expect_rows(c.query("EXEC sp_pkeys @table_name=[EmployeeTerritories]"),
                {{v("Northwind"), v("dbo"), v("EmployeeTerritories"), v("EmployeeID"), v("1"), v("PK_EmployeeTerritories")},
                 {v("Northwind"), v("dbo"), v("EmployeeTerritories"), v("TerritoryID"), v("2"), v("PK_EmployeeTerritories")}},
                "sp_pkeys EmployeeTerritories");
    EXPECT_TRUE(c.query("EXEC sp_pkeys @table_name=[NoSuchTable]").rows.empty());
}

TEST(Catalog, SpFkeysByReferencedTableOrderedByForeignTable)
{
    auto c = connect();
    const result r = c.query("EXEC sp_fkeys @pktable_name=[Employees], @pktable_owner=[dbo]");
    EXPECT_EQ(r.columns.size(), 14u);
    EXPECT_EQ(r.columns[11], "FK_NAME");
    EXPECT_EQ(r.columns[12], "PK_NAME");
    auto fk = [](const char* fk_table, const char* fk_col, const char* name) {
        return row{v("Northwind"), v("dbo"), v("Employees"), v("EmployeeID"), v("Northwind"), v("dbo"), v(fk_table),
                   v(fk_col), v("1"), v("1"), v("1"), v(name), v("PK_Employees"), v("7")};
    };
    expect_rows(r,
                {fk("Employees", "ReportsTo", "FK_Employees_Employees"),
                 fk("EmployeeTerritories", "EmployeeID", "FK_EmployeeTerritories_Employees"),
                 fk("Orders", "EmployeeID", "FK_Orders_Employees")},
                "sp_fkeys Employees");
    // By the referencing table: Order Details refers to Orders and Products.
    const result d = c.query("EXEC sp_fkeys @fktable_name=[Order Details]");
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0][2], v("Orders"));
    EXPECT_EQ(d.rows[0][11], v("FK_Order_Details_Orders"));
    EXPECT_EQ(d.rows[1][2], v("Products"));
    EXPECT_EQ(d.rows[1][12], v("PK_Products"));
}

TEST(Catalog, SpStatisticsStartsWithTheTableRowThenIndexesInDocumentedOrder)
{
    auto c = connect();
    const result r = c.query("EXEC sp_statistics @table_name=[Orders], @table_owner=[dbo]");
    const std::vector<std::string> names{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER",
                                         "INDEX_NAME", "TYPE", "SEQ_IN_INDEX", "COLUMN_NAME", "COLLATION", "CARDINALITY",
                                         "PAGES", "FILTER_CONDITION"};
    EXPECT_EQ(r.columns, names);
    ASSERT_EQ(r.rows.size(), 10u);
    EXPECT_EQ(r.rows[0][6], v("0"));
    EXPECT_EQ(r.rows[0][3], N);
    EXPECT_EQ(r.rows[0][5], N);
    EXPECT_EQ(r.rows[0][10], v("830"));
    auto ix = [](const char* non_unique, const char* name, const char* type, const char* col) {
        return std::vector<cell>{v(non_unique), v("Orders"), v(name), v(type), v("1"), v(col), v("A")};
    };
    const std::vector<std::vector<cell>> expected{
        ix("0", "PK_Orders", "1", "OrderID"),          ix("1", "CustomerID", "3", "CustomerID"),
        ix("1", "CustomersOrders", "3", "CustomerID"), ix("1", "EmployeeID", "3", "EmployeeID"),
        ix("1", "EmployeesOrders", "3", "EmployeeID"), ix("1", "OrderDate", "3", "OrderDate"),
        ix("1", "ShippedDate", "3", "ShippedDate"),    ix("1", "ShippersOrders", "3", "ShipVia"),
        ix("1", "ShipPostalCode", "3", "ShipPostalCode")};
    for (size_t i = 0; i < expected.size(); ++i) {
        const row& rw = r.rows[i + 1];
        const std::vector<cell> got{rw[3], rw[4], rw[5], rw[6], rw[7], rw[8], rw[9]};
        EXPECT_EQ(got, expected[i]) << "index row " << i + 1;
    }
    // A composite nonclustered primary key added by ALTER TABLE.
    const result t = c.query("EXEC sp_statistics @table_name=[EmployeeTerritories], @is_unique='Y'");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[1][5], v("PK_EmployeeTerritories"));
    EXPECT_EQ(t.rows[1][6], v("3"));
    EXPECT_EQ(t.rows[2][7], v("2"));
    EXPECT_EQ(t.rows[2][8], v("TerritoryID"));
}

TEST(Catalog, SpTablesListsTablesViewsAndSystemTablesByType)
{
    auto c = connect();
    const result all = c.query("EXEC sp_tables");
    ASSERT_FALSE(all.rows.empty());
    EXPECT_EQ(all.columns, (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
    EXPECT_EQ(all.rows.front()[3], v("SYSTEM TABLE"));
    EXPECT_EQ(all.rows.back()[3], v("VIEW"));
    const result tables = c.query("EXEC sp_tables @table_type=\"'TABLE'\"");
    std::vector<std::string> names;
    for (const auto& rw : tables.rows) names.push_back(*rw[2]);
    EXPECT_EQ(names, (std::vector<std::string>{"Big", "Categories", "CustomerCustomerDemo", "CustomerDemographics",
                                               "Customers", "Employees", "EmployeeTerritories", "Order Details",
                                               "Orders", "Products", "Region", "Shippers", "Suppliers", "Territories"}));
}

TEST(Catalog, CatalogueErrorsUseSqlServerNumbers)
{
    auto c = connect();
    const std::pair<const char*, long> cases[] = {
        {"EXEC sp_columns", 201},
        {"EXEC sp_fkeys", 15252},
        {"EXEC sp_columns @table_name=[Orders], @table_qualifier=[master]", 15250},
        {"EXEC sp_pkeys @table_name=[Orders], @nope=1", 8145},
    };
    for (const auto& [sql, number] : cases) {
        try {
            c.query(sql);
            ADD_FAILURE() << sql;
        } catch (const odbc_error& e) {
            EXPECT_EQ(e.native_error, number) << sql << ": " << e.what();
        }
    }
}

// The ODBC catalogue functions reach the same procedures as RPC calls.
TEST(Catalog, OdbcCatalogueFunctions)
{
    auto c = connect();
    const result cols = c.columns("dbo", "Orders");
    ASSERT_EQ(cols.rows.size(), 14u);
    EXPECT_EQ(cols.columns[0], "TABLE_CAT");
    EXPECT_EQ(cols.columns[6], "COLUMN_SIZE");
    EXPECT_EQ(cols.rows[3][3], v("OrderDate"));
    EXPECT_EQ(cols.rows[3][4], v("93"));  // ODBC 3 reports SQL_TYPE_TIMESTAMP
    EXPECT_EQ(cols.rows[7][12], v("((0))"));
    const result pk = c.primary_keys("dbo", "Order Details");
    ASSERT_EQ(pk.rows.size(), 2u);
    EXPECT_EQ(pk.rows[1][3], v("ProductID"));
    const result fk = c.foreign_keys("dbo", "Customers");
    ASSERT_EQ(fk.rows.size(), 2u);
    EXPECT_EQ(fk.rows[0][6], v("CustomerCustomerDemo"));
    EXPECT_EQ(fk.rows[1][11], v("FK_Orders_Customers"));
    const result st = c.statistics("dbo", "Customers");
    ASSERT_EQ(st.rows.size(), 6u);
    EXPECT_EQ(st.rows[1][5], v("PK_Customers"));
    const result tb = c.tables("dbo", "'TABLE'");
    EXPECT_EQ(tb.rows.size(), 14u);
}
