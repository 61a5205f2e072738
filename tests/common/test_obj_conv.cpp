// The source's objects on MariaDB: a fixture served by the SQL Server test
// server (a view, a procedure, a function, a trigger, a synonym, table and
// column descriptions) read from its catalogue, plus a sequence used once,
// becomes statements that create on the private MariaDB what the source
// has; what is left out is named with its reason, and a dump keeps its text
// as a comment the plain client loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "MSS/mss_db.h"
#include "MSS/mss_engi.h"
#include "MSS/mss_objects.h"
#include "common/obj_conv.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using K = sql_value_kind;
const char* const k_db = "obj_conv";

const char* const k_fixture =
    "CREATE TABLE dbo.Notes (id int NOT NULL PRIMARY KEY, body nvarchar(100) NULL)\nGO\n"
    "CREATE VIEW dbo.LongNotes AS SELECT id, body FROM dbo.Notes WHERE LEN(body) > 5\nGO\n"
    "CREATE PROCEDURE dbo.NoteOf @id int AS SELECT body FROM dbo.Notes WHERE id = @id\nGO\n"
    "CREATE FUNCTION dbo.Twice (@v int) RETURNS int AS BEGIN RETURN @v * 2 END\nGO\n"
    "CREATE TRIGGER dbo.NoteTrigger ON dbo.Notes AFTER INSERT, DELETE AS SELECT 1 /* done */\nGO\n"
    "CREATE SYNONYM dbo.AllNotes FOR dbo.Notes\nGO\n"
    "CREATE VIEW dbo.Outer AS SELECT a.id FROM dbo.Notes a FULL OUTER JOIN dbo.Notes b ON a.id = b.id\nGO\n"
    "EXEC sp_addextendedproperty N'MS_Description', N'Things to remember', N'SCHEMA', N'dbo', N'TABLE', N'Notes'\nGO\n"
    "EXEC sp_addextendedproperty N'MS_Description', N'The text', N'SCHEMA', N'dbo', N'TABLE', N'Notes', "
    "N'COLUMN', N'body'\nGO\n";

tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }
rows run(const std::string& sql) { return mysql().query(sql, k_db); }

udb_source_objects read_fixture()
{
    const std::string path = std::string(TABULON_BINARY_DIR) + "/obj-conv-" + std::to_string(::getpid()) + ".sql";
    std::ofstream(path) << k_fixture;
    tabulon_test::tds_server server({"objconv=" + path});
    std::remove(path.c_str());
    mss_engine engine;
    engine.connect(server.host() + "," + std::to_string(server.port()), server.user(), server.password());
    auto db = engine.open_db("objconv", udb_mode_read_only);
    return mss_read_objects(dynamic_cast<mss_database&>(*db).session(), false);
}

const obj_outcome& named(const std::vector<obj_outcome>& all, const std::string& name)
{
    const auto at = std::find_if(all.begin(), all.end(), [&](const obj_outcome& o) { return o.name == name; });
    if (at == all.end()) throw std::runtime_error("no outcome for " + name);
    return *at;
}

TEST(obj_conv, the_sources_objects_arrive_on_mariadb_or_are_named_with_their_reason)
{
    udb_source_objects source = read_fixture();
    // The test server serves no sql_variant, so the sequence comes as the
    // catalogue of a real server gives it: used once (current 100).
    udb_object seq;
    seq.kind = udb_object_kind::sequence;
    seq.schema = "dbo";
    seq.name = "NoteNumbers";
    seq.type = "bigint";
    seq.start = 100;
    seq.increment = 10;
    seq.minimum = 100;
    seq.maximum = 1000;
    seq.current = 100;
    source.objects.push_back(seq);

    const sql_target target = sql_target_of(*mysql().query("SELECT VERSION()")[0][0]);
    sql_object_catalog catalog("objconv");
    catalog.add({"dbo", "Notes", "notes", false, {{"id", "id", K::integer}, {"body", "body", K::text}}});
    const std::vector<obj_outcome> out = obj_convert(source, catalog, target);

    mysql().query(std::string("DROP DATABASE IF EXISTS ") + k_db);
    mysql().query(std::string("CREATE DATABASE ") + k_db);
    const obj_outcome& body = named(out, "Notes.body");
    ASSERT_TRUE(body.translated()) << body.reason;
    EXPECT_EQ(body.column, "body");
    run("CREATE TABLE notes (id INT PRIMARY KEY, body VARCHAR(100)" + body.text + ")");
    const obj_outcome& table = named(out, "Notes");
    ASSERT_TRUE(table.translated()) << table.reason;
    run("ALTER TABLE `" + table.dest + "`" + table.text);
    run("INSERT INTO notes VALUES (1, 'short'), (2, 'rather long')");

    std::vector<std::string> order;
    for (const obj_outcome& o : out) {
        order.push_back(o.name);
        if (o.kind == "comment" || !o.translated()) continue;
        EXPECT_NO_THROW(run(o.text)) << o.text;
    }
    EXPECT_LT(std::find(order.begin(), order.end(), "NoteNumbers"), std::find(order.begin(), order.end(), "LongNotes"));

    EXPECT_EQ(run("SELECT id, body FROM LongNotes"), (rows{{"2", "rather long"}}));
    EXPECT_EQ(run("CALL NoteOf(1)"), (rows{{"short"}}));
    EXPECT_EQ(run("SELECT Twice(21)"), (rows{{"42"}}));
    EXPECT_EQ(run("SELECT NEXTVAL(NoteNumbers)"), (rows{{"110"}}));
    run("INSERT INTO AllNotes VALUES (3, 'via the synonym')");
    EXPECT_EQ(run("SELECT COUNT(*) FROM notes"), (rows{{"3"}}));
    EXPECT_EQ(run("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'obj_conv' AND "
                  "TABLE_NAME = 'notes'"),
              (rows{{"Things to remember"}}));
    EXPECT_EQ(run("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'obj_conv' AND "
                  "TABLE_NAME = 'notes' AND COLUMN_NAME = 'body'"),
              (rows{{"The text"}}));

    // Left out, with the reason and the text a dump keeps.
    const obj_outcome& trigger = named(out, "NoteTrigger");
    EXPECT_FALSE(trigger.translated());
    EXPECT_NE(trigger.reason.find("'Notes' (INSERT, DELETE)"), std::string::npos) << trigger.reason;
    const obj_outcome& outer = named(out, "Outer");
    EXPECT_FALSE(outer.translated());
    EXPECT_NE(outer.reason.find("FULL OUTER JOIN"), std::string::npos) << outer.reason;
    const std::string dump = obj_source_comment(trigger) + obj_source_comment(outer) + "SELECT 'after' AS x;\n";
    EXPECT_NE(dump.find("-- trigger NoteTrigger left out: "), std::string::npos) << dump;
    EXPECT_NE(dump.find("CREATE TRIGGER dbo.NoteTrigger"), std::string::npos) << dump;
    const tabulon_test::client_result loaded = mysql().run_client_sql(dump, k_db);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "x\nafter\n");  // the comments ran nothing, the statement after them ran
}

}  // namespace
