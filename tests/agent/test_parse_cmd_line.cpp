// parse_cmd_line and process_tab_file in the test process: options landing
// in the converter, the checks in their order, the table-list file, and
// passwords kept out of the journal.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "TK/tk_singl.h"
#include "agent/agent_msgs.h"
#include "agent/agent_opts.h"
#include "agent/agent_test_util.h"
#include "common/tab_conv.h"
#include "tk/tk_test_util.h"

namespace {
struct Parse : ::testing::Test {
    tk_temp_dir dir;
    tk_hkcu_scope scope{dir.file("hkcu.reg")};
    std::optional<tabulon_convertor> conv_holder{std::in_place, tab_settings_scope::dump_options};
    tabulon_convertor& conv = *conv_holder;

    // A new converter, as at the start of the agent.
    void fresh()
    {
        conv_holder.reset();
        conv_holder.emplace(tab_settings_scope::dump_options);
    }

    bool parse(std::vector<std::string> args)
    {
        agent_args a(std::move(args));
        return parse_cmd_line(a.argc(), a.argv());
    }
    // Runs parse_cmd_line in a child, which fail_and_exit may end.
    tabulon_test::child_result parse_in_child(std::vector<std::string> args)
    {
        return tabulon_test::run_in_child([&] { parse(args); });
    }
    std::string text_of(agent_msg id) { return std::string(agent_msg_lookup(id).text) + "\n"; }
};
}  // namespace

TEST_F(Parse, OptionsLandInTheConverter)
{
    using C = tabulon_convertor;
    struct row {
        std::vector<std::string> args;
        std::function<void(C&)> check;
    };
    const std::vector<row> rows = {
        {{"--src=db", "--dest=out.sql", "--dump"},
         [](C& c) {
             EXPECT_EQ(c.src, "db");
             EXPECT_EQ(c.dest, "out.sql");
             EXPECT_FALSE(c.direct);
             EXPECT_EQ(c.mode(), 0);
             EXPECT_TRUE(c.tables.empty());
             EXPECT_TRUE(c.sec_log) << "no MS SQL user or password: Windows authentication";
             EXPECT_EQ(c.mysql_port, "3306");
         }},
        {{"--src=db", "--dest=x", "--mssqlu=sa"},
         [](C& c) {
             EXPECT_TRUE(c.direct);
             EXPECT_FALSE(c.sec_log);
             EXPECT_EQ(c.mssql_user, "sa");
             EXPECT_EQ(c.mssql_pswd, "");
         }},
        {{"--src=db", "--dest=x", "--mssqlp=pw", "--mssqlh=srv\\inst"},
         [](C& c) {
             EXPECT_FALSE(c.sec_log);
             EXPECT_EQ(c.mssql_host, "srv\\inst");
             EXPECT_EQ(c.mssql_pswd, "pw");
         }},
        {{"--src=db", "--dest=x", "--port="}, [](C& c) { EXPECT_EQ(c.mysql_port, "3306"); }},
        {{"--src=db", "--dest=x", "--port=3307", "--mysqlh=h", "--mysqlu=u", "--mysqlp=p"},
         [](C& c) {
             EXPECT_EQ(c.mysql_port, "3307");
             EXPECT_EQ(c.mysql_host, "h");
             EXPECT_EQ(c.mysql_user, "u");
             EXPECT_EQ(c.mysql_pswd, "p");
         }},
        {{"--dumpfile", "--src=db", "--dest=x"}, [](C& c) { EXPECT_FALSE(c.direct); }},
        {{"--src=a", "--dest=x", "--mode=1", "--mode=3", "--src=b"},
         [](C& c) {
             EXPECT_EQ(c.mode(), 3) << "a later option overrides an earlier one";
             EXPECT_EQ(c.src, "b");
         }},
        {{"--src=db", "--dest=x", "--skip_idx", "--tab_def"},
         [](C& c) { EXPECT_TRUE(c.skip_idx && c.tab_def); }},
        {{"--src=db", "--dest=x", "--dump_syntax=old"},
         [](C& c) { EXPECT_FALSE(c.dump.new_version || c.dump.modern); }},
        {{"--src=db", "--dest=x", "--dump_syntax=new"},
         [](C& c) { EXPECT_TRUE(c.dump.new_version && !c.dump.modern); }},
        {{"--src=db", "--dest=x", "--dump_syntax=old", "--dump_syntax=modern"},
         [](C& c) { EXPECT_TRUE(c.dump.new_version && c.dump.modern && c.direct); }},
    };
    for (const row& r : rows) {
        std::string shown;
        for (const auto& a : r.args) shown += a + " ";
        SCOPED_TRACE(shown);
        fresh();
        ASSERT_TRUE(parse(r.args));
        r.check(conv);
    }
}

