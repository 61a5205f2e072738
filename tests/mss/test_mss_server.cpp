// The SQL Server source against the project's TDS test server through the
// real FreeTDS ODBC driver: login and its failures, the catalogue, table
// schemas, keys and indexes, and row values (Northwind and a small fixture
// of edge cases).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <string>

#include "MSS/mss_engi.h"
#include "MSS/mss_tab.h"
#include "MSS/odb_exce.h"
#include "support/report_log.h"
#include "support/tds_server.h"

namespace {

// The login password replaces the launcher's: ';', '}' and '=' must survive
// the connection string.
const char* const k_password = "p;w}d=1";

// 1,000,050 characters and 2,000,008 bytes: more than one chunk and more than
// the old buffer limits.
const std::string& big_text()
{
    static const std::string s = [] {
        std::string out;
        for (int i = 0; i < 333350; ++i) out += "ab\xE2\x82\xAC";  // "ab€"
        return out;
    }();
    return s;
}

// A 3-byte character on every boundary of 64 KiB chunks: 'a' then euro signs.
std::string straddle_text()
{
    std::string out = "a";
    for (int i = 0; i < 50000; ++i) out += "\xE2\x82\xAC";
    return out;
}

std::string big_image_hex()
{
    std::string out;
    for (int i = 0; i < 250001; ++i) out += "0123456789ABCDEF";
    return out;
}

std::string write_fixture()
{
    // One file per process: CTest runs the cases of this suite in parallel
    // processes, which must not rewrite a file another one's server reads.
    const std::string path =
        std::string(TABULON_BINARY_DIR) + "/mss-fixture-" + std::to_string(::getpid()) + ".sql";
    std::ofstream f(path, std::ios::binary);
    f << "CREATE TABLE [dbo].[Edge] (\n"
         "  id int IDENTITY(1,1) NOT NULL CONSTRAINT PK_Edge PRIMARY KEY,\n"
         "  v varchar(10) NULL DEFAULT ('abc'),\n"
         "  n int NULL DEFAULT ((0)),\n"
         "  d datetime NULL DEFAULT (getdate()),\n"
         "  amount decimal(10,2) NULL,\n"
         "  m money NULL,\n"
         "  g uniqueidentifier NULL,\n"
         "  big ntext NULL,\n"
         "  img image NULL,\n"
         "  u nvarchar(50) NULL\n"
         ")\nGO\n"
         "INSERT INTO Edge (v, n, d, amount, m, g, big, img, u) VALUES ('', NULL, "
         "'1899-12-30 10:20:30', 12.34, 1.5, '6F9619FF-8B86-D011-B42D-00C04FC964FF', N'"
      << big_text() << "', 0x" << big_image_hex()
      << ", N'Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80')\nGO\n"
         "CREATE TABLE [sales].[Edge] (k int NOT NULL)\nGO\n"
         "CREATE TABLE Parent (a int NOT NULL, b int NOT NULL, CONSTRAINT PK_Parent PRIMARY KEY (b, a))\nGO\n"
         "CREATE TABLE Child (id int NOT NULL, pa int NULL, pb int NULL, CONSTRAINT FK_Child_Parent "
         "FOREIGN KEY (pb, pa) REFERENCES Parent (b, a))\nGO\n"
         "CREATE INDEX IX_Child_pa_pb ON Child (pa, pb)\nGO\n";
    for (int i = 1; i <= 12; ++i) f << "INSERT INTO Child (id) VALUES (" << i << ")\nGO\n";
    f << "CREATE TABLE Types (c_tinyint tinyint, c_smallint smallint, c_int int, c_bigint bigint, c_bit bit,\n"
         " c_real real, c_float float, c_money money, c_smallmoney smallmoney, c_decimal decimal(18,4),\n"
         " c_numeric numeric(5,0), c_datetime datetime, c_smalldatetime smalldatetime, c_char char(5),\n"
         " c_varchar varchar(20), c_text text, c_nchar nchar(3), c_nvarchar nvarchar(20), c_ntext ntext,\n"
         " c_binary binary(4), c_varbinary varbinary(10), c_image image, c_guid uniqueidentifier,\n"
         " c_date date, c_time time, c_datetime2 datetime2, c_dto datetimeoffset,\n"
         " c_vmax varchar(max), c_nvmax nvarchar(max), c_vbmax varbinary(max))\nGO\n"
         "INSERT INTO Types VALUES (255, -32768, 2147483647, -9223372036854775808, 1, 1.5, -2.25,\n"
         " 123456789012.3456, -1234.5678, 12345678901234.5678, 99999, '2005-01-31 10:20:30.123',\n"
         " '2005-01-31 10:20', 'ab', 'varchar', 'text \xC3\xA9', N'xy', N'nvarchar \xE2\x82\xAC',\n"
         " N'ntext \xF0\x9F\x98\x80', 0x01020304, 0x0A0B, 0xFFD8, '6F9619FF-8B86-D011-B42D-00C04FC964FF',\n"
         " '2005-01-31', '10:20:30', '2005-01-31 10:20:30.1234567', '2005-01-31 10:20:30 +01:00',\n"
         " 'vmax', N'nvmax \xC3\xB6', 0xCAFE)\nGO\n"
         "INSERT INTO Types (c_int) VALUES (NULL)\nGO\n"
         "CREATE TABLE [Gr\xC3\xB6\xC3\x9F" "e] ([Na\xC3\xAFve] int NOT NULL CONSTRAINT [PK_Gr\xC3\xB6\xC3\x9F" "e] PRIMARY KEY)\nGO\n"
         "INSERT INTO [Gr\xC3\xB6\xC3\x9F" "e] VALUES (7)\nGO\n"
         "CREATE TABLE [we]]ird] ([a]]b] int NULL)\nGO\n"
         "INSERT INTO [we]]ird] VALUES (1)\nGO\n"
         "CREATE TABLE [A1B] (only_a1b varchar(3) NULL, second int NULL)\nGO\n"
         "CREATE TABLE [A_B] (only_ab int NULL)\nGO\n"
         "CREATE TABLE [A[1]]B] (only_bracket int NULL)\nGO\n"
         "INSERT INTO [A[1]]B] VALUES (5)\nGO\n"
         "CREATE TABLE [A%B] (only_percent int NULL)\nGO\n"
         "CREATE TABLE Defaults (fits varchar(8) NULL DEFAULT ('\xE2\x82\xAC\xE2\x82\xAC'),\n"
         " too_long varchar(3) NULL DEFAULT ('abcd'), just varchar(3) NULL DEFAULT ('abc'),\n"
         " flag char(1) NULL DEFAULT ('N'), now datetime NULL DEFAULT (getdate()),\n"
         " seq int IDENTITY(7,1) NOT NULL)\nGO\n"
         "CREATE TABLE Keyed (g nvarchar(10) NOT NULL, n int NOT NULL, v int NULL,\n"
         " CONSTRAINT PK_Keyed PRIMARY KEY (g, n))\nGO\n"
         "INSERT INTO Keyed VALUES (N'c', 0, 5), (N'b''x', 3, 4), (N'a', 2, 2), (N'b''x', 1, 3), (N'a', 1, 1)\nGO\n"
         "CREATE TABLE Straddle (t ntext NULL)\nGO\n"
         "INSERT INTO Straddle VALUES (N'" << straddle_text() << "')\nGO\n";
    return path;
}

// The host text of a login: "127.0.0.1,<port>".
std::string host(const tabulon_test::tds_server& server)
{
    return server.host() + "," + std::to_string(server.port());
}

class MssServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string fixture = write_fixture();
        s_server = std::make_unique<tabulon_test::tds_server>(
            std::vector<std::string>{"Northwind=" + tabulon_test::tds_server::northwind_script(), "mssfix=" + fixture},
            std::vector<std::string>{"--password", k_password});
        std::remove(fixture.c_str());  // loaded at start-up
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override { m_engine.connect(host(*s_server), s_server->user(), k_password); }

