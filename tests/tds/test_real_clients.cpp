// FreeTDS's own command-line clients (tsql, freebcp) and unixODBC's isql
// against the test server: programs nobody here wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "northwind_fixture.h"

using tabulon_test::program_result;
using tabulon_test::run_program;
using tds_tests::northwind;

namespace {

program_result tsql(const std::string& input, const std::string& password, const std::string& db = "Northwind")
{
    auto& s = northwind();
    return run_program({"tsql", "-H", s.host(), "-p", std::to_string(s.port()), "-U", s.user(), "-P", password, "-D", db},
                       input);
}

}  // namespace

TEST(RealClients, TsqlRunsTheSourceLayerStatements)
{
    const program_result r = tsql(
        "SELECT @@VERSION\ngo\nexec sp_databases\ngo\nSELECT COUNT(*) FROM [dbo].[Orders]\ngo\n"
        "SELECT * FROM [dbo].[Shippers]\ngo\nEXEC sp_columns @table_name=[Shippers], @table_owner=[dbo]\ngo\n"
        "USE master\ngo\nSET TEXTSIZE 2147483647\ngo\n",
        northwind().password());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string& o = r.out;
    EXPECT_NE(o.find("Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)"), std::string::npos) << o;
    EXPECT_NE(o.find("Northwind\t"), std::string::npos);
    EXPECT_NE(o.find("\n830\n"), std::string::npos);
    EXPECT_NE(o.find("1\tSpeedy Express\t(503) 555-9831"), std::string::npos);
    EXPECT_NE(o.find("Northwind\tdbo\tShippers\tShipperID\t4\tint identity\t10\t4\t0\t10\t0\tNULL\tNULL\t4\tNULL\tNULL\t1\tNO\t56"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("(return status = 0)"), std::string::npos);
}

TEST(RealClients, TsqlShowsSqlServerErrors)
{
    const program_result r = tsql("SELECT * FROM [dbo].[Nope]\ngo\nexec sp_nope\ngo\n", northwind().password());
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("Msg 208 (severity 16, state 1)"), std::string::npos) << all;
    EXPECT_NE(all.find("Invalid object name 'dbo.Nope'."), std::string::npos);
    EXPECT_NE(all.find("Msg 2812 (severity 16, state 62)"), std::string::npos);
}

TEST(RealClients, TsqlWrongPasswordGetsLoginFailed)
{
    const program_result r = tsql("SELECT 1\ngo\n", "not-the-password");
    const std::string all = r.out + r.err;
    EXPECT_NE(r.status, 0);
    EXPECT_NE(all.find("Msg 18456"), std::string::npos) << all;
    EXPECT_NE(all.find("Login failed for user 'tabulon_test'."), std::string::npos) << all;
}

TEST(RealClients, FreebcpQueryoutCopiesEveryRow)
{
    auto& s = northwind();
    char dir[] = "/tmp/tabulon_bcp_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/orders.txt";
    const program_result r =
        run_program({"freebcp", "SELECT * FROM Northwind.dbo.Orders", "queryout", file, "-c", "-S",
                     s.host() + ":" + std::to_string(s.port()), "-U", s.user(), "-P", s.password()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("830 rows copied."), std::string::npos) << r.out;
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first,
              "10248\tVINET\t5\t1996-07-04 00:00:00.000\t1996-08-01 00:00:00.000\t1996-07-16 00:00:00.000\t3\t32.3800\t"
              "Vins et alcools Chevalier\t59 rue de l'Abbaye\tReims\t\t51100\tFrance");
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(RealClients, IsqlPreparedStatementsWork)
{
    // unixODBC's isql prepares every statement (sp_prepexec over RPC).
    auto& s = northwind();
    const program_result r =
        run_program({"isql", "-v", "-b", "-k", s.odbc_connection_string("Northwind")},
                    "SELECT COUNT(*) FROM [dbo].[Order Details]\nSELECT CompanyName FROM Shippers\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2155"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Federal Shipping"), std::string::npos) << r.out;
}
