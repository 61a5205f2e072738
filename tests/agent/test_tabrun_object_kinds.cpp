// The objects other than tables of a small source through TABRUN, into the
// server and into a modern dump loaded with the plain client: descriptions
// as COMMENTs, a sequence giving the source's next value, a synonym as a view,
// a trigger and an untranslatable view named with their reasons, and what
// --objects= chooses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;

const char* const k_fixture =
    "CREATE TABLE dbo.Notes (id int NOT NULL PRIMARY KEY, body nvarchar(100) NULL)\nGO\n"
    "INSERT INTO dbo.Notes (id, body) VALUES (1, N'short')\nGO\n"
    "INSERT INTO dbo.Notes (id, body) VALUES (2, N'rather long')\nGO\n"
    "CREATE VIEW dbo.LongNotes AS SELECT id, body FROM dbo.Notes WHERE LEN(body) > 5\nGO\n"
    "CREATE VIEW dbo.Outer AS SELECT a.id FROM dbo.Notes a FULL OUTER JOIN dbo.Notes b ON a.id = b.id\nGO\n"
    // Its text holds what would end a comment and a client command.
    "CREATE TRIGGER dbo.NoteTrigger ON dbo.Notes AFTER INSERT, DELETE AS\nSELECT 1 /* done */\n"
    "-- DELIMITER ;\nSELECT 2\nGO\n"
    "CREATE SEQUENCE dbo.NoteNumbers AS bigint START WITH 100 INCREMENT BY 10 MINVALUE 100 MAXVALUE 1000 CYCLE\nGO\n"
    "DECLARE @n bigint = NEXT VALUE FOR dbo.NoteNumbers\nGO\n"
    "CREATE SYNONYM dbo.AllNotes FOR dbo.Notes\nGO\n"
    "CREATE PROCEDURE dbo.NoteOf @id int AS SELECT body FROM dbo.Notes WHERE id = @id\nGO\n"
    "EXEC sp_addextendedproperty N'MS_Description', N'Things to remember', N'SCHEMA', N'dbo', N'TABLE', N'Notes'\nGO\n"
    "EXEC sp_addextendedproperty N'MS_Description', N'The text, don''t cut', N'SCHEMA', N'dbo', N'TABLE', N'Notes', "
    "N'COLUMN', N'body'\nGO\n";

tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-object-kinds";
    std::filesystem::create_directories(dir);
    return dir;
}

tabulon_test::tds_server& source()
{
    static const std::string path = [] {
        const std::string p = work_dir() + "/fixture-" + std::to_string(::getpid()) + ".sql";
        std::ofstream(p) << k_fixture;
        return p;
    }();
    static tabulon_test::tds_server server({"kinds=" + path});
    return server;
}

