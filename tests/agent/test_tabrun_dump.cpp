// TABRUN end to end into a dump file: Northwind served by the SQL Server
// test server through the real FreeTDS driver, the dump loaded into the
// private MariaDB with the real client; and the exit statuses of runs whose
// source or destination cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-dump";
    std::filesystem::create_directories(dir);
    return dir;
}

tabulon_test::tds_server& northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()});
    return server;
}

std::vector<std::string> source_args(const std::string& dest)
{
    auto& s = northwind();
    return {"--src=Northwind",
            "--dest=" + dest,
            "--dump",
            "--dump_syntax=modern",
            "--mssqlh=" + s.host() + "," + std::to_string(s.port()),
            "--mssqlu=" + s.user(),
            "--mssqlp=" + s.password()};
}

}  // namespace

TEST(tabrun_dump, northwind_reaches_mariadb_with_every_row_and_its_foreign_keys)
{
    const std::string dump = work_dir() + "/northwind.sql";
    const auto r = run_tabrun(source_args(dump), work_dir() + "/hkcu.reg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Converting database Northwind (", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Error:"), std::string::npos) << r.out;

    auto& db = tabulon_test::mariadb_server::shared();
    db.admin_exec("DROP DATABASE IF EXISTS tabrun_nw; CREATE DATABASE tabrun_nw;");
    const auto load = db.run_client_file(dump, "tabrun_nw");
    ASSERT_EQ(load.status, 0) << load.err;

    // Every table the agent announced holds the number of rows it announced.
    const std::regex line("Converting table (.+) \\((\\d+) records\\)");
    int tables = 0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it, ++tables) {
        const std::string name = (*it)[1];
        const auto rows = db.query("SELECT COUNT(*) FROM `" + name + "`", "tabrun_nw");
        ASSERT_EQ(rows.size(), 1u) << name;
        EXPECT_EQ(rows[0][0].value_or("?"), (*it)[2].str()) << name;
    }
    EXPECT_GE(tables, 10);
    EXPECT_EQ(db.query("SELECT CompanyName, City FROM Customers WHERE CustomerID='ALFKI'", "tabrun_nw"),
              (std::vector<tabulon_test::db_row>{{"Alfreds Futterkiste", "Berlin"}}));
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM `Order Details`", "tabrun_nw")[0][0].value_or("?"), "2155");
    const auto fks = db.query(
        "SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='tabrun_nw'");
    EXPECT_NE(fks[0][0].value_or("0"), "0");
}

TEST(tabrun_dump, a_source_that_cannot_be_opened_ends_with_255)
{
    const std::string dump = work_dir() + "/refused.sql";
    auto args = source_args(dump);
    args.back() = "--mssqlp=wrong-password";
    const auto r = run_tabrun(args, work_dir() + "/hkcu.reg");
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Error:\nInvalid user name or password.\n");
    EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST(tabrun_dump, a_dump_folder_that_does_not_exist_ends_with_255)
{
    const auto r = run_tabrun(source_args(work_dir() + "/missing/x.sql"), work_dir() + "/hkcu.reg");
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Error:\nDestination path does not exist. Please verify the correct path was given.\n");
}