    static std::unique_ptr<tabulon_test::tds_server> s_server;
    mss_engine m_engine;
};

std::unique_ptr<tabulon_test::tds_server> MssServer::s_server;

TEST_F(MssServer, LoginGivesVersionAndDatabaseList)
{
    EXPECT_TRUE(m_engine.connected());
    EXPECT_EQ(m_engine.version(), 3);  // the server answers a SQL Server 2000 text
    auto names = m_engine.get_contents();
    EXPECT_NE(std::find(names.begin(), names.end(), "Northwind"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "mssfix"), names.end());
    EXPECT_TRUE(m_engine.is_db_exist("Northwind"));
    EXPECT_FALSE(m_engine.is_db_exist("NoSuchDatabase"));
}

TEST_F(MssServer, WrongPasswordIsRefusedWithTheTableMessage)
{
    mss_engine::instance();  // the fixture's engine is the single instance
    try {
        m_engine.connect(host(*s_server), s_server->user(), "wrong;secret");
        FAIL() << "a wrong password logged in";
    } catch (const odb_exception& e) {
        EXPECT_EQ(e.code(), 0x80E4D);
        ASSERT_NE(odb_message_for(e.code()), nullptr);
        EXPECT_STREQ(odb_message_for(e.code()), "Invalid user name or password.");
        EXPECT_EQ(e.message().find("wrong;secret"), std::string::npos);
    }
    // The earlier login's settings stay.
    EXPECT_TRUE(m_engine.is_db_exist("Northwind"));
}

