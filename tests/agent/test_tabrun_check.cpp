// TABRUN --plan and --verify end to end: Northwind and a fixture of its own
// served by the SQL Server test server, the private MariaDB as destination.
// The plan is held against what a real conversion creates; the verification
// against databases made by a direct run, by a loaded dump, and then changed
// by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using json = nlohmann::json;
using rows = std::vector<tabulon_test::db_row>;

tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-check";
    std::filesystem::create_directories(dir);
    return dir;
}

// A table renamed (a name MySQL refuses), a default MySQL cannot take, a
// key of more columns than MySQL takes, a clean table and one of every kind
// of value.
const char* const k_fixture = R"(CREATE TABLE [Par.ent/1] (
  id int NOT NULL PRIMARY KEY,
  label varchar(20) NULL
)
GO
CREATE TABLE Stamps (
  id int NOT NULL PRIMARY KEY,
  token float NULL DEFAULT (rand())
)
GO
CREATE TABLE Wide (
  c1 int NOT NULL,
  c2 int NOT NULL,
  c3 int NOT NULL,
  c4 int NOT NULL,
  c5 int NOT NULL,
  c6 int NOT NULL,
  c7 int NOT NULL,
  c8 int NOT NULL,
  c9 int NOT NULL,
  c10 int NOT NULL,
  c11 int NOT NULL,
  c12 int NOT NULL,
  c13 int NOT NULL,
  c14 int NOT NULL,
  c15 int NOT NULL,
  c16 int NOT NULL,
  c17 int NOT NULL,
  c18 int NOT NULL,
  c19 int NOT NULL,
  c20 int NOT NULL,
  c21 int NOT NULL,
  c22 int NOT NULL,
  c23 int NOT NULL,
  c24 int NOT NULL,
  c25 int NOT NULL,
  c26 int NOT NULL,
  c27 int NOT NULL,
  c28 int NOT NULL,
  c29 int NOT NULL,
  c30 int NOT NULL,
  c31 int NOT NULL,
  c32 int NOT NULL,
  c33 int NOT NULL,
  CONSTRAINT PK_Wide PRIMARY KEY (c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, c18, c19, c20, c21, c22, c23, c24, c25, c26, c27, c28, c29, c30, c31, c32, c33)
)
GO
CREATE TABLE Plain (
  id int NOT NULL PRIMARY KEY,
  name nvarchar(30) NOT NULL DEFAULT ('x')
)
GO
INSERT INTO Plain VALUES (1, 'one')
GO
CREATE TABLE Kinds (
  id int NOT NULL PRIMARY KEY,
  r real NULL, f float NULL, m money NULL, d decimal(12,4) NULL, b bit NULL,
  t datetime NULL, g uniqueidentifier NULL, v varbinary(20) NULL,
  c nchar(6) NULL, s nvarchar(40) NULL
)
GO
INSERT INTO Kinds VALUES (1, 16777216, 0.30000000000000004, 922337203685477.5807, -12.5, 1,
  '2006-09-16', 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', 0x00FF10, N'ab', N'O''Brien \ "q"')
INSERT INTO Kinds VALUES (2, 0.1, 1.7976931348623157E+308, -214748.3648, 0, 0,
  '2006-09-16 10:20:30.997', NULL, 0x, N'', N'')
INSERT INTO Kinds VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
GO
)";

std::string fixture_path()
{
    const std::string path = work_dir() + "/plan_fixture.sql";
    std::ofstream(path) << k_fixture;
    return path;
}

// A table keyed by a uniqueidentifier, whose order differs between the
// servers (SQL Server compares its byte groups in an order of its own).
std::string guid_fixture_path()
{
    const std::string path = work_dir() + "/guid_fixture.sql";
    std::ofstream(path) << "CREATE TABLE Guids (g uniqueidentifier NOT NULL PRIMARY KEY, n int NOT NULL)\n"
                           "GO\n"
                           "INSERT INTO Guids VALUES ('00000001-0000-0000-0000-000000000000', 1)\n"
                           "INSERT INTO Guids VALUES ('01000000-0000-0000-0000-000000000000', 2)\n"
                           "INSERT INTO Guids VALUES ('00000000-0000-0000-0000-010000000000', 3)\n"
                           "GO\n";
    return path;
}

tabulon_test::tds_server& northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script(),
                                            "Changes=" + fixture_path(), "Guids=" + guid_fixture_path()});
    return server;
}

