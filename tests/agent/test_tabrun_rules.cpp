// TABRUN end to end: text columns keep the source's case rule in both
// destinations (and its accent rule where the target has a collation for
// it), --dump_target= chooses the collations of the server a dump is for,
// --verify compares the rules, a damaged settings value never changes the
// dump syntax, and a plan ends with the exit status its run would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using strings = std::vector<std::string>;

// Returns the one MariaDB server that every test here shares. The tests keep apart by using their
// own database names.
tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }

// Builds the folder under the build tree for scripts, dumps and settings files. create_directories
// makes it on the first call and does nothing when it already exists, so every helper can call
// this freely.
std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-rules";
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes a source script into work_dir and returns its path. The temporary ofstream is flushed and
// closed at the end of the statement, so the file is complete before the server reads it.
std::string script(const std::string& name, const std::string& text)
{
    const std::string path = work_dir() + "/" + name + ".sql";
    std::ofstream(path) << text;
    return path;
}

// A source of the default SQL_Latin1_General_CP1_CI_AS collation (a code
// of its own is case-sensitive); a unique key over names that differ only
// by accents; and a table whose names MySQL refuses, which is renamed and
// loses nothing.
tabulon_test::tds_server& server()
{
    // The function-local static starts the server once, on the first call, and keeps it for the
    // rest of the process. Each entry maps a source database name to the script that builds it.
    static tabulon_test::tds_server s({
        "Rules=" + script("rules", "CREATE TABLE Customers (\n"
                                   "  CustomerID nchar(5) NOT NULL PRIMARY KEY,\n"
                                   "  CompanyName nvarchar(40) NOT NULL,\n"
                                   "  Code varchar(10) COLLATE Latin1_General_CS_AS NULL\n"
                                   ")\nGO\n"
                                   "INSERT INTO Customers VALUES (N'ALFKI', N'Alfreds Futterkiste', 'Ab')\n"
                                   "INSERT INTO Customers VALUES (N'ANATR', N'Ana Trujillo Emparedados', 'ab')\n"
                                   "GO\n"),
        "Accents=" + script("accents", "CREATE TABLE Names (\n"
                                       "  id int NOT NULL CONSTRAINT PK_Names PRIMARY KEY,\n"
                                       "  name nvarchar(50) NOT NULL CONSTRAINT UX_Names_name UNIQUE\n"
                                       ")\nGO\n"
                                       "INSERT INTO Names VALUES (1, N'resume')\n"
                                       "INSERT INTO Names VALUES (2, N'r\xC3\xA9sum\xC3\xA9')\n"
                                       "GO\n"),
        "Renames=" + script("renames", "CREATE TABLE [Par.ent/1] (\n"
                                       "  id int NOT NULL PRIMARY KEY,\n"
                                       "  [la/bel] varchar(20) NULL\n"
                                       ")\nGO\n"
                                       "INSERT INTO [Par.ent/1] VALUES (1, 'one')\n"
                                       "GO\n"),
    });
    return s;
}

// Gives the options for the source database and the SQL Server connection. The host and port are
// joined with a comma into the single --mssqlh value.
strings source_args(const std::string& db)
{
    const auto& s = server();
    return {"--src=" + db, "--mssqlh=" + s.host() + "," + std::to_string(s.port()), "--mssqlu=" + s.user(),
            "--mssqlp=" + s.password()};
}