TEST_F(MssServer, NorthwindTablesAndCounts)
{
    auto db = m_engine.open_db("Northwind", udb_mode_read_only);
    ASSERT_EQ(db->tables().size(), 13u);
    for (const auto& owner : db->owners()) EXPECT_EQ(owner, "dbo");
    const std::pair<const char*, int> counts[] = {
        {"Orders", 830},   {"Order Details", 2155}, {"Customers", 91},  {"Products", 77},
        {"Employees", 9},  {"Categories", 8},       {"Suppliers", 29},  {"Shippers", 3},
        {"Region", 4},     {"Territories", 53},     {"EmployeeTerritories", 49},
        {"CustomerCustomerDemo", 0},                {"CustomerDemographics", 0},
    };
    for (auto [name, count] : counts) {
        ASSERT_TRUE(db->is_table_exist(name)) << name;
        auto t = db->get_table(name, udb_mode_read_only);
        EXPECT_EQ(t->record_count(), count) << name;
        EXPECT_EQ(t->name(), std::string("[dbo].[") + name + "]");
    }
}

TEST_F(MssServer, OrdersSchemaKeysAndIndexes)
{
    auto db = m_engine.open_db("Northwind", udb_mode_read_only);
    auto t = db->get_table("ORDERS", udb_mode_read_only);  // case-insensitive lookup
    const udb_schema& s = t->schema();
    ASSERT_EQ(s.size(), 14u);
    EXPECT_EQ(s[0].name, "OrderID");
    EXPECT_TRUE(s[0].auto_increment);
    EXPECT_TRUE(s[0].not_null);
    EXPECT_EQ(s[0].vartype, VT_I4);
    EXPECT_EQ(s.get_field("CustomerID").vartype, VT_BSTR);
    EXPECT_EQ(s.get_field("CustomerID").size, 5u);
    EXPECT_FALSE(s.get_field("CustomerID").auto_increment);
    EXPECT_EQ(s.get_field("OrderDate").vartype, VT_DATE);
    EXPECT_EQ(s.get_field("OrderDate").detail, 1);
    const t_ftd& freight = s.get_field("Freight");
    EXPECT_EQ(freight.vartype, VT_CY);
    EXPECT_EQ(freight.default_value.vartype(), VT_CY);
    EXPECT_EQ(freight.default_value.to_string().substr(0, 1), "0");

    const udb_indexes& ix = t->indexes();
    const udb_index& pk = ix.get_index("PK_Orders");
    EXPECT_TRUE(pk.primary);
    EXPECT_TRUE(pk.unique);
    EXPECT_EQ(pk.fields, std::vector<std::string>{"OrderID"});
    int pk_count = 0;
    for (const auto& i : ix) pk_count += i.name == "PK_Orders";
    EXPECT_EQ(pk_count, 1);
    EXPECT_FALSE(ix.get_index("CustomersOrders").unique);
    EXPECT_EQ(ix.get_index("CustomersOrders").fields, std::vector<std::string>{"CustomerID"});

    // Foreign keys that refer to Orders join the database's list.
    const udb_relationship& fk = db->relationships().get_index("FK_Order_Details_Orders");
    EXPECT_EQ(fk.table, "Order Details");
    EXPECT_EQ(fk.referenced_table, "Orders");
    EXPECT_EQ(fk.fields, std::vector<std::string>{"OrderID"});
    EXPECT_EQ(fk.referenced_fields, std::vector<std::string>{"OrderID"});
    EXPECT_EQ(fk.key_name, "PK_Orders");
}

