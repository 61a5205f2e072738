// The private MariaDB server the integration tests rely on.
#include "support/child_process.h"
#include "support/mariadb_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using tabulon_test::mariadb_server;

TEST(mariadb_harness, test_user_needs_its_password_and_reads_back_exact_bytes)
{
    mariadb_server& s = mariadb_server::shared();
    ASSERT_NE(s.port(), 0u);
    auto rows = s.query("SELECT CURRENT_USER(), NULL, _binary'a\\0b', '\xF0\x9F\x98\x80'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], s.user() + "@127.0.0.1");
    EXPECT_FALSE(rows[0][1].has_value());
    EXPECT_EQ(*rows[0][2], std::string("a\0b", 3));
    EXPECT_EQ(*rows[0][3], "\xF0\x9F\x98\x80");

    EXPECT_THROW(s.query("SELECT * FROM no_such_db.t"), std::runtime_error);
}

TEST(mariadb_harness, client_reports_failing_file_and_server_is_removed_with_its_folder)
{
    std::string folder;
    {
        mariadb_server own;
        folder = own.folder();
        auto ok = own.run_client_sql("CREATE DATABASE d; CREATE TABLE d.t (a INT); INSERT INTO d.t VALUES (7);");
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_EQ(*own.query("SELECT a FROM t", "d").at(0).at(0), "7");
        auto bad = own.run_client_sql("SELEC 1;");
        EXPECT_NE(bad.status, 0);
        EXPECT_NE(bad.err.find("ERROR 1064"), std::string::npos) << bad.err;
        // The server checks grants: a wrong password is refused.
        auto denied = own.run_client_file("/dev/null", "", {"--password=wrong"});
        EXPECT_NE(denied.status, 0);
        EXPECT_NE(denied.err.find("1045"), std::string::npos) << denied.err;
        EXPECT_THROW(own.admin_exec("SELECT * FROM mysql.no_such_table"), std::runtime_error);
        EXPECT_TRUE(std::filesystem::exists(folder));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(mariadb_harness, forked_child_ending_with_exit_leaves_the_server_running)
{
    mariadb_server& s = mariadb_server::shared();
    const auto child = tabulon_test::run_in_child([] { std::exit(0); });
    EXPECT_EQ(child.status, 0);
    EXPECT_TRUE(std::filesystem::exists(s.socket()));
    EXPECT_EQ(*s.query("SELECT 1").at(0).at(0), "1");
}
