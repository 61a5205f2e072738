// CHECK constraints in the manner of the pubs sample (tests/fixtures/
// pubs_checks.sql): LIKE patterns with [ ] classes become REGEXP, the CHECK
// that reads the clock becomes triggers, directly and in a modern dump
// loaded with the plain client. The destination takes the rows the source
// takes and refuses the others; a trigger the server refuses is reported
// with its reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;

tabulon_test::mariadb_server& mysql()
{
    return tabulon_test::mariadb_server::shared();
}

std::string work_dir() { return tabrun_work_dir("checks"); }

tabulon_test::tds_server& pubs()
{
    static tabulon_test::tds_server server({TABULON_SOURCE_DIR "/tests/fixtures/pubs_checks.sql"});
    return server;
}

std::vector<std::string> source_args() { return tabrun_source_args(pubs(), "PubsChecks"); }

std::vector<std::string> direct_args(const std::string& db, const std::string& user, const std::string& password)
{
    auto args = source_args();
    const auto dest = tabrun_dest_args(mysql(), db, user, password);
    args.insert(args.end(), dest.begin(), dest.end());
    return args;
}

struct converted_db {
    std::string db;
    std::string console;
};

// PubsChecks converted directly (pubs_direct) and as a modern dump loaded
// into pubs_dump, once per test program.
const std::vector<converted_db>& converted()
{
    static const std::vector<converted_db> dbs = [] {
        std::vector<converted_db> out;
        mysql().admin_exec("DROP DATABASE IF EXISTS pubs_direct; DROP DATABASE IF EXISTS pubs_dump;"
                           "CREATE DATABASE pubs_dump;");
        const auto d = run_tabrun(direct_args("pubs_direct", mysql().user(), mysql().password()),
                                  work_dir() + "/hkcu.reg");
        EXPECT_EQ(d.status, agent_exit_ok) << d.out << d.err;
        out.push_back({"pubs_direct", d.out});
        const std::string file = work_dir() + "/pubs.sql";
        auto args = source_args();
        args.insert(args.end(), {"--dest=" + file, "--dump", "--dump_syntax=modern"});
        const auto r = run_tabrun(args, work_dir() + "/hkcu.reg");
        EXPECT_EQ(r.status, agent_exit_ok) << r.out << r.err;
        // Twice with the plain client: the triggers go with their tables.
        for (int load = 0; load < 2; ++load) {
            const auto l = mysql().run_client_file(file, "pubs_dump");
            EXPECT_EQ(l.status, 0) << "load " << load << ": " << l.err;
        }
        out.push_back({"pubs_dump", r.out});
        return out;
    }();
    return dbs;
}

struct statement_case {
    const char* sql;
    const char* refused_by;  // the constraint named in the refusal, or null: taken
};

}  // namespace