TEST_F(Parse, FreeArgumentAsksForTheUsageBeforeTheNameChecks)
{
    EXPECT_FALSE(parse({"--src=db", "--dest=x", "extra"}));
    EXPECT_FALSE(parse({"extra"})) << "free arguments are checked before the source name";
}

TEST_F(Parse, InvalidOrMissingValuesEndTheProcess)
{
    struct row {
        std::vector<std::string> args;
        agent_msg message;
    };
    const std::vector<row> rows = {
        {{"--mode=4"}, agent_msg::invalid_mode},
        {{"--mode=01"}, agent_msg::invalid_mode},
        {{"--mode=+1"}, agent_msg::invalid_mode},
        {{"--mode=1x"}, agent_msg::invalid_mode},
        {{"--mode= 1"}, agent_msg::invalid_mode},
        {{"--mode=-0"}, agent_msg::invalid_mode},
        {{"--mode="}, agent_msg::invalid_mode},
        {{"--mode=4294967299"}, agent_msg::invalid_mode},
        {{"--mode=4", "--help"}, agent_msg::invalid_mode},  // values in command-line order
        {{"--dump_syntax=Modern"}, agent_msg::invalid_dump_syntax},
        {{"--dump_syntax="}, agent_msg::invalid_dump_syntax},
        {{"--src=db"}, agent_msg::no_destination},
        {{"--src=", "--dest=x"}, agent_msg::no_source},
        {{"--dest=x"}, agent_msg::no_source},
        {{"--tab_file=/nonexistent/tables.txt", "--src=db", "--dest=x"},
         agent_msg::no_table_file},
        {{"--tab_file=/tmp", "--src=db", "--dest=x"}, agent_msg::no_table_file},
    };
    for (const row& r : rows) {
        auto result = parse_in_child(r.args);
        EXPECT_EQ(result.status, agent_exit_failure) << r.args[0];
        EXPECT_EQ(result.err, text_of(r.message)) << r.args[0];
        EXPECT_EQ(result.out, "") << r.args[0];
    }
    auto help = parse_in_child({"--help", "--mode=4"});
    EXPECT_EQ(help.status, agent_exit_failure);
    EXPECT_EQ(help.err, agent_usage_text() + "\n");
}

TEST_F(Parse, TableFileListsItsNonEmptyLinesVerbatim)
{
    const std::string long_name(300, 'L');
    std::string first = dir.file("first.txt"), second = dir.file("second.txt");
    tk_write_file(first, "Orders\r\n\r\nOrder Details\r\n " + long_name + " \nlast");
    tk_write_file(second, "Customers\n");
    ASSERT_TRUE(parse({"--src=db", "--dest=x", "--tab_file=" + first}));
    EXPECT_EQ(conv.tables,
              (std::vector<std::string>{"Orders", "Order Details", " " + long_name + " ", "last"}));

    ASSERT_TRUE(parse({"--src=db", "--dest=x", "--tab_file=" + first, "--tab_file=" + second}));
    EXPECT_EQ(conv.tables, std::vector<std::string>{"Customers"}) << "the later file replaces";

    std::string empty = dir.file("empty.txt");
    tk_write_file(empty, "\n\r\n");
    ASSERT_TRUE(parse({"--src=db", "--dest=x", "--tab_file=" + empty}));
    EXPECT_TRUE(conv.tables.empty()) << "an empty list stands for all tables";
}

TEST_F(Parse, PasswordsNeverReachTheJournal)
{
    std::string journal = dir.file("journal.txt");
    {
        tk_trace_log log(journal, 1);
        ASSERT_TRUE(parse({"--src=db", "--dest=x", "--mysqlp=Hidden-1", "--mssqlp=Hidden-2",
                           "--mysqlu=u"}));
    }
    std::string text = tk_slurp(journal);
    EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("parameter #3: --mysqlp=***"), std::string::npos) << text;
    EXPECT_NE(text.find("parameter #4: --mssqlp=***"), std::string::npos) << text;
    EXPECT_NE(text.find("\tgot dest x"), std::string::npos) << text;
    EXPECT_EQ(conv.mysql_pswd, "Hidden-1");
}