std::vector<std::string> source_args(const std::string& db = "Northwind")
{
    const tabulon_test::tds_server& s = northwind();
    return {"--src=" + db, "--mssqlh=" + s.host() + "," + std::to_string(s.port()),
            "--mssqlu=" + s.user(), "--mssqlp=" + s.password()};
}

std::vector<std::string> direct_args(const std::string& dest, std::vector<std::string> extra = {},
                                     const std::string& db = "Northwind")
{
    auto args = source_args(db);
    const auto& server = mysql();
    args.insert(args.end(), {"--dest=" + dest, "--mysqlh=" + server.host(),
                             "--port=" + std::to_string(server.port()), "--mysqlu=" + server.user(),
                             "--mysqlp=" + server.password()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

tabulon_test::child_result tabrun(const std::vector<std::string>& args)
{
    return run_tabrun(args, work_dir() + "/hkcu.reg");
}

rows query(const std::string& sql, const std::string& db = {}) { return mysql().query(sql, db); }

std::set<std::string> databases()
{
    std::set<std::string> out;
    for (const auto& r : query("SHOW DATABASES")) out.insert(*r[0]);
    return out;
}

// Northwind converted directly, once per program.
void converted(const std::string& db)
{
    static std::set<std::string> done;
    if (done.count(db)) return;
    query("DROP DATABASE IF EXISTS `" + db + "`");
    const auto r = tabrun(direct_args(db));
    ASSERT_EQ(r.status, agent_exit_ok) << r.out << r.err;
    EXPECT_EQ(r.out.find("Warning:"), std::string::npos) << r.out;
    done.insert(db);
}

// A MySQL column type as the plan writes it, in information_schema's form:
// lower case, integer types without their display width.
std::string column_type(const std::string& plan_type)
{
    std::string t = plan_type;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

std::string server_type(std::string t)
{
    static const std::regex width("^(smallint|mediumint|int|bigint)\\(\\d+\\)");
    return std::regex_replace(t, width, "$1");
}

}  // namespace

TEST(tabrun_check, northwind_plan_shows_what_the_conversion_creates_and_creates_nothing)
{
    converted("nw_ref");
    const std::set<std::string> before = databases();
    // The tables (the objects' plan: tabrun_objects).
    const auto text = tabrun(direct_args("nw_plan", {"--plan", "--objects=tables"}));
    const auto js = tabrun(direct_args("nw_plan", {"--plan=json", "--objects=tables"}));
    EXPECT_EQ(databases(), before) << "the plan created or dropped a database";
    // Nothing left out: the CHECK constraint that compares with the clock,
    // which no MySQL CHECK constraint may do, becomes two triggers.
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    ASSERT_EQ(js.status, 0) << js.out << js.err;
    EXPECT_NE(text.out.find("; nothing would be renamed, changed or left out."), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  trigger (after the rows): CREATE TRIGGER `CK_Birthdate_insert` BEFORE INSERT ON "
                            "`Employees` FOR EACH ROW IF ((NEW.`BirthDate` < NOW(3))) IS FALSE THEN SIGNAL SQLSTATE "
                            "'45000' SET MESSAGE_TEXT = 'CONSTRAINT `CK_Birthdate` failed for `Employees`'; END IF\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  check: CONSTRAINT `CK_Quantity` CHECK ((`Quantity` > 0))"), std::string::npos)
        << text.out;

    const json plan = json::parse(js.out);  // throws on anything but one JSON document
    EXPECT_EQ(plan["format"], "tabulon-plan");
    EXPECT_EQ(plan["database_action"], "create");
    EXPECT_EQ(plan["exit_status"], 0);
    EXPECT_EQ(plan["summary"]["losses"], 0);
    EXPECT_EQ(plan["summary"]["notices"], 0);

    // Every table, column type, key and foreign key the conversion made is
    // in the plan, and nothing else.
    std::map<std::string, json> planned;
    for (const json& t : plan["tables"]) planned[t["name"]] = t;
    // The CHECK constraints as they are created.
    EXPECT_EQ(planned["Products"]["checks"],
              json::array({"CONSTRAINT `CK_Products_UnitPrice` CHECK ((`UnitPrice` >= 0))",
                           "CONSTRAINT `CK_ReorderLevel` CHECK ((`ReorderLevel` >= 0))",
                           "CONSTRAINT `CK_UnitsInStock` CHECK ((`UnitsInStock` >= 0))",
                           "CONSTRAINT `CK_UnitsOnOrder` CHECK ((`UnitsOnOrder` >= 0))"}));
    // The triggers as the run made them: each planned statement ends with
    // the body the server holds for its name.
    const rows triggers = query("SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_STATEMENT FROM "
                                "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA='nw_ref' ORDER BY TRIGGER_NAME");
    ASSERT_EQ(triggers.size(), 2u);
    ASSERT_EQ(planned["Employees"]["triggers"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string planned_trigger = planned[*triggers[i][1]]["triggers"][i];
        EXPECT_EQ(planned_trigger.rfind("CREATE TRIGGER `" + *triggers[i][0] + "` ", 0), 0u) << planned_trigger;
        EXPECT_TRUE(planned_trigger.ends_with(" FOR EACH ROW " + *triggers[i][2])) << planned_trigger;
    }
    const rows tables = query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='nw_ref' AND "
                              "TABLE_TYPE='BASE TABLE'");
    ASSERT_EQ(planned.size(), tables.size());
    EXPECT_GE(tables.size(), 13u);
    std::set<std::string> fk_indexes;  // indexes a foreign key added
    for (const json& k : plan["foreign_keys"])
        if (k["adds_index"]) fk_indexes.insert(k["table"].get<std::string>());
    for (const auto& row : tables) {
        const std::string name = *row[0];
        ASSERT_TRUE(planned.count(name)) << name;
        const json& t = planned[name];
        EXPECT_EQ(t["action"], "create");
        EXPECT_EQ(std::to_string(t["rows"].get<long long>()),
                  *query("SELECT COUNT(*) FROM `" + name + "`", "nw_ref")[0][0]);
        EXPECT_NE(text.out.find("Table '" + t["source"].get<std::string>() + "'"), std::string::npos) << name;
        const rows cols = query("SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
                                "TABLE_SCHEMA='nw_ref' AND TABLE_NAME='" + name + "' ORDER BY ORDINAL_POSITION");
        ASSERT_EQ(cols.size(), t["columns"].size()) << name;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const json& c = t["columns"][i];
            EXPECT_EQ(*cols[i][0], c["name"]) << name;
            // The date analysis may narrow a DATETIME once the rows are in.
            const std::string made = server_type(*cols[i][1]);
            if (c["date_analysis"] && made != column_type(c["type"]))
                EXPECT_TRUE(made == "date" || made == "time" || made == "char(19)") << made;
            else
                EXPECT_EQ(made, column_type(c["type"])) << name << "." << *cols[i][0];
            EXPECT_FALSE(c["source_type"].get<std::string>().empty());
            EXPECT_NE(text.out.find("column '" + c["source_name"].get<std::string>() + "': " +
                                    c["source_type"].get<std::string>() + " -> " +
                                    c["definition"].get<std::string>()),
                      std::string::npos)
                << name << "." << c["name"];
        }
        const rows keys = query("SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE "
                                "TABLE_SCHEMA='nw_ref' AND TABLE_NAME='" + name + "'");
        // Indexes made for foreign keys come on top of the planned keys.
        EXPECT_GE(keys.size(), t["keys"].size()) << name;
        EXPECT_LE(keys.size(), t["keys"].size() + (fk_indexes.count(name) ? 3 : 0)) << name;
        for (const json& k : t["keys"])
            EXPECT_NE(text.out.find("key: " + k.get<std::string>()), std::string::npos) << k;
    }
    const rows fks = query("SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                           "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='nw_ref'");
    ASSERT_EQ(fks.size(), plan["foreign_keys"].size());
    EXPECT_GE(fks.size(), 10u);
    for (const auto& fk : fks) {
        const auto it = std::find_if(plan["foreign_keys"].begin(), plan["foreign_keys"].end(),
                                     [&](const json& k) { return k["name"] == *fk[0]; });
        ASSERT_NE(it, plan["foreign_keys"].end()) << *fk[0];
        EXPECT_EQ((*it)["table"], *fk[1]);
        EXPECT_EQ((*it)["referenced_table"], *fk[2]);
        EXPECT_NE(text.out.find("'" + *fk[0] + "': '" + *fk[1] + "'"), std::string::npos) << *fk[0];
    }

    // Into the existing database with mode 1 and a dump: still nothing written.
    const std::string checksum = *query("CHECKSUM TABLE `Order Details`", "nw_ref")[0][1];
    const auto replace = tabrun(direct_args("nw_ref", {"--plan=json", "--mode=1"}));
    ASSERT_EQ(replace.status, 0) << replace.out << replace.err;
    const json again = json::parse(replace.out);
    EXPECT_EQ(again["database_action"], "keep");
    EXPECT_EQ(again["tables"][0]["action"], "replace");
    EXPECT_EQ(*query("CHECKSUM TABLE `Order Details`", "nw_ref")[0][1], checksum);
    const std::string dump = work_dir() + "/never.sql";
    auto args = source_args();
    args.insert(args.end(), {"--dest=" + dump, "--dump", "--dump_syntax=modern", "--plan"});
    const auto dumped = tabrun(args);
    EXPECT_EQ(dumped.status, 0) << dumped.out << dumped.err;
    EXPECT_NE(dumped.out.find("trigger (after the rows): CREATE TRIGGER `CK_Birthdate_update` BEFORE UPDATE"),
              std::string::npos)
        << dumped.out;
    EXPECT_FALSE(std::filesystem::exists(dump));
    EXPECT_EQ(dump_companions(dump), std::vector<std::string>{});
    EXPECT_EQ(databases(), before);
}

TEST(tabrun_check, plan_names_every_change_with_its_reason)
{
    const std::set<std::string> before = databases();
    const auto text = tabrun(direct_args("changes_plan", {"--plan"}, "Changes"));
    const auto js = tabrun(direct_args("changes_plan", {"--plan=json"}, "Changes"));
    EXPECT_EQ(databases(), before);
    ASSERT_EQ(text.status, 1) << text.out << text.err;
    ASSERT_EQ(js.status, 1) << js.out << js.err;
    const std::string& out = text.out;
    EXPECT_NE(out.find("Table 'Par.ent/1' -> 'Par_ent_1'"), std::string::npos) << out;
    EXPECT_NE(out.find("Note: Table 'Par.ent/1' -> 'Par_ent_1'"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Warning: .*default.*rand\\(\\).*'token'.*left out: .+")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Warning: Table 'Wide': primary key 'PK_Wide' not created: .+")))
        << out;
    EXPECT_NE(out.find("Table 'Plain' -> 'Plain': create"), std::string::npos) << out;

    // The JSON form carries the same facts, each with the table it belongs to.
    const json plan = json::parse(js.out);
    EXPECT_EQ(plan["exit_status"], 1);
    std::map<std::string, std::vector<std::string>> kinds;
    for (const json& t : plan["tables"])
        for (const json& r : t["reports"]) {
            kinds[t["source"]].push_back(r["kind"]);
            EXPECT_NE(out.find(r["text"].get<std::string>()), std::string::npos) << r["text"];
        }
    EXPECT_EQ(kinds["Par.ent/1"], std::vector<std::string>{"notice"});
    EXPECT_EQ(kinds["Stamps"], std::vector<std::string>{"default"});
    EXPECT_EQ(kinds["Wide"], std::vector<std::string>{"index"});
    EXPECT_TRUE(kinds["Plain"].empty());
    EXPECT_EQ(plan["summary"]["losses"], 2);
    for (const json& t : plan["tables"])
        if (t["source"] == "Plain") {
            // The source's SQL_Latin1_General_CP1_CI_AS on MariaDB 10.10+.
            EXPECT_EQ(t["columns"][1]["definition"], "VARCHAR(30) COLLATE utf8mb4_uca1400_as_ci NOT NULL DEFAULT 'x'");
        }
}

TEST(tabrun_check, verify_finds_every_hand_made_difference)
{
    // After a direct run, and in a database a dump was loaded into.
    converted("nw_verify");
    const auto direct = tabrun(direct_args("nw_verify", {"--verify"}));
    ASSERT_EQ(direct.status, 0) << direct.out << direct.err;
    EXPECT_NE(direct.out.find("Table 'Order Details': match (2155 rows, every value)"), std::string::npos)
        << direct.out;
    EXPECT_EQ(direct.out.find("differs"), std::string::npos) << direct.out;
    EXPECT_NE(direct.out.find(", 0 differ"), std::string::npos) << direct.out;

    const std::string dump = work_dir() + "/nw.sql";
    auto args = source_args();
    // For the server it is loaded into, so the collations compare as the
    // source's (the default target folds accents: tabrun_rules).
    args.insert(args.end(), {"--dest=" + dump, "--dump", "--dump_syntax=modern", "--dump_target=mariadb-10.10"});
    ASSERT_EQ(tabrun(args).status, agent_exit_ok);
    mysql().admin_exec("DROP DATABASE IF EXISTS nw_loaded; CREATE DATABASE nw_loaded;");
    ASSERT_EQ(mysql().run_client_file(dump, "nw_loaded").status, 0);
    const auto loaded = tabrun(direct_args("nw_loaded", {"--verify"}));
    EXPECT_EQ(loaded.status, 0) << loaded.out << loaded.err;
    const auto counted = tabrun(direct_args("nw_loaded", {"--verify=counts"}));
    EXPECT_EQ(counted.status, 0) << counted.out << counted.err;
    EXPECT_NE(counted.out.find("Table 'Orders': match (830 rows)"), std::string::npos) << counted.out;

    // One value changed, one row deleted, one row added by hand.
    mysql().admin_exec("USE nw_verify; SET FOREIGN_KEY_CHECKS=0;"
                       "UPDATE Customers SET City='Paris' WHERE CustomerID='ALFKI';"
                       "DELETE FROM `Order Details` WHERE OrderID=10248 AND ProductID=11;"
                       "INSERT INTO Region VALUES (99, 'Nowhere');");
    const auto changed = tabrun(direct_args("nw_verify", {"--verify"}));
    ASSERT_EQ(changed.status, 1) << changed.out << changed.err;
    const std::string& out = changed.out;
    EXPECT_NE(out.find("Table 'Customers': differs (0 rows missing, 0 rows extra, 1 row changed); first at "
                       "CustomerID='ALFKI': column 'City': source 'Berlin', destination 'Paris'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Table 'Order Details': row counts differ: source 2155, destination 2154 (1 row "
                       "missing, 0 rows extra, 0 rows changed); first at OrderID=10248, ProductID=11: "
                       "missing in the destination"),
              std::string::npos)
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Table 'Region': row counts differ: source 4, destination 5 "
                                                  "\\(0 rows missing, 1 row extra, 0 rows changed\\); first "
                                                  "at RegionID=99: only in the destination")))
        << out;
    EXPECT_NE(out.find("3 differ"), std::string::npos) << out;
    EXPECT_NE(out.find("Table 'Orders': match"), std::string::npos) << out;

    // Counts alone see the two tables whose row counts changed.
    const auto counts = tabrun(direct_args("nw_verify", {"--verify=counts"}));
    EXPECT_EQ(counts.status, 1) << counts.out;
    EXPECT_NE(counts.out.find("Table 'Customers': match (91 rows)"), std::string::npos) << counts.out;
    EXPECT_NE(counts.out.find("Table 'Region': row counts differ: source 4, destination 5"), std::string::npos)
        << counts.out;
    EXPECT_NE(counts.out.find("2 differ"), std::string::npos) << counts.out;
}

