// The source's objects other than tables, read from the test server's
// catalogue: by sys.* (views, routines and triggers with their text and
// table, a synonym, table and column descriptions; a kind the catalogue
// does not give is named with its reason); and by sysobjects/syscomments as
// SQL Server 2000 keeps them (owners named, long texts joined from pieces).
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
#include "support/tds_server.h"

namespace {

const char* const k_fixture =
    "CREATE TABLE dbo.Notes (id int NOT NULL PRIMARY KEY, body nvarchar(100) NULL)\nGO\n"
    "CREATE VIEW dbo.LongNotes AS SELECT id, body FROM dbo.Notes WHERE LEN(body) > 10\nGO\n"
    "CREATE PROCEDURE dbo.NoteOf @id int AS SELECT body FROM dbo.Notes WHERE id = @id\nGO\n"
    "CREATE FUNCTION dbo.Twice (@v int) RETURNS int AS BEGIN RETURN @v * 2 END\nGO\n"
    "CREATE TRIGGER dbo.NoteTrigger ON dbo.Notes AFTER INSERT AS SELECT 1\nGO\n"
    "CREATE SEQUENCE dbo.NoteNumbers AS bigint START WITH 100 INCREMENT BY 10 MINVALUE 100 MAXVALUE 1000 CYCLE\nGO\n"
    "DECLARE @n bigint = NEXT VALUE FOR dbo.NoteNumbers\nGO\n"
    "CREATE SYNONYM dbo.AllNotes FOR dbo.Notes\nGO\n"
    "CREATE SCHEMA arch\nGO\n"
    "CREATE VIEW arch.OldNotes AS SELECT id FROM dbo.Notes WHERE id < 10\nGO\n"
    "EXEC sp_addextendedproperty N'MS_Description', N'Things to remember', N'SCHEMA', N'dbo', N'TABLE', N'Notes'\nGO\n"
    "EXEC sp_addextendedproperty N'MS_Description', N'The text', N'SCHEMA', N'dbo', N'TABLE', N'Notes', "
    "N'COLUMN', N'body'\nGO\n";

class MssObjects : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string path = std::string(TABULON_BINARY_DIR) + "/mss-objects-" + std::to_string(::getpid()) + ".sql";
        std::ofstream(path) << k_fixture;
        s_server = std::make_unique<tabulon_test::tds_server>(std::vector<std::string>{"objfix=" + path});
        std::remove(path.c_str());
    }
    static void TearDownTestSuite() { s_server.reset(); }

    udb_source_objects read(bool legacy)
    {
        mss_engine engine;
        engine.connect(s_server->host() + "," + std::to_string(s_server->port()), s_server->user(),
                       s_server->password());
        auto db = engine.open_db("objfix", udb_mode_read_only);
        return mss_read_objects(dynamic_cast<mss_database&>(*db).session(), legacy);
    }

    static const udb_object& find(const udb_source_objects& all, const std::string& name)
    {
        const auto at = std::find_if(all.objects.begin(), all.objects.end(),
                                     [&](const udb_object& o) { return o.name == name; });
        if (at == all.objects.end()) throw std::runtime_error("no object " + name);
        return *at;
    }

    static std::unique_ptr<tabulon_test::tds_server> s_server;
};

std::unique_ptr<tabulon_test::tds_server> MssObjects::s_server;

