// The plan as JSON: valid JSON whatever the names hold, and the schema
// written in agent/README.md kept in step with the keys the output has.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/tab_plan.h"

namespace {
using json = nlohmann::json;

// Every key of the document, at any depth.
void collect_keys(const json& value, std::set<std::string>& keys)
{
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items()) {
            keys.insert(key);
            collect_keys(inner, keys);
        }
    } else if (value.is_array()) {
        for (const json& inner : value) collect_keys(inner, keys);
    }
}

// The keys of the schema block of the agent's README: every "word" before a colon.
std::set<std::string> readme_schema_keys()
{
    std::ifstream in(std::string(TABULON_SOURCE_DIR) + "/agent/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t start = all.find("```\n{");
    const std::size_t end = all.find("```", start + 3);
    EXPECT_NE(start, std::string::npos);
    const std::string block = all.substr(start, end - start);
    std::set<std::string> keys;
    const std::regex key("\"([a-z_]+)\":");
    for (std::sregex_iterator it(block.begin(), block.end(), key), stop; it != stop; ++it) keys.insert((*it)[1]);
    return keys;
}

// A plan with one of everything, names that need escaping and one that is
// not UTF-8.
tab_plan full_plan()
{
    tab_plan plan;
    plan.source = "Shop \"A\"\\B";
    plan.destination = "shop";
    plan.direct = true;
    plan.target = "MySQL server 10.11.6";
    plan.version = 0x0A0B06;
    plan.database_action = "create";
    plan_table t;
    t.source = "Order\tDetails";
    t.name = "Order\xE9";  // Latin-1: not UTF-8
    t.action = plan_action::create;
    t.rows = 3;
    t.columns.push_back({"Qty", "smallint", "Qty", "SMALLINT", "SMALLINT NOT NULL", false});
    t.keys = {"PRIMARY KEY (`Qty`)"};
    t.checks = {"CONSTRAINT `c` CHECK (`Qty` > 0)"};
    t.options = " ENGINE=InnoDB";
    t.reports.push_back({tk_loss::value, "a line\nwith a break"});
    plan.tables.push_back(t);
    plan.foreign_keys.push_back({"FK", "FK", "Order", {"Qty"}, "Parent", {"Id"}, " ON DELETE CASCADE", true});
    plan.reports.push_back({tk_loss::foreign_key, "kept"});
    obj_outcome view;
    view.kind = "view";
    view.schema = "dbo";
    view.name = "V";
    view.dest = "V";
    view.reason = "FULL OUTER JOIN, which MySQL has not";
    view.notes = {"a note"};
    plan.objects.push_back(view);
    plan.completed = true;
    return plan;
}
}  // namespace

TEST(PlanJson, IsValidJsonAndCarriesTheValuesAsTheyAre)
{
    const json doc = json::parse(tab_plan_json(full_plan()));
    EXPECT_EQ(doc["source"], "Shop \"A\"\\B");
    EXPECT_EQ(doc["tables"][0]["source"], "Order\tDetails");
    EXPECT_EQ(doc["tables"][0]["name"], "Order\xEF\xBF\xBD");  // U+FFFD in place of the byte
    EXPECT_EQ(doc["tables"][0]["checks"][0], "CONSTRAINT `c` CHECK (`Qty` > 0)");
    EXPECT_EQ(doc["tables"][0]["reports"][0]["text"], "a line\nwith a break");
    EXPECT_EQ(doc["foreign_keys"][0]["actions"], " ON DELETE CASCADE");
    EXPECT_EQ(doc["summary"]["tables"], 1);
    EXPECT_EQ(doc["objects"][0]["action"], "leave out");
    EXPECT_EQ(doc["objects"][0]["reason"], "FULL OUTER JOIN, which MySQL has not");
    EXPECT_EQ(doc["summary"]["objects_left_out"], 1);
    EXPECT_EQ(doc["exit_status"], full_plan().exit_status());
}

TEST(PlanJson, TheReadmeSchemaNamesEveryKeyOfTheOutputAndNoOther)
{
    std::set<std::string> output;
    collect_keys(json::parse(tab_plan_json(full_plan())), output);
    EXPECT_EQ(readme_schema_keys(), output);
}