TEST_F(MssServer, OrdersRowsReadInOrderWithValues)
{
    auto db = m_engine.open_db("Northwind", udb_mode_read_only);
    auto t = db->get_table("Orders", udb_mode_read_only);
    int rows = 0;
    for (t->reset(); !t->is_eof(); t->next()) {
        udb_record* r = t->get_item();
        ASSERT_NE(r, nullptr);
        if (rows == 0) {
            EXPECT_EQ(r->get_field("OrderID").to_long(), 10248);
            EXPECT_EQ(r->get_field("CustomerID").to_string(), "VINET");
            EXPECT_EQ(r->get_field("OrderDate").to_string(), "1996-07-04");
            EXPECT_EQ(r->get_field("Freight").to_double(), 32.38);
            EXPECT_EQ(r->get_field("ShipName").to_string(), "Vins et alcools Chevalier");
        }
        ++rows;
    }
    EXPECT_EQ(rows, 830);
    // Reading again from the start gives the same first row.
    t->reset();
    EXPECT_EQ(t->get_item()->get_field("OrderID").to_long(), 10248);
}

TEST_F(MssServer, UnicodeTextAndImagesArriveWhole)
{
    auto db = m_engine.open_db("Northwind", udb_mode_read_only);
    auto c = db->get_table("Customers", udb_mode_read_only);
    bool found = false;
    for (c->reset(); !c->is_eof(); c->next())
        if (c->get_item()->get_field("CustomerID").to_string() == "BERGS") {
            EXPECT_EQ(c->get_item()->get_field("CompanyName").to_string(), "Berglunds snabbk\xC3\xB6p");
            found = true;
        }
    EXPECT_TRUE(found);
    auto e = db->get_table("Employees", udb_mode_read_only);
    e->reset();
    const udb_field& photo = e->get_item()->get_field("Photo");
    ASSERT_EQ(photo.vartype(), VT_BYTE_ARRAY);
    EXPECT_GT(photo.bytes().size(), 10000u);
    EXPECT_EQ(photo.size, static_cast<std::int32_t>(photo.bytes().size()));
    EXPECT_EQ(e->schema().get_field("Photo").size, 0u);  // binary columns: size 0
}