TEST_F(MssObjects, TheSysCatalogueGivesEveryObjectWithItsParts)
{
    const udb_source_objects all = read(false);
    ASSERT_EQ(all.objects.size(), 7u);
    EXPECT_EQ(find(all, "OldNotes").schema, "arch");
    const udb_object& view = find(all, "LongNotes");
    EXPECT_EQ(view.kind, udb_object_kind::view);
    EXPECT_EQ(view.schema, "dbo");
    EXPECT_EQ(view.definition, "CREATE VIEW dbo.LongNotes AS SELECT id, body FROM dbo.Notes WHERE LEN(body) > 10");
    EXPECT_EQ(find(all, "NoteOf").kind, udb_object_kind::procedure);
    EXPECT_EQ(find(all, "Twice").kind, udb_object_kind::function);
    const udb_object& trigger = find(all, "NoteTrigger");
    EXPECT_EQ(trigger.kind, udb_object_kind::trigger);
    EXPECT_EQ(trigger.table, "Notes");
    EXPECT_TRUE(all.unreadable.empty());
    const udb_object& seq = find(all, "NoteNumbers");
    EXPECT_EQ(seq.kind, udb_object_kind::sequence);
    EXPECT_EQ(seq.start, 100);
    EXPECT_EQ(seq.increment, 10);
    EXPECT_EQ(seq.minimum, 100);
    EXPECT_EQ(seq.maximum, 1000);
    const udb_object& syn = find(all, "AllNotes");
    EXPECT_EQ(syn.kind, udb_object_kind::synonym);
    EXPECT_EQ(syn.target, "[dbo].[Notes]");
    ASSERT_EQ(all.descriptions.size(), 2u);
    EXPECT_EQ(all.descriptions[0].table, "Notes");
    EXPECT_EQ(all.descriptions[0].column, "");
    EXPECT_EQ(all.descriptions[0].text, "Things to remember");
    EXPECT_EQ(all.descriptions[1].column, "body");
    EXPECT_EQ(all.descriptions[1].text, "The text");
}

TEST_F(MssObjects, TheOldCatalogueGivesModulesWithOwnerTextAndTable)
{
    const udb_source_objects all = read(true);
    ASSERT_EQ(all.objects.size(), 5u);  // sequences, synonyms and descriptions came after it
    const udb_object& view = find(all, "LongNotes");
    EXPECT_EQ(view.kind, udb_object_kind::view);
    EXPECT_EQ(view.schema, "dbo");
    EXPECT_EQ(view.definition, "CREATE VIEW dbo.LongNotes AS SELECT id, body FROM dbo.Notes WHERE LEN(body) > 10");
    const udb_object& old = find(all, "OldNotes");
    EXPECT_EQ(old.schema, "arch");
    EXPECT_EQ(old.definition, "CREATE VIEW arch.OldNotes AS SELECT id FROM dbo.Notes WHERE id < 10");
    EXPECT_EQ(find(all, "NoteOf").kind, udb_object_kind::procedure);
    EXPECT_EQ(find(all, "Twice").kind, udb_object_kind::function);
    EXPECT_EQ(find(all, "NoteTrigger").table, "Notes");
}

TEST_F(MssObjects, AnOldCatalogueTextLongerThanOnePieceIsJoinedInOrder)
{
    // syscomments holds 4,000 characters a row: this text takes three.
    const std::string body(9000, 'x');
    const std::string text = "CREATE VIEW dbo.Wide AS SELECT '" + body + "' AS w";
    const std::string path = std::string(TABULON_BINARY_DIR) + "/mss-objects-wide-" + std::to_string(::getpid()) + ".sql";
    std::ofstream(path) << "CREATE VIEW dbo.Wide AS SELECT '" + body.substr(0, 4500) + "y" + body.substr(4501) +
                               "' AS w\nGO\n";
    tabulon_test::tds_server server(std::vector<std::string>{"wide=" + path});
    std::remove(path.c_str());
    mss_engine engine;
    engine.connect(server.host() + "," + std::to_string(server.port()), server.user(), server.password());
    auto db = engine.open_db("wide", udb_mode_read_only);
    const udb_source_objects all = mss_read_objects(dynamic_cast<mss_database&>(*db).session(), true);
    ASSERT_EQ(all.objects.size(), 1u);
    std::string want = text;
    want[want.find('\'') + 1 + 4500] = 'y';
    EXPECT_EQ(all.objects[0].definition, want);
}

}  // namespace
