// TABRUN and the tables of other owners: one whose name collides with
// another listed table's, in any letter case, becomes <owner>_<name> in the
// plan, in a direct run and in a dump alike, and each says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using strings = std::vector<std::string>;

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-names";
    std::filesystem::create_directories(dir);
    return dir;
}

// dbo.T beside hr.t (another letter case), dbo.magazines beside
// foo.magazines (the same), and hr.solo, which collides with nothing.
std::string owners_fixture()
{
    const std::string path = work_dir() + "/owners.sql";
    std::ofstream(path) << "CREATE TABLE dbo.T (id int NOT NULL PRIMARY KEY)\nGO\n"
                           "CREATE TABLE hr.t (k int NOT NULL PRIMARY KEY)\nGO\n"
                           "CREATE TABLE dbo.magazines (id int NOT NULL PRIMARY KEY)\nGO\n"
                           "CREATE TABLE foo.magazines (m int NOT NULL PRIMARY KEY)\nGO\n"
                           "CREATE TABLE hr.solo (s int NOT NULL PRIMARY KEY)\nGO\n"
                           "INSERT INTO dbo.T VALUES (1)\nINSERT INTO hr.t VALUES (2)\n"
                           "INSERT INTO dbo.magazines VALUES (3)\nINSERT INTO foo.magazines VALUES (4)\n"
                           "INSERT INTO hr.solo VALUES (5)\nGO\n";
    return path;
}

tabulon_test::tds_server& owners_server()
{
    static tabulon_test::tds_server server({"Owners=" + owners_fixture()});
    return server;
}

strings source_args()
{
    const auto& s = owners_server();
    return {"--src=Owners", "--mssqlh=" + s.host() + "," + std::to_string(s.port()), "--mssqlu=" + s.user(),
            "--mssqlp=" + s.password()};
}

strings direct_args(const std::string& dest, const strings& extra = {})
{
    const auto& m = tabulon_test::mariadb_server::shared();
    strings args = source_args();
    args.insert(args.end(), {"--dest=" + dest, "--mysqlh=" + m.host(), "--port=" + std::to_string(m.port()),
                             "--mysqlu=" + m.user(), "--mysqlp=" + m.password()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

tabulon_test::child_result tabrun(const strings& args) { return run_tabrun(args, work_dir() + "/hkcu.reg"); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const strings k_renames = {"Table 'hr.t' -> 'hr_t'", "Table 'foo.magazines' -> 'foo_magazines'"};

}  // namespace

TEST(tabrun_names, another_owners_colliding_table_is_owner_underscore_name_in_every_path)
{
    auto& mysql = tabulon_test::mariadb_server::shared();
    // Direct.
    mysql.admin_exec("DROP DATABASE IF EXISTS owners_direct;");
    const auto direct = tabrun(direct_args("owners_direct"));
    EXPECT_NE(direct.status, 255) << direct.out << direct.err;
    for (const std::string& rename : k_renames) EXPECT_TRUE(contains(direct.out, "Note: " + rename + "\n")) << direct.out;
    EXPECT_FALSE(contains(direct.out, "solo'")) << direct.out;
    EXPECT_EQ(mysql.query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='owners_direct' "
                          "ORDER BY 1"),
              (rows{{"foo_magazines"}, {"hr_t"}, {"magazines"}, {"solo"}, {"T"}}));
    EXPECT_EQ(mysql.query("SELECT k FROM hr_t", "owners_direct"), (rows{{"2"}}));
    EXPECT_EQ(mysql.query("SELECT m FROM foo_magazines", "owners_direct"), (rows{{"4"}}));

    // Dump, loaded.
    const std::string file = work_dir() + "/owners.sql.out";
    strings args = source_args();
    args.insert(args.end(), {"--dest=" + file, "--dump", "--dump_syntax=modern"});
    const auto dump = tabrun(args);
    EXPECT_NE(dump.status, 255) << dump.out << dump.err;
    for (const std::string& rename : k_renames) EXPECT_TRUE(contains(dump.out, "Note: " + rename + "\n")) << dump.out;
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(contains(text, "CREATE TABLE `hr_t` (")) << text;
    EXPECT_TRUE(contains(text, "CREATE TABLE `foo_magazines` (")) << text;
    EXPECT_TRUE(contains(text, "# Table 'hr.t' -> 'hr_t'")) << text;

    // Plan.
    args = source_args();
    args.insert(args.end(), {"--dest=" + work_dir() + "/owners-plan.sql", "--dump", "--dump_syntax=modern", "--plan"});
    const auto plan = tabrun(args);
    EXPECT_NE(plan.status, 255) << plan.out << plan.err;
    EXPECT_TRUE(contains(plan.out, "Table 'hr.t' -> 'hr_t': create")) << plan.out;
    EXPECT_TRUE(contains(plan.out, "Table 'foo.magazines' -> 'foo_magazines': create")) << plan.out;
    for (const std::string& rename : k_renames) EXPECT_TRUE(contains(plan.out, "Note: " + rename + "\n")) << plan.out;
}