TEST_F(MssServer, EdgeValues)
{
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto t = db->get_table("Edge", udb_mode_read_only);
    EXPECT_EQ(t->name(), "[dbo].[Edge]");  // first of the two owners (dbo sorts before sales)
    const udb_schema& s = t->schema();
    EXPECT_EQ(s.get_field("v").default_value.to_string(), "abc");
    EXPECT_EQ(s.get_field("n").default_value.to_string(), "0");
    EXPECT_EQ(s.get_field("d").default_value.vartype(), VT_EMPTY);  // (getdate())
    EXPECT_EQ(s.get_field("amount").detail, 12 * 256 + 2);          // LENGTH of sp_columns
    EXPECT_EQ(s.get_field("g").vartype, VT_BLOB);
    EXPECT_EQ(s.get_field("g").detail, 1);
    EXPECT_EQ(s.get_field("g").size, 0u);

    t->reset();
    ASSERT_FALSE(t->is_eof());
    udb_record& r = *t->get_item();
    EXPECT_EQ(r.get_field("v").vartype(), VT_BSTR);
    EXPECT_EQ(r.get_field("v").to_string(), "");
    EXPECT_EQ(r.get_field("n").vartype(), VT_EMPTY);
    EXPECT_EQ(r.get_field("d").to_string(), "0000-00-00 10:20:30");
    EXPECT_EQ(r.get_field("amount").to_string(), "12.34");
    EXPECT_EQ(r.get_field("g").to_string(), "0x6F9619FF8B86D011B42D00C04FC964FF");
    EXPECT_EQ(r.get_field("big").vartype(), VT_BSTR);
    EXPECT_EQ(r.get_field("big").bstr(), big_text());
    ASSERT_EQ(r.get_field("img").vartype(), VT_BYTE_ARRAY);
    ASSERT_EQ(r.get_field("img").bytes().size(), 2000008u);
    EXPECT_EQ(r.get_field("img").bytes()[2000007], 0xEF);
    EXPECT_EQ(r.get_field("u").to_string(), "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80");
    t->next();
    EXPECT_TRUE(t->is_eof());
}

TEST_F(MssServer, DefaultsAreMeasuredByTheirValueAndExpressionsHandedOn)
{
    tabulon_test::report_log reports;
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto t = db->get_table("Defaults", udb_mode_read_only);
    const udb_schema& s = t->schema();
    // ('€€') is 6 characters (10 UTF-8 bytes): it fits a column of 8.
    EXPECT_EQ(s.get_field("fits").default_value.vartype(), VT_BSTR);
    EXPECT_EQ(s.get_field("fits").default_value.to_string(), "\xE2\x82\xAC\xE2\x82\xAC");
    // The value, not the stored text with its brackets and quotes, is
    // measured: 'abc' fits varchar(3), 'N' char(1); 'abcd' does not.
    EXPECT_EQ(s.get_field("just").default_value.to_string(), "abc");
    EXPECT_EQ(s.get_field("flag").default_value.to_string(), "N");
    EXPECT_EQ(s.get_field("too_long").default_value.vartype(), VT_EMPTY);
    EXPECT_EQ(s.get_field("now").default_value.vartype(), VT_EMPTY);
    // An expression is handed on as the source stores it: the destination
    // decides whether it can take it, and reports it when it cannot.
    EXPECT_EQ(s.get_field("now").default_expr, "(getdate())");
    EXPECT_EQ(s.get_field("now").src_type, "datetime");
    EXPECT_EQ(reports.lines,
              (std::vector<std::string>{
                  "default: Table 'Defaults': default ('abcd') of column 'too_long' left out: longer than the "
                  "column"}));
    EXPECT_TRUE(s.get_field("seq").auto_increment);
    EXPECT_EQ(s.get_field("seq").identity_seed, 7);
    EXPECT_FALSE(s.get_field("fits").auto_increment);
}

TEST_F(MssServer, CharacterAcrossAChunkBoundaryArrivesWhole)
{
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto t = db->get_table("Straddle", udb_mode_read_only);
    t->reset();
    ASSERT_FALSE(t->is_eof());
    EXPECT_EQ(t->get_item()->get_field("t").bstr(), straddle_text());
}