// Adds the MariaDB connection options for a direct run into database dest. Any extra options go
// last, after the connection options.
strings direct_args(const std::string& db, const std::string& dest, const strings& extra = {})
{
    strings args = source_args(db);
    args.insert(args.end(), {"--dest=" + dest, "--mysqlh=" + mysql().host(),
                             "--port=" + std::to_string(mysql().port()), "--mysqlu=" + mysql().user(),
                             "--mysqlp=" + mysql().password()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Here dest is a file path, and the dump is always in the modern syntax. Without a --dump_target=
// in extra, the dump is for the default target, which the dump's head names as "any".
strings dump_args(const std::string& db, const std::string& file, const strings& extra = {})
{
    strings args = source_args(db);
    args.insert(args.end(), {"--dest=" + file, "--dump", "--dump_syntax=modern"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// By default every run reads and writes one shared hkcu.reg in work_dir. The damaged-settings test
// passes its own file so that its value stays apart.
tabulon_test::child_result tabrun(const strings& args, const std::string& hkcu = work_dir() + "/hkcu.reg")
{
    return run_tabrun(args, hkcu);
}

// Reads in binary mode so that the "\r\n" line ends in a dump survive for the checks. A missing
// file gives an empty string, because the stream fails and the iterators meet at once.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The dump loaded with the plain client into a new database.
tabulon_test::client_result load(const std::string& file, const std::string& db)
{
    // Dropping and recreating db means each load starts from an empty database. The returned
    // status is the client's exit status, which the tests compare with 0.
    mysql().admin_exec("DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + ";");
    return mysql().run_client_file(file, db);
}

std::string collation_of(const std::string& db, const std::string& table, const std::string& column)
{
    const rows r = mysql().query("SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                                 db + "' AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'");
    return r.empty() || !r[0][0] ? std::string("<none>") : *r[0][0];
}

// This is the exact note that a dump for the default target prints for the Accents table. The
// accents test expects it both from the run and from --plan.
const std::string k_accent_note =
    "Note: Table 'Names': unique key 'UX_Names_name': values that differ only by accents could now collide: "
    "the destination has no case-insensitive, accent-sensitive collation for column 'name' "
    "(SQL_Latin1_General_CP1_CI_AS -> utf8mb4_unicode_ci)";

}  // namespace

// Rules is converted three ways: a direct run, a dump for the default target, and a dump for
// mariadb-10.10. All three must then find rows under the source's case rules.
TEST(tabrun_rules, a_case_insensitive_source_finds_the_same_rows_in_the_dump_and_the_direct_database)
{
    // The drop makes the direct run create the database afresh.
    mysql().admin_exec("DROP DATABASE IF EXISTS rules_direct");
    const auto direct = tabrun(direct_args("Rules", "rules_direct"));
    ASSERT_EQ(direct.status, agent_exit_ok) << direct.out << direct.err;
    const std::string file = work_dir() + "/rules.sql";
    const auto dumped = tabrun(dump_args("Rules", file));
    // The primary key over nchar text may now hold values apart only by
    // their accents no longer: told, nothing lost.
    ASSERT_EQ(dumped.status, agent_exit_ok) << dumped.out << dumped.err;
    EXPECT_TRUE(contains(dumped.out, "Note: Table 'Customers': primary key")) << dumped.out;
    // The dump's head names the default target, since no --dump_target= was given.
    EXPECT_TRUE(contains(slurp(file), "# Dump target: any (MySQL 5.7.8 or later and MariaDB 10.3 or later)"));
    const auto loaded = load(file, "rules_dump");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const std::string file_1010 = work_dir() + "/rules-1010.sql";
    // A second dump of the same source, for MariaDB 10.10, is loaded into its own database for
    // comparison.
    ASSERT_EQ(tabrun(dump_args("Rules", file_1010, {"--dump_target=mariadb-10.10"})).status, agent_exit_ok);
    ASSERT_EQ(load(file_1010, "rules_dump1010").status, 0);

    for (const std::string db : {"rules_direct", "rules_dump", "rules_dump1010"}) {
        SCOPED_TRACE(db);
        // 'alfreds futterkiste' matches 'Alfreds Futterkiste' only under a case-insensitive
        // collation. On the next query, 'ab' finds ANATR alone and not ALFKI's 'Ab'.
        EXPECT_EQ(mysql().query("SELECT CustomerID FROM Customers WHERE CompanyName = 'alfreds futterkiste'", db),
                  rows{{"ALFKI"}});
        // The case-sensitive column stays case-sensitive.
        EXPECT_EQ(mysql().query("SELECT CustomerID FROM Customers WHERE Code = 'ab'", db), rows{{"ANATR"}});
    }
    // The direct run takes what the server offers (MariaDB 10.11).
    EXPECT_EQ(collation_of("rules_direct", "Customers", "CompanyName"), "utf8mb4_uca1400_as_ci");
    // The dump for 10.10 gets the same accent-sensitive collation as the direct run. The dump for
    // any target falls back to utf8mb4_unicode_ci, which folds accents.
    EXPECT_EQ(collation_of("rules_dump1010", "Customers", "CompanyName"), "utf8mb4_uca1400_as_ci");
    EXPECT_EQ(collation_of("rules_dump", "Customers", "CompanyName"), "utf8mb4_unicode_ci");

    // --verify: the direct database and the dump for this server keep the
    // rules; the dump for any server folds the accents, and says so.
    for (const std::string db : {"rules_direct", "rules_dump1010"}) {
        // Verify compares the source with db as the destination, and status 0 means nothing
        // differs.
        const auto v = tabrun(direct_args("Rules", db, {"--verify"}));
        EXPECT_EQ(v.status, 0) << db << "\n" << v.out << v.err;
    }
    // Verifying against the any-target load exits 1 and lists 2 columns, CustomerID and
    // CompanyName. Code is not listed, because its utf8mb4_bin collation is case- and
    // accent-sensitive like the source's Latin1_General_CS_AS.
    const auto any = tabrun(direct_args("Rules", "rules_dump", {"--verify"}));
    EXPECT_EQ(any.status, 1) << any.out << any.err;
    EXPECT_TRUE(contains(any.out, "Table 'Customers': differs: every value matches (2 rows), but the case or "
                                  "accent rules of 2 columns differ\n"
                                  "  column 'CustomerID': source SQL_Latin1_General_CP1_CI_AS "
                                  "(case-insensitive, accent-sensitive), destination utf8mb4_unicode_ci "
                                  "(case-insensitive, accent-insensitive)\n"
                                  "  column 'CompanyName': "))
        << any.out;
}

TEST(tabrun_rules, verify_flags_a_column_whose_case_rule_differs)
{
    // A fresh direct run comes first, so the collations start out matching the source.
    mysql().admin_exec("DROP DATABASE IF EXISTS rules_verify");
    ASSERT_EQ(tabrun(direct_args("Rules", "rules_verify")).status, agent_exit_ok);
    // The ALTER swaps the rules both ways: CompanyName becomes case-sensitive and Code
    // case-insensitive. The rows stay, so verify can find only rule differences.
    mysql().admin_exec("ALTER TABLE rules_verify.Customers MODIFY CompanyName VARCHAR(40) COLLATE utf8mb4_bin "
                       "NOT NULL, MODIFY Code VARCHAR(10) COLLATE utf8mb4_uca1400_as_ci NULL");
    const auto v = tabrun(direct_args("Rules", "rules_verify", {"--verify"}));
    EXPECT_EQ(v.status, 1) << v.out << v.err;
    EXPECT_TRUE(contains(v.out, "  column 'CompanyName': source SQL_Latin1_General_CP1_CI_AS (case-insensitive, "
                                "accent-sensitive), destination utf8mb4_bin (case-sensitive, accent-sensitive)\n"
                                "  column 'Code': source Latin1_General_CS_AS (case-sensitive, accent-sensitive), "
                                "destination utf8mb4_uca1400_as_ci (case-insensitive, accent-sensitive)\n"))
        << v.out;
    // Both columns belong to Customers, so the summary counts one table.
    EXPECT_TRUE(contains(v.out, "1 differ or could not be verified")) << v.out;
    // Row counts alone know nothing of collations.
    EXPECT_EQ(tabrun(direct_args("Rules", "rules_verify", {"--verify=counts"})).status, 0);
}

TEST(tabrun_rules, dump_targets_write_the_collations_of_their_servers)
{
    // Each case gives the option, the target named in the dump's head, and the collations expected
    // for the case-insensitive CompanyName and the case-sensitive Code.
    struct target_case {
        std::string option;  // "" for the default
        std::string head;    // the target named in the file's head
        std::string company, code;
    };
    const target_case cases[] = {
        {"", "any (MySQL 5.7.8 or later and MariaDB 10.3 or later)", "utf8mb4_unicode_ci", "utf8mb4_bin"},
        {"mysql-5.7", "mysql-5.7 (MySQL 5.7.8 or later)", "utf8mb4_unicode_ci", "utf8mb4_bin"},
        {"mysql-8.0", "mysql-8.0 (MySQL 8.0.16 or later)", "utf8mb4_0900_as_ci", "utf8mb4_0900_as_cs"},
        {"mariadb-10.3", "mariadb-10.3 (MariaDB 10.3 or later)", "utf8mb4_unicode_ci", "utf8mb4_bin"},
        {"mariadb-10.10", "mariadb-10.10 (MariaDB 10.10 or later)", "utf8mb4_uca1400_as_ci",
         "utf8mb4_uca1400_as_cs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The default case writes target-default.sql, and every other case writes a file named
        // after its option.
        const std::string file = work_dir() + "/target-" + (c.option.empty() ? "default" : c.option) + ".sql";
        const strings extra = c.option.empty() ? strings{} : strings{"--dump_target=" + c.option};
        const auto r = tabrun(dump_args("Rules", file, extra));
        ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
        const std::string text = slurp(file);
        // The "\r\n" checks that the head line ends with the dump's own line ends.
        EXPECT_TRUE(contains(text, "# Dump target: " + c.head + "\r\n")) << text;
        EXPECT_TRUE(contains(text, "`CompanyName` VARCHAR(40) COLLATE " + c.company + " NOT NULL")) << text;
        EXPECT_TRUE(contains(text, "`Code` VARCHAR(10) COLLATE " + c.code)) << text;
        // The lambda copies extra and appends --plan, so the plan has exactly the dump run's
        // options plus one.
        const auto plan = tabrun(dump_args("Rules", file, [&] {
            strings e = extra;
            e.push_back("--plan");
            return e;
        }()));
        EXPECT_TRUE(contains(plan.out, "in the modern syntax for dump target " + c.head)) << plan.out;
        // A plan must end with the same status as the run it describes, here agent_exit_ok.
        EXPECT_EQ(plan.status, r.status) << plan.out;
    }
    // A name of no target, and a target for what is no modern dump.
    const auto unknown = tabrun(dump_args("Rules", work_dir() + "/x.sql", {"--dump_target=mysql-9"}));
    EXPECT_EQ(unknown.status, agent_exit_failure);
    EXPECT_TRUE(contains(unknown.err, "Invalid dump target (any, mysql-5.7, mysql-8.0, mariadb-10.3 or "
                                      "mariadb-10.10)"))
        << unknown.err;
    strings new_syntax = source_args("Rules");
    new_syntax.insert(new_syntax.end(),
                      {"--dest=" + work_dir() + "/x.sql", "--dump", "--dump_syntax=new", "--dump_target=any"});
    // --dump_target= is refused both for a dump in the new syntax and for a direct run, which
    // writes no dump at all.
    for (const strings& args : {new_syntax,
                                direct_args("Rules", "rules_x", {"--dump_target=mysql-8.0"})}) {
        const auto r = tabrun(args);
        EXPECT_EQ(r.status, agent_exit_failure) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "--dump_target= names the server a dump in the modern syntax is for"))
            << r.err;
    }
    // No refused run left x.sql behind.
    EXPECT_FALSE(std::filesystem::exists(work_dir() + "/x.sql"));
}

TEST(tabrun_rules, an_accent_only_collision_on_a_unique_key_is_reported)
{
    const std::string file = work_dir() + "/accents.sql";
    // Dumping for the default target has to fold accents, so the two names could now collide; the
    // run still succeeds and prints the note.
    const auto any = tabrun(dump_args("Accents", file));
    EXPECT_EQ(any.status, agent_exit_ok) << any.out << any.err;
    EXPECT_TRUE(contains(any.out, k_accent_note + "\n")) << any.out;
    // The key over the int column has nothing to tell.
    EXPECT_FALSE(contains(any.out, "PK_Names")) << any.out;
    // What it warns of: a server of the target refuses the second name.
    const auto refused = load(file, "accents_any");
    // Under utf8mb4_unicode_ci the two names compare equal. The unique key therefore rejects the
    // second insert, and the client exits nonzero.
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(contains(refused.err, "Duplicate entry")) << refused.err;
    const auto plan = tabrun(dump_args("Accents", file, {"--plan"}));
    EXPECT_EQ(plan.status, agent_exit_ok) << plan.out;
    EXPECT_TRUE(contains(plan.out, k_accent_note)) << plan.out;

    // A target with accent-sensitive, case-insensitive collations: nothing
    // to tell, both names arrive.
    const auto exact = tabrun(dump_args("Accents", file, {"--dump_target=mariadb-10.10"}));
    EXPECT_EQ(exact.status, agent_exit_ok) << exact.out;
    EXPECT_FALSE(contains(exact.out, "collide")) << exact.out;
    ASSERT_EQ(load(file, "accents_1010").status, 0);
    // 'RESUME' matches only the unaccented name, because case is folded but accents are not. So
    // the count is 1, not 2.
    EXPECT_EQ(mysql().query("SELECT COUNT(*) FROM Names WHERE name = 'RESUME'", "accents_1010"), rows{{"1"}});
}

TEST(tabrun_rules, a_damaged_dmp_modern_setting_leaves_the_modern_dump_and_the_file_as_they_are)
{
    const std::string hkcu = work_dir() + "/damaged.reg";
    // The settings are in REGEDIT4 text form, read through the hkcu path. dmp_new_ver is a dword,
    // but dmp_modern is stored as a string, the wrong type.
    const std::string settings = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillmarch\\Tabulon]\n"
                                 "\"dmp_new_ver\"=dword:00000001\n"
                                 "\"dmp_modern\"=\"0\"\n";
    std::ofstream(hkcu) << settings;
    const std::string file = work_dir() + "/damaged.sql";
    // Running twice shows the first run left the text value in place, so the second run warns
    // again and again writes the modern dump.
    for (int run = 0; run < 2; ++run) {
        strings args = source_args("Rules");
        // No --dump_syntax is given, so the damaged value is the only setting that could change
        // the syntax. ENGINE=InnoDB being present and TYPE= being absent show that it did not.
        args.insert(args.end(), {"--dest=" + file, "--dump"});
        const auto r = tabrun(args, hkcu);
        EXPECT_EQ(r.status, agent_exit_ok) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, "\"dmp_modern\" is a text, not a 4-byte number; it is ignored"))
            << r.out << r.err;
        const std::string text = slurp(file);
        EXPECT_TRUE(contains(text, "# Dump target: any")) << text;
        EXPECT_TRUE(contains(text, "ENGINE=InnoDB")) << text;
        EXPECT_FALSE(contains(text, "TYPE=")) << text;
        // The settings file is read back: dmp_modern is still the text "0" and has not been
        // rewritten as a dword.
        const std::string stored = slurp(hkcu);
        EXPECT_TRUE(contains(stored, "\"dmp_modern\"=\"0\"")) << stored;
        EXPECT_FALSE(contains(stored, "\"dmp_modern\"=dword")) << stored;
    }
}

TEST(tabrun_rules, plan_and_run_end_with_the_same_status_on_renames_only)
{
    // The plain and JSON plans are made before the database is dropped and the real run starts.
    const auto plan = tabrun(direct_args("Renames", "renames_db", {"--plan"}));
    const auto json_plan = tabrun(direct_args("Renames", "renames_db", {"--plan=json"}));
    mysql().admin_exec("DROP DATABASE IF EXISTS renames_db");
    const auto run = tabrun(direct_args("Renames", "renames_db"));
    EXPECT_EQ(run.status, agent_exit_ok) << run.out << run.err;
    // The '.' and '/' in 'Par.ent/1' become '_' in the destination name 'Par_ent_1'.
    EXPECT_TRUE(contains(run.out, "Table 'Par.ent/1' -> 'Par_ent_1'")) << run.out;
    EXPECT_EQ(plan.status, run.status) << plan.out;
    EXPECT_EQ(json_plan.status, run.status) << json_plan.out;
    // A rename counts as a note, not a change, so the summary shows 1 and 0. Both plans report
    // status 0, like the run, and the JSON plan gives it as "exit_status".
    EXPECT_TRUE(contains(plan.out, "1 rename or note, 0 changed or left out.")) << plan.out;
    EXPECT_TRUE(contains(json_plan.out, "\"exit_status\": 0")) << json_plan.out;
}