TEST(tabrun_check, verify_compares_every_kind_of_value_as_written)
{
    query("DROP DATABASE IF EXISTS changes");
    const auto run = tabrun(direct_args("changes", {}, "Changes"));
    ASSERT_EQ(run.status, 1) << run.out << run.err;  // the default and the key above
    const auto v = tabrun(direct_args("changes", {"--verify"}, "Changes"));
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Table 'Kinds': match (3 rows, every value)"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("Table 'Par.ent/1' -> 'Par_ent_1': match (0 rows, every value)"), std::string::npos)
        << v.out;

    // Rows keyed by a uniqueidentifier are matched by their other columns.
    query("DROP DATABASE IF EXISTS guids");
    tabrun(direct_args("guids", {}, "Guids"));
    const auto g = tabrun(direct_args("guids", {"--verify"}, "Guids"));
    EXPECT_EQ(g.status, 0) << g.out << g.err;
    EXPECT_NE(g.out.find("Table 'Guids': match (3 rows, every value)"), std::string::npos) << g.out;

    // A float one step away from its value is a difference.
    mysql().admin_exec("UPDATE changes.Kinds SET r = 16777218, s = 'O\\'Brien' WHERE id = 1");
    const auto changed = tabrun(direct_args("changes", {"--verify"}, "Changes"));
    EXPECT_EQ(changed.status, 1) << changed.out;
    EXPECT_NE(changed.out.find("first at id=1: column 'r': source '16777216', destination '16777218'"),
              std::string::npos)
        << changed.out;
}