TEST_F(MssServer, TwoOwnersOneNameAndCompositeKeys)
{
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    // dbo keeps the name; the other owner's table is listed with its owner
    // and opened from it.
    EXPECT_EQ(std::count(db->tables().begin(), db->tables().end(), "Edge"), 1);
    EXPECT_EQ(std::count(db->tables().begin(), db->tables().end(), "sales.Edge"), 1);
    EXPECT_EQ(db->get_table("sales.Edge", udb_mode_read_only)->name(), "[sales].[Edge]");
    EXPECT_EQ(db->get_table("Edge", udb_mode_read_only)->name(), "[dbo].[Edge]");

    auto parent = db->get_table("Parent", udb_mode_read_only);
    EXPECT_EQ(parent->indexes().get_index("PK_Parent").fields, (std::vector<std::string>{"b", "a"}));
    const udb_relationship& fk = db->relationships().get_index("FK_Child_Parent");
    EXPECT_EQ(fk.fields, (std::vector<std::string>{"pb", "pa"}));
    EXPECT_EQ(fk.referenced_fields, (std::vector<std::string>{"b", "a"}));

    auto child = db->get_table("Child", udb_mode_read_only);
    EXPECT_EQ(child->indexes().get_index("IX_Child_pa_pb").fields, (std::vector<std::string>{"pa", "pb"}));
    EXPECT_EQ(child->record_count(), 12);
    auto* rs = dynamic_cast<odb_recordset*>(child.get());
    ASSERT_NE(rs, nullptr);
    std::vector<std::size_t> batches;
    int rows = 0;
    for (child->reset(); !child->is_eof(); child->next()) {
        if (rs->absolute_position() % 5 == 0) batches.push_back(rs->cache_count());
        EXPECT_EQ(child->get_item()->get_field("id").to_long(), ++rows);
    }
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(batches, (std::vector<std::size_t>{5, 5, 2}));
}

// A resumed read: the rows in key order after given key values, a quote
// in a value kept as it is; a key of a type that cannot be given back is
// refused.
TEST_F(MssServer, RowsReadInKeyOrderAfterAKey)
{
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto t = db->get_table("Keyed", udb_mode_read_only);
    const auto values = [&] {
        std::vector<std::int32_t> out;
        for (t->reset(); !t->is_eof(); t->next()) out.push_back(t->get_item()->get_field("v").to_long());
        return out;
    };
    const std::vector<std::string> key = {"g", "n"};
    ASSERT_TRUE(t->read_in_key_order(key, {}));
    EXPECT_EQ(t->record_count(), 5);
    EXPECT_EQ(values(), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(t->read_in_key_order(key, {ole_variant(std::string("b'x")), ole_variant(1)}));
    EXPECT_EQ(t->record_count(), 2);
    EXPECT_EQ(values(), (std::vector<std::int32_t>{4, 5}));
    ASSERT_TRUE(t->read_in_key_order(key, {ole_variant(std::string("a")), ole_variant(2LL)}));
    EXPECT_EQ(values(), (std::vector<std::int32_t>{3, 4, 5}));
    // A value that is no integer for an integer column, and a float key.
    EXPECT_FALSE(t->read_in_key_order(key, {ole_variant(std::string("a")), ole_variant(std::string("1 OR 1=1"))}));
    auto types = db->get_table("Types", udb_mode_read_only);
    EXPECT_FALSE(types->read_in_key_order({"c_float"}, {}));
    EXPECT_FALSE(types->read_in_key_order({"c_vmax"}, {}));
}

TEST_F(MssServer, QueryErrorsMapToProviderCodes)
{
    auto db = m_engine.open_db("Northwind", udb_mode_read_only);
    try {
        db->query("SELECT * FROM [dbo].[NoSuchTable]");
        FAIL() << "no error for an unknown table";
    } catch (const odb_exception& e) {
        EXPECT_EQ(e.code(), 0x80E37);
    }
    try {
        db->query("SELECT * FROM WHERE");
        FAIL() << "no error for a syntax error";
    } catch (const odb_exception& e) {
        EXPECT_EQ(e.code(), 0x80E14);
        EXPECT_EQ(odb_message_for(e.code()), nullptr);
        EXPECT_NE(e.message().find("syntax"), std::string::npos) << e.message();
    }
    // A statement without rows gives an empty recordset.
    auto none = db->query("SET NOCOUNT ON");
    none->reset();
    EXPECT_TRUE(none->is_eof());
    // The session is still usable after the errors.
    auto rs = db->query("SELECT COUNT(*) FROM [dbo].[Shippers]");
    rs->reset();
    EXPECT_EQ(rs->get_item()->operator[](0).to_long(), 3);
}

TEST(MssServerFailures, ConnectionDroppedMidTableIsReported)
{
    tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                    {"--fail-after-rows", "100"});
    mss_engine engine;
    engine.connect(host(server), server.user(), server.password());
    auto db = engine.open_db("Northwind", udb_mode_read_only);
    auto t = db->get_table("Orders", udb_mode_read_only);
    int rows = 0;
    try {
        for (t->reset(); !t->is_eof(); t->next()) ++rows;
        FAIL() << "a dropped connection ended the table quietly";
    } catch (const odb_exception& e) {
        EXPECT_EQ(e.level(), 1);  // stopping: the table is not complete
        EXPECT_EQ(e.code() & 0xFFFF, 0x4005);
    }
    EXPECT_LT(rows, 830);
}

}  // namespace

