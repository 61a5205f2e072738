// TABRUN into a MySQL database that already holds tables: a foreign key from
// a new table to a kept one is checked against the kept rows (modes 2 and 3),
// and a merge (mode 3) takes the tables a conversion made, in foreign-key
// order, with one job or several.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/db_compare.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using strings = std::vector<std::string>;

tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }

std::string work_dir() { return tabrun_work_dir("merge"); }

strings direct_args(const std::string& source, const std::string& dest, const strings& extra = {})
{
    strings args = tabrun_source_args(northwind_and_today_server(), source);
    const strings to = tabrun_dest_args(mysql(), dest);
    args.insert(args.end(), to.begin(), to.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

tabulon_test::child_result tabrun(const strings& args) { return run_tabrun(args, work_dir() + "/hkcu.reg"); }

std::string scalar(const std::string& db, const std::string& sql)
{
    const rows r = mysql().query(sql, db);
    return r.empty() || r[0].empty() || !r[0][0] ? std::string("<null>") : *r[0][0];
}

std::string list_file(const std::string& name, const std::string& tables)
{
    const std::string path = work_dir() + "/" + name;
    std::ofstream(path) << tables;
    return path;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The foreign keys of the database, and for each the rows of its table that
// refer to no row of its referenced table: "name:table->parent:rows".
strings keys_and_orphans(const std::string& db)
{
    const rows keys = mysql().query(
        "SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY "
        "ORDINAL_POSITION), GROUP_CONCAT(REFERENCED_COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
        "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA='" + db +
        "' AND REFERENCED_TABLE_NAME IS NOT NULL GROUP BY CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME "
        "ORDER BY 1");
    strings out;
    for (const auto& k : keys) {
        std::string where, match;
        std::string cols = *k[3] + ",", refs = *k[4] + ",";
        for (std::size_t a = 0, b = 0; a < cols.size() && b < refs.size();) {
            const std::size_t ea = cols.find(',', a), eb = refs.find(',', b);
            const std::string c = cols.substr(a, ea - a), r = refs.substr(b, eb - b);
            where += "c.`" + c + "` IS NOT NULL AND ";
            match += (match.empty() ? "" : " AND ") + std::string("p.`") + r + "` = c.`" + c + "`";
            a = ea + 1;
            b = eb + 1;
        }
        out.push_back(*k[0] + ":" + *k[1] + "->" + *k[2] + ":" +
                      scalar(db, "SELECT COUNT(*) FROM `" + *k[1] + "` c WHERE " + where + "NOT EXISTS (SELECT 1 FROM `" +
                                     *k[2] + "` p WHERE " + match + ")"));
    }
    return out;
}

}  // namespace

// A Region the database keeps (its own rows) under Northwind's Territories:
// the key between them is made only where every territory finds its region.
TEST(tabrun_merge, a_key_from_a_new_table_to_a_kept_one_is_checked_against_the_kept_rows)
{
    const std::string list = list_file("region_territories.txt", "Region\nTerritories\n");
    struct kept_case {
        const char* mode;
        const char* region;  // the kept table
        bool key_made;
    };
    const kept_case cases[] = {
        // Mode 2 skips Region; mode 3 cannot merge into a table of one column.
        {"2", "CREATE TABLE Region (RegionID INT NOT NULL PRIMARY KEY); INSERT INTO Region VALUES (99);", false},
        {"3", "CREATE TABLE Region (RegionID INT NOT NULL PRIMARY KEY); INSERT INTO Region VALUES (99);", false},
        {"2",
         "CREATE TABLE Region (RegionID INT NOT NULL PRIMARY KEY); INSERT INTO Region VALUES (1), (2), (3), (4);",
         true},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + ": " + c.region);
        mysql().admin_exec("DROP DATABASE IF EXISTS nw_kept; CREATE DATABASE nw_kept;");
        const auto made = mysql().run_client_sql(c.region, "nw_kept");
        ASSERT_EQ(made.status, 0) << made.err;
        const auto r = tabrun(direct_args("Northwind", "nw_kept", {"--tab_file=" + list, std::string("--mode=") + c.mode}));
        EXPECT_EQ(scalar("nw_kept", "SELECT COUNT(*) FROM Territories"), "53");
        if (c.key_made) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(keys_and_orphans("nw_kept"), (strings{"FK_Territories_Region:Territories->Region:0"}));
            continue;
        }
        EXPECT_EQ(r.status, agent_exit_with_losses) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Error:\nForeign key 'FK_Territories_Region': Not created: 53 rows of table "
                                    "'Territories' refer to no row of table 'Region', which this conversion kept as "
                                    "it was\n"))
            << r.out;
        EXPECT_EQ(keys_and_orphans("nw_kept"), strings{});
        if (std::string(c.mode) == "3") {
            EXPECT_TRUE(contains(r.out, "Error:\nRegion: The structure of data source does not conform to the "
                                        "destination table: the source has 2 columns, the destination table 1.\n"))
                << r.out;
        }
    }
}