std::vector<std::string> args(std::vector<std::string> extra)
{
    std::vector<std::string> a{"--src=kinds", "--mssqlh=" + source().host() + "," + std::to_string(source().port()),
                               "--mssqlu=" + source().user(), "--mssqlp=" + source().password()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::vector<std::string> direct(const std::string& db, std::vector<std::string> extra = {})
{
    std::vector<std::string> a = args({"--dest=" + db, "--mysqlh=" + mysql().host(),
                                       "--port=" + std::to_string(mysql().port()), "--mysqlu=" + mysql().user(),
                                       "--mysqlp=" + mysql().password()});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::vector<std::string> dump(const std::string& file, std::vector<std::string> extra = {})
{
    std::vector<std::string> a = args({"--dump", "--dump_syntax=modern", "--dump_target=mariadb-10.10", "--dest=" + file});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

tabulon_test::child_result tabrun(const std::vector<std::string>& a)
{
    return run_tabrun(a, work_dir() + "/hkcu.reg");
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the source's objects became in database `db`.
void expect_objects_arrived(const std::string& db)
{
    SCOPED_TRACE(db);
    const auto q = [&](const std::string& sql) { return mysql().query(sql, db); };
    EXPECT_EQ(q("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db +
                "' AND TABLE_NAME = 'Notes'"),
              (rows{{"Things to remember"}}));
    EXPECT_EQ(q("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db +
                "' AND TABLE_NAME = 'Notes' AND COLUMN_NAME = 'body'"),
              (rows{{"The text, don't cut"}}));
    // Used once at the source (100): the next value is the source's next.
    EXPECT_EQ(q("SELECT NEXTVAL(NoteNumbers)"), (rows{{"110"}}));
    EXPECT_EQ(q("SELECT id, body FROM LongNotes"), (rows{{"2", "rather long"}}));
    EXPECT_EQ(q("CALL NoteOf(1)"), (rows{{"short"}}));
    q("INSERT INTO AllNotes VALUES (3, 'via the synonym')");
    EXPECT_EQ(q("SELECT COUNT(*) FROM Notes"), (rows{{"3"}}));
    // Neither the trigger nor the untranslatable view.
    EXPECT_EQ(q("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" + db + "'"), (rows{{"0"}}));
    EXPECT_EQ(q("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db + "' AND TABLE_NAME = 'Outer'"),
              (rows{{"0"}}));
}

TEST(tabrun_object_kinds, a_direct_run_creates_them_and_names_each_left_out_with_its_reason)
{
    mysql().query("DROP DATABASE IF EXISTS kinds_direct");
    const auto r = tabrun(direct("kinds_direct"));
    // Left out without --objects=: notices, the exit status stays 0.
    EXPECT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find("Trigger 'NoteTrigger' left out: a trigger of 'Notes' (INSERT, DELETE)"), std::string::npos)
        << said;
    EXPECT_NE(said.find("View 'Outer' left out: "), std::string::npos) << said;
    EXPECT_NE(said.find("FULL OUTER JOIN"), std::string::npos) << said;
    expect_objects_arrived("kinds_direct");
    // A second run replaces what the first one made.
    const auto again = tabrun(direct("kinds_direct", {"--mode=1"}));
    EXPECT_EQ(again.status, agent_exit_ok) << again.out << again.err;
    EXPECT_EQ(mysql().query("SELECT NEXTVAL(NoteNumbers)", "kinds_direct"), (rows{{"110"}}));
}

TEST(tabrun_object_kinds, a_modern_dump_holds_them_and_loads_with_the_plain_client)
{
    const std::string file = work_dir() + "/kinds.sql";
    const auto r = tabrun(dump(file));
    ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    const std::string text = file_text(file);
    EXPECT_NE(text.find("-- trigger NoteTrigger left out: "), std::string::npos);
    const std::size_t routine = text.find("CREATE PROCEDURE `NoteOf`");
    ASSERT_NE(routine, std::string::npos) << text;
    EXPECT_EQ(text.rfind("DELIMITER ;;", routine), text.rfind("DELIMITER", routine)) << text;
    mysql().admin_exec("DROP DATABASE IF EXISTS kinds_dump; CREATE DATABASE kinds_dump;");
    const auto loaded = mysql().run_client_file(file, "kinds_dump");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    expect_objects_arrived("kinds_dump");
}

TEST(tabrun_object_kinds, objects_tables_writes_no_object_statement)
{
    const std::string file = work_dir() + "/kinds-tables.sql";
    const auto r = tabrun(dump(file, {"--objects=tables"}));
    ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    const std::string text = file_text(file);
    EXPECT_NE(text.find("CREATE TABLE `Notes`"), std::string::npos);
    for (const char* statement : {"CREATE VIEW", "CREATE PROCEDURE", "CREATE FUNCTION", "CREATE SEQUENCE", "COMMENT",
                                  "left out"})
        EXPECT_EQ(text.find(statement), std::string::npos) << statement;
    EXPECT_EQ((r.out + r.err).find("left out"), std::string::npos) << r.out << r.err;
}

TEST(tabrun_object_kinds, named_kinds_count_an_object_left_out_and_a_bad_value_is_refused)
{
    mysql().query("DROP DATABASE IF EXISTS kinds_views");
    const auto views = tabrun(direct("kinds_views", {"--objects=views"}));
    EXPECT_EQ(views.status, 1) << views.out << views.err;
    EXPECT_NE((views.out + views.err).find("View 'Outer' left out: "), std::string::npos);
    // The view that translates arrived; no other kind was tried.
    EXPECT_EQ(mysql().query("SELECT COUNT(*) FROM LongNotes", "kinds_views"), (rows{{"1"}}));
    EXPECT_EQ(mysql().query("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinds_views' "
                            "AND TABLE_NAME = 'Notes'"),
              (rows{{""}}));
    EXPECT_EQ((views.out + views.err).find("Trigger 'NoteTrigger'"), std::string::npos);

    mysql().query("DROP DATABASE IF EXISTS kinds_some");
    const auto some = tabrun(direct("kinds_some", {"--objects=sequences,Synonyms,procedures"}));
    EXPECT_EQ(some.status, agent_exit_ok) << some.out << some.err;
    EXPECT_EQ(mysql().query("SELECT NEXTVAL(NoteNumbers)", "kinds_some"), (rows{{"110"}}));

    const auto bad = tabrun(direct("kinds_bad", {"--objects=views,tables"}));
    EXPECT_EQ(bad.status, 255);
    EXPECT_NE((bad.out + bad.err).find("Invalid value 'views,tables' of --objects: unknown kind 'tables'"),
              std::string::npos)
        << bad.out << bad.err;
}

TEST(tabrun_object_kinds, verify_names_the_objects_it_does_not_compare)
{
    mysql().query("DROP DATABASE IF EXISTS kinds_verify");
    ASSERT_EQ(tabrun(direct("kinds_verify")).status, agent_exit_ok);
    const auto v = tabrun(direct("kinds_verify", {"--verify"}));
    EXPECT_EQ(v.status, agent_exit_ok) << v.out << v.err;
    for (const char* line : {"Not compared: view 'LongNotes'", "Not compared: view 'Outer'",
                             "Not compared: trigger 'NoteTrigger'", "Not compared: sequence 'NoteNumbers'",
                             "Not compared: synonym 'AllNotes'", "Not compared: procedure 'NoteOf'",
                             "Not compared: 2 descriptions (COMMENTs)"})
        EXPECT_NE(v.out.find(line), std::string::npos) << line << "\n" << v.out;
}

}  // namespace