namespace {

TEST(MssServerFailures, CancelInterruptsABlockedRead)
{
    tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                    {"--delay-ms", "1500"});
    mss_engine engine;
    engine.connect(host(server), server.user(), server.password());
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done) {
            odb_cancel_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bool thrown = false;
    try {
        auto db = engine.open_db("Northwind", udb_mode_read_only);
        auto t = db->get_table("Orders", udb_mode_read_only);
        for (t->reset(); !t->is_eof(); t->next()) {
        }
    } catch (const odb_exception&) {
        thrown = true;
    }
    done = true;
    canceller.join();
    EXPECT_TRUE(thrown);
}

TEST(MssServerFailures, ASourceThatNeverAnswersEndsWithinItsTimeout)
{
    // Every answer comes after 4 s; one second is allowed.
    tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                    {"--delay-ms", "4000"});
    mss_engine engine;
    engine.set_timeouts(5, 1);
    const auto start = std::chrono::steady_clock::now();
    try {
        engine.connect(host(server), server.user(), server.password());
        ADD_FAILURE() << "a silent server answered";
    } catch (const odb_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_EQ(e.hresult(), odb_hr_timeout);
        // It names the server by the address it was given.
        EXPECT_EQ(e.message().rfind("The SQL Server " + host(server) + " did not answer within 1 second (", 0), 0u)
            << e.message();
        // No table text replaces it: the user reads this message.
        EXPECT_EQ(odb_message_for(e.code()), nullptr);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    engine.set_timeouts(30, 600);
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_GE(waited, std::chrono::milliseconds(900));
}

}  // namespace