// Table definitions first, then the rows merged into them: every row
// arrives although the tables' keys are checked as they come, whatever the
// order of the list and the number of jobs.
TEST(tabrun_merge, northwind_rows_merged_into_its_own_definitions_all_arrive)
{
    for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
        SCOPED_TRACE(jobs);
        mysql().admin_exec("DROP DATABASE IF EXISTS nw_merge;");
        const auto defs = tabrun(direct_args("Northwind", "nw_merge", {"--tab_def"}));
        ASSERT_NE(defs.status, agent_exit_failure) << defs.out << defs.err;
        ASSERT_EQ(keys_and_orphans("nw_merge").size(), 13u);

        const auto merged = tabrun(direct_args("Northwind", "nw_merge", {"--mode=3", jobs}));
        EXPECT_EQ(merged.status, 0) << merged.out << merged.err;
        EXPECT_FALSE(contains(merged.out, "Error")) << merged.out;
        // Parents before their children.
        for (const auto& [parent, child] : std::vector<std::pair<std::string, std::string>>{
                 {"Orders", "Order Details"}, {"Products", "Order Details"}, {"Shippers", "Orders"},
                 {"Suppliers", "Products"}, {"Territories", "EmployeeTerritories"}, {"Region", "Territories"}})
            EXPECT_LT(merged.out.find("Converting table " + parent + " "), merged.out.find("Converting table " + child + " "))
                << parent << " before " << child << "\n" << merged.out;

        const auto verified = tabrun(direct_args("Northwind", "nw_merge", {"--verify"}));
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        for (const std::string& key : keys_and_orphans("nw_merge")) EXPECT_EQ(key.substr(key.rfind(':')), ":0") << key;
    }
}

// A table a modern run made (DATE, TIME(6), DATETIME(6), BINARY(16) ...)
// takes its source's rows again; a column changed by hand is named.
TEST(tabrun_merge, a_table_a_modern_run_made_takes_its_rows_again)
{
    const std::string list = list_file("kinds.txt", "Kinds\n");
    mysql().admin_exec("DROP DATABASE IF EXISTS today_merge;");
    const auto made = tabrun(direct_args("Today", "today_merge", {"--tab_file=" + list}));
    ASSERT_NE(made.status, agent_exit_failure) << made.out << made.err;
    ASSERT_EQ(scalar("today_merge", "SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA="
                                    "'today_merge' AND TABLE_NAME='Kinds' AND COLUMN_NAME='d'"),
              "date");
    const rows first = tabulon_test::db_contents(mysql(), "today_merge");
    mysql().query("DELETE FROM Kinds", "today_merge");

    // The rows arrive as the run that made the table wrote them.
    const auto merged = tabrun(direct_args("Today", "today_merge", {"--tab_file=" + list, "--mode=3"}));
    EXPECT_NE(merged.status, agent_exit_failure) << merged.out << merged.err;
    EXPECT_FALSE(contains(merged.out, "Error")) << merged.out;
    EXPECT_TRUE(contains(merged.out, "Converting table Kinds (3 records)\n")) << merged.out;
    EXPECT_EQ(tabulon_test::db_contents(mysql(), "today_merge"), first);

    mysql().query("DELETE FROM Kinds", "today_merge");
    mysql().query("ALTER TABLE Kinds MODIFY d INT", "today_merge");
    const auto refused = tabrun(direct_args("Today", "today_merge", {"--tab_file=" + list, "--mode=3"}));
    EXPECT_EQ(refused.status, agent_exit_with_losses) << refused.out;
    EXPECT_TRUE(contains(refused.out, "Error:\nKinds: The structure of data source does not conform to the "
                                      "destination table: column 'd' is date in the source, int(11) in the "
                                      "destination.\n"))
        << refused.out;
    EXPECT_EQ(scalar("today_merge", "SELECT COUNT(*) FROM Kinds"), "0");
}