TEST(tabrun_checks, pubs_patterns_and_the_clock_are_enforced_in_both_destinations)
{
    const auto& c = converted();
    ASSERT_EQ(c.size(), 2u);
    const statement_case cases[] = {
        {"INSERT INTO authors (au_id, au_lname, zip) VALUES ('409-56-7008', 'Bennet', '94705')", nullptr},
        {"INSERT INTO authors (au_id, au_lname, zip) VALUES ('409-56-700', 'Short', NULL)", "CK_authors_au_id"},
        {"INSERT INTO authors (au_id, au_lname, zip) VALUES ('4O9-56-7008', 'Letter', NULL)", "CK_authors_au_id"},
        {"INSERT INTO authors (au_id, au_lname, zip) VALUES ('998-72-3567', 'Zip', '9470A')", "CK_authors_zip"},
        {"UPDATE authors SET zip = '1234' WHERE au_id = '172-32-1176'", "CK_authors_zip"},
        {"INSERT INTO publishers (pub_id, pub_name) VALUES ('1389', 'Algodata')", nullptr},
        {"INSERT INTO publishers (pub_id, pub_name) VALUES ('9901', 'GGG&G')", nullptr},
        {"INSERT INTO publishers (pub_id, pub_name) VALUES ('9A01', 'Bad')", "CK_publishers_pub_id"},
        {"INSERT INTO publishers (pub_id, pub_name) VALUES ('1234', 'Bad')", "CK_publishers_pub_id"},
        {"INSERT INTO employee (emp_id, fname, hire_date) VALUES ('PTC11962M', 'Pedro', '1990-01-01')", nullptr},
        // Case-insensitive source: [A-Z] and [FM] take lower case.
        {"INSERT INTO employee (emp_id, fname, hire_date) VALUES ('pxh22250f', 'Paula', '1990-01-01')", nullptr},
        {"INSERT INTO employee (emp_id, fname, hire_date) VALUES ('M-R38834F', 'Martine', '1990-01-01')", nullptr},
        {"INSERT INTO employee (emp_id, fname, hire_date) VALUES ('PTC01962M', 'Zero', '1990-01-01')", "CK_emp_id"},
        {"INSERT INTO employee (emp_id, fname, hire_date) VALUES ('PTC11962X', 'Sex', '1990-01-01')", "CK_emp_id"},
        {"INSERT INTO employee (emp_id, fname, code, hire_date) VALUES ('ABC12345F', 'Code', 'X_b', '1990-01-01')",
         nullptr},
        {"INSERT INTO employee (emp_id, fname, code, hire_date) VALUES ('ABD12345F', 'Code', 'Xxb', '1990-01-01')",
         "CK_employee_code"},
        {"INSERT INTO employee (emp_id, fname, code, hire_date) VALUES ('ABE12345F', 'Code', 'X_1', '1990-01-01')",
         "CK_employee_code"},
        // The clock: a trigger, by INSERT and by UPDATE.
        {"INSERT INTO employee (emp_id, fname, hire_date) VALUES ('FUT12345M', 'Future', NOW() + INTERVAL 1 DAY)",
         "CK_employee_hired"},
        {"UPDATE employee SET hire_date = NOW() + INTERVAL 1 DAY WHERE emp_id = 'PMA42628M'", "CK_employee_hired"},
        {"UPDATE employee SET hire_date = '1993-01-01' WHERE emp_id = 'PMA42628M'", nullptr},
    };
    for (const converted_db& d : c) {
        SCOPED_TRACE(d.db);
        EXPECT_EQ(d.console.find("Warning:"), std::string::npos) << d.console;
        // The rows of the source arrived (taken by the translated checks).
        EXPECT_EQ(*mysql().query("SELECT COUNT(*) FROM authors", d.db)[0][0], "2");
        EXPECT_EQ(*mysql().query("SELECT COUNT(*) FROM publishers", d.db)[0][0], "2");
        EXPECT_EQ(*mysql().query("SELECT COUNT(*) FROM employee", d.db)[0][0], "2");
        for (const statement_case& s : cases) {
            const auto r = mysql().run_client_sql(s.sql, d.db);
            if (s.refused_by) {
                EXPECT_NE(r.status, 0) << s.sql;
                EXPECT_NE(r.err.find(s.refused_by), std::string::npos) << s.sql << ": " << r.err;
            } else {
                EXPECT_EQ(r.status, 0) << s.sql << ": " << r.err;
            }
        }
        EXPECT_EQ(*mysql().query("SELECT COUNT(*) FROM employee", d.db)[0][0], "6");
        EXPECT_EQ(*mysql().query("SELECT hire_date FROM employee WHERE emp_id = 'PMA42628M'", d.db)[0][0],
                  "1993-01-01 00:00:00.000");
    }
}

TEST(tabrun_checks, a_trigger_the_server_refuses_is_reported_with_its_reason)
{
    // A login that may make tables but no triggers.
    mysql().admin_exec(
        "DROP DATABASE IF EXISTS pubs_notrigger; CREATE DATABASE pubs_notrigger;"
        "DROP USER IF EXISTS 'tab_notrigger'@'127.0.0.1';"
        "CREATE USER 'tab_notrigger'@'127.0.0.1' IDENTIFIED BY 'NoTr1gger-pw';"
        "GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, INDEX, REFERENCES ON pubs_notrigger.* "
        "TO 'tab_notrigger'@'127.0.0.1';");
    const auto r = run_tabrun(direct_args("pubs_notrigger", "tab_notrigger", "NoTr1gger-pw"), work_dir() + "/hkcu.reg");
    EXPECT_EQ(r.status, agent_exit_with_losses) << r.out << r.err;
    EXPECT_NE(r.out.find("Warning: Table 'employee': CHECK constraint 'CK_employee_hired' ([hire_date]<=getdate()) "
                         "not enforced: the server refused its trigger 'CK_employee_hired_insert': TRIGGER command "
                         "denied"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Conversion incomplete: 1 other item did not arrive as in the source; the run took "), std::string::npos)
        << r.out;
    // Everything else arrived, the REGEXP checks included.
    EXPECT_EQ(*mysql().query("SELECT COUNT(*) FROM employee", "pubs_notrigger")[0][0], "2");
    EXPECT_NE(mysql().run_client_sql("INSERT INTO publishers VALUES ('9A01', 'Bad')", "pubs_notrigger").status, 0);
    mysql().admin_exec("DROP USER 'tab_notrigger'@'127.0.0.1'; DROP DATABASE pubs_notrigger;");
}