namespace {

struct type_case {
    const char* column;
    ole_vartype vartype;  // of the schema
    const char* text;     // the first row's value as text
};

TEST_F(MssServer, EveryColumnTypeArrivesWithItsKindAndValue)
{
    const type_case cases[] = {
        {"c_tinyint", VT_UI1, "255"},
        {"c_smallint", VT_I2, "-32768"},
        {"c_int", VT_I4, "2147483647"},
        {"c_bigint", VT_I8, "-9223372036854775808"},
        {"c_bit", VT_BOOL, "1"},
        {"c_real", VT_R4, "1.500000e+000"},
        {"c_float", VT_R8, "-2.250000000000000e+000"},
        {"c_money", VT_CY, "123456789012.3456"},
        {"c_smallmoney", VT_CY, "-1234.5678"},
        {"c_decimal", VT_DECIMAL, "12345678901234.5678"},
        {"c_numeric", VT_DECIMAL, "99999"},
        {"c_datetime", VT_DATE, "2005-01-31 10:20:30"},
        {"c_smalldatetime", VT_DATE, "2005-01-31 10:20:00"},
        {"c_char", VT_BSTR, "ab   "},
        {"c_varchar", VT_BSTR, "varchar"},
        {"c_text", VT_BSTR, "text \xC3\xA9"},
        {"c_nchar", VT_BSTR, "xy "},
        {"c_nvarchar", VT_BSTR, "nvarchar \xE2\x82\xAC"},
        {"c_ntext", VT_BSTR, "ntext \xF0\x9F\x98\x80"},
        {"c_binary", VT_BLOB, "0x01020304"},
        {"c_varbinary", VT_BLOB, "0x0A0B"},
        {"c_image", VT_BLOB, "0xFFD8"},
        {"c_guid", VT_BLOB, "0x6F9619FF8B86D011B42D00C04FC964FF"},
        {"c_date", VT_BSTR, "2005-01-31"},
        {"c_datetime2", VT_BSTR, "2005-01-31 10:20:30.1234567"},
        {"c_vmax", VT_BSTR, "vmax"},
        {"c_nvmax", VT_BSTR, "nvmax \xC3\xB6"},
        {"c_vbmax", VT_BLOB, "0xCAFE"},
    };
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto t = db->get_table("Types", udb_mode_read_only);
    EXPECT_EQ(t->record_count(), 2);
    t->reset();
    udb_record& r = *t->get_item();
    for (const auto& c : cases) {
        EXPECT_EQ(t->schema().get_field(c.column).vartype, c.vartype) << c.column;
        EXPECT_EQ(r.get_field(c.column).to_string(), c.text) << c.column;
    }
    EXPECT_EQ(t->schema().get_field("c_decimal").detail, 20 * 256 + 4);
    EXPECT_EQ(t->schema().get_field("c_varchar").size, 20u);
    EXPECT_EQ(t->schema().get_field("c_nchar").size, 3u);
    EXPECT_EQ(r.get_field("c_time").to_string().substr(0, 8), "10:20:30");
    EXPECT_EQ(r.get_field("c_dto").to_string().substr(0, 19), "2005-01-31 10:20:30");
    // The second row is NULL everywhere: every field is VT_EMPTY.
    t->next();
    ASSERT_FALSE(t->is_eof());
    for (const auto& c : cases) EXPECT_EQ(t->get_item()->get_field(c.column).vartype(), VT_EMPTY) << c.column;
}

}  // namespace

namespace {

TEST_F(MssServer, UnicodeAndBracketNames)
{
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto g = db->get_table("GR\xC3\x96\xC3\x9F" "E", udb_mode_read_only);  // case folded beyond ASCII
    EXPECT_EQ(g->record_count(), 1);
    EXPECT_EQ(g->schema()[0].name, "Na\xC3\xAFve");
    EXPECT_EQ(g->indexes().get_index("PK_Gr\xC3\xB6\xC3\x9F" "e").fields, std::vector<std::string>{"Na\xC3\xAFve"});
    g->reset();
    EXPECT_EQ(g->get_item()->get_field("Na\xC3\xAFve").to_long(), 7);

    auto w = db->get_table("we]ird", udb_mode_read_only);
    EXPECT_EQ(w->record_count(), 1);
    EXPECT_EQ(w->schema()[0].name, "a]b");
    w->reset();
    EXPECT_EQ(w->get_item()->get_field("a]b").to_long(), 1);
}

}  // namespace

namespace {

TEST_F(MssServer, UnderscoreInATableNameMatchesOnlyThatTable)
{
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto t = db->get_table("A_B", udb_mode_read_only);
    ASSERT_EQ(t->schema().size(), 1u);
    EXPECT_EQ(t->schema()[0].name, "only_ab");
    auto u = db->get_table("A1B", udb_mode_read_only);
    EXPECT_EQ(u->schema().size(), 2u);
}

TEST_F(MssServer, BracketAndPercentInATableNameFindTheirOwnColumns)
{
    // Read as a LIKE pattern, "A[1]B" would match A1B only: the table's own
    // columns were never found.
    auto db = m_engine.open_db("mssfix", udb_mode_read_only);
    auto b = db->get_table("A[1]B", udb_mode_read_only);
    ASSERT_EQ(b->schema().size(), 1u);
    EXPECT_EQ(b->schema()[0].name, "only_bracket");
    b->reset();
    EXPECT_EQ(b->get_item()->get_field("only_bracket").to_long(), 5);
    auto p = db->get_table("A%B", udb_mode_read_only);
    ASSERT_EQ(p->schema().size(), 1u);
    EXPECT_EQ(p->schema()[0].name, "only_percent");
}

}  // namespace
