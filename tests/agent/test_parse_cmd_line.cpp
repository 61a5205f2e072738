// parse_cmd_line and process_tab_file in the test process: options landing
// in the converter, the checks in their order, the table-list file, and
// passwords kept out of the journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "TK/tk_singl.h"
#include "agent/agent_cnf.h"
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
             EXPECT_EQ(c.jobs, 1);
         }},
        {{"--src=db", "--dest=x", "--jobs=16"}, [](C& c) { EXPECT_EQ(c.jobs, 16); }},
        {{"--src=db", "--dest=x", "--jobs=1"}, [](C& c) { EXPECT_EQ(c.jobs, 1); }},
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
        {{"--dump", "--src=db", "--dest=x", "--mode=3"},
         [](C& c) {
             EXPECT_FALSE(c.direct);
             EXPECT_EQ(c.mode(), 3);
         }},
        {{"--src=a=b", "--dest=x"}, [](C& c) { EXPECT_EQ(c.src, "a=b"); }},
        {{"--src=db", "--dest=x", "--port=65535"}, [](C& c) { EXPECT_EQ(c.mysql_port, "65535"); }},
        {{"--src=db", "--dest=x", "--skip_idx", "--tab_def"},
         [](C& c) { EXPECT_TRUE(c.skip_idx && c.tab_def); }},
        {{"--src=db", "--dest=x", "--dump_syntax=old"},
         [](C& c) { EXPECT_FALSE(c.dump.new_version || c.dump.modern); }},
        {{"--src=db", "--dest=x", "--dump_syntax=new"},
         [](C& c) { EXPECT_TRUE(c.dump.new_version && !c.dump.modern); }},
        {{"--src=db", "--dest=x", "--dump_syntax=modern"},
         [](C& c) { EXPECT_TRUE(c.dump.new_version && c.dump.modern && c.direct); }},
        {{"--src=db", "--dest=x"},
         [](C& c) {
             EXPECT_EQ(c.timeouts().connect_s, 30u);
             EXPECT_EQ(c.timeouts().read_s, 600u);
             EXPECT_EQ(c.timeouts().lock_s, 60u);
         }},
        {{"--src=db", "--dest=x", "--connect_timeout=5", "--read_timeout=2592000", "--lock_timeout=1"},
         [](C& c) {
             EXPECT_EQ(c.timeouts().connect_s, 5u);
             EXPECT_EQ(c.timeouts().read_s, 2592000u);
             EXPECT_EQ(c.timeouts().lock_s, 1u);
             EXPECT_EQ(c.mysql_engine().read_timeout(), 2592000u);  // the engines wait as told
             EXPECT_EQ(c.mysql_engine().lock_timeout(), 1u);
         }},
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
        {{"--port=123abc", "--src=db", "--dest=x"}, agent_msg::invalid_port},
        {{"--port=0"}, agent_msg::invalid_port},
        {{"--port=65536"}, agent_msg::invalid_port},
        {{"--port= 3306"}, agent_msg::invalid_port},
        {{"--port=-1"}, agent_msg::invalid_port},
        {{"--read_timeout=0"}, agent_msg::invalid_timeout},
        {{"--connect_timeout=10s"}, agent_msg::invalid_timeout},
        {{"--lock_timeout="}, agent_msg::invalid_timeout},
        {{"--read_timeout=2592001"}, agent_msg::invalid_timeout},
        {{"--connect_timeout=+5"}, agent_msg::invalid_timeout},
        {{"--lock_timeout=-1"}, agent_msg::invalid_timeout},
    };
    for (const row& r : rows) {
        auto result = parse_in_child(r.args);
        EXPECT_EQ(result.status, agent_exit_failure) << r.args[0];
        EXPECT_EQ(result.err, text_of(r.message)) << r.args[0];
        EXPECT_EQ(result.out, "") << r.args[0];
    }
    // A number of jobs is checked with a dump too, which writes one table
    // after the other.
    for (const char* value : {"0", "-1", "17", "two", "", "+2", "2x", " 2", "4294967298"}) {
        for (const bool dump : {false, true}) {
            std::vector<std::string> args = {"--src=db", "--dest=x", std::string("--jobs=") + value};
            if (dump) args.push_back("--dump");
            auto result = parse_in_child(args);
            EXPECT_EQ(result.status, agent_exit_failure) << value;
            EXPECT_EQ(result.err, text_of(agent_msg::invalid_jobs) + agent_usage_text() + "\n") << value;
            EXPECT_EQ(result.out, "") << value;
        }
    }
    auto help = parse_in_child({"--help", "--mode=4"});
    EXPECT_EQ(help.status, agent_exit_failure);
    EXPECT_EQ(help.err, agent_usage_text() + "\n");
}

TEST_F(Parse, TableFileNamesAreTrimmedAndEachListedOnce)
{
    const std::string long_name(300, 'L');
    const std::string list = dir.file("list.txt");
    // A byte-order mark, CR LF, LF and lone CR line ends, blanks and tabs
    // around names, and Orders three times in different letter case.
    tk_write_file(list, "\xEF\xBB\xBFOrders\r\n\r\n  Order Details \t\r\n" + long_name +
                            "\rCustomers\rorders\n ORDERS \n\t\nlast");
    ::testing::internal::CaptureStdout();
    const bool parsed = parse({"--src=db", "--dest=x", "--tab_file=" + list});
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(parsed);
    EXPECT_EQ(conv.tables, (std::vector<std::string>{"Orders", "Order Details", long_name,
                                                     "Customers", "last"}));
    EXPECT_EQ(out, "Table orders is listed more than once; it is converted once\n");

    fresh();
    const std::string empty = dir.file("empty.txt");
    tk_write_file(empty, "\n\r\n \r");
    ASSERT_TRUE(parse({"--src=db", "--dest=x", "--tab_file=" + empty}));
    EXPECT_TRUE(conv.tables.empty()) << "an empty list stands for all tables";
}

TEST_F(Parse, TableFileThatIsMissingUnreadableOrNotTextIsRefused)
{
    const std::string binary = dir.file("binary.txt"), latin1 = dir.file("latin1.txt");
    tk_write_file(binary, std::string("Orders\n\0\x01\x02", 10));
    tk_write_file(latin1, "B\xFC" "cher\n");
    const std::string no_file =
        "Table names file does not exist.\nPlease verify the correct path/name was given.\n";
    const std::string not_text = text_of(agent_msg::table_file_not_text);
    struct row {
        std::string path;
        std::string err;
    };
    const row rows[] = {
        {"/nonexistent/tables.txt", no_file},
        {dir.file("missing.txt"), no_file},
        {dir.path.string(), text_of(agent_msg::table_file_not_regular)},
        {binary, not_text},
        {latin1, not_text},
    };
    for (const row& r : rows) {
        auto result = parse_in_child({"--tab_file=" + r.path, "--src=db", "--dest=x"});
        EXPECT_EQ(result.status, agent_exit_failure) << r.path;
        EXPECT_EQ(result.err, r.err) << r.path;
        EXPECT_EQ(result.out, "") << r.path;
    }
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

    // A misspelt password option ends the run, and its value is not traced either.
    const std::string journal2 = dir.file("journal2.txt");
    auto r = tabulon_test::run_in_child([&] {
        tk_trace_log log(journal2, 1);
        parse({"--src=db", "--dest=x", "--mysqlpw=Hidden-3"});
    });
    EXPECT_EQ(r.status, agent_exit_failure);
    EXPECT_EQ(r.err.rfind("Unknown option --mysqlpw\n", 0), 0u) << r.err;
    text = tk_slurp(journal2);
    EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("parameter #3: --mysqlpw=***"), std::string::npos) << text;
}

TEST_F(Parse, PasswordsComeFromTheOptionsOrTheEnvironment)
{
    struct env_scope {
        env_scope()
        {
            ::setenv("MYSQL_PWD", "env-mysql", 1);
            ::setenv("TABULON_MSSQL_PASSWORD", "env-mssql", 1);
        }
        ~env_scope()
        {
            ::unsetenv("MYSQL_PWD");
            ::unsetenv("TABULON_MSSQL_PASSWORD");
        }
    } env;
    struct row {
        std::vector<std::string> extra;
        bool sec_log;
        std::string mssql_pswd, mysql_pswd;
    };
    const row rows[] = {
        {{"--mssqlu=sa"}, false, "env-mssql", "env-mysql"},
        {{}, true, "", "env-mysql"},  // no MS SQL user: Windows authentication, as before
        {{"--mssqlu=sa", "--mssqlp=cli-1", "--mysqlp=cli-2"}, false, "cli-1", "cli-2"},
        // Given empty with no terminal on standard input: empty, not the environment's.
        {{"--mssqlu=sa", "--mssqlp=", "--mysqlp="}, false, "", ""},
        {{"--mssqlp="}, true, "", "env-mysql"},
        {{"--dump"}, true, "", ""},  // a dump needs no MySQL password
    };
    for (const row& r : rows) {
        std::vector<std::string> args{"--src=db", "--dest=x"};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        SCOPED_TRACE(args.size() > 2 ? args[2] : "no extra option");
        fresh();
        ASSERT_TRUE(parse(args));
        EXPECT_EQ(conv.sec_log, r.sec_log);
        EXPECT_EQ(conv.mssql_pswd, r.mssql_pswd);
        EXPECT_EQ(conv.mysql_pswd, r.mysql_pswd);
    }
}

TEST(AgentArguments, PasswordValuesAreBlankedInTheArgumentsThemselves)
{
    agent_args a({"--mysqlp=Secret-1", "--mssqlp=S2", "--mysqlpw=not-an-option", "--src=p",
                  "--mssqlp="});
    const std::vector<std::string> copy = agent_take_arguments(a.argc(), a.argv());
    EXPECT_EQ(copy, (std::vector<std::string>{"TABRUN", "--mysqlp=Secret-1", "--mssqlp=S2",
                                              "--mysqlpw=not-an-option", "--src=p", "--mssqlp="}));
    EXPECT_STREQ(a.argv()[1], "--mysqlp=xxxxxxxx");
    EXPECT_STREQ(a.argv()[2], "--mssqlp=xx");
    EXPECT_STREQ(a.argv()[3], "--mysqlpw=not-an-option");
    EXPECT_STREQ(a.argv()[4], "--src=p");
    EXPECT_STREQ(a.argv()[5], "--mssqlp=");
}

// Option files as the MySQL clients read them, and the precedence: the
// command line, then the environment, then the option files ([tabrun]
// before [client]).
TEST_F(Parse, OptionFilesFillWhatTheCommandLineAndTheEnvironmentLeaveOpen)
{
    const std::string cnf = dir.file("my.cnf");
    tk_write_file(cnf,
                  "# comment\n[mysqld]\nport = 1\n"
                  "[tabrun]\nuser = tabrun-user\nmssql-password = \"file mssql\"\n"
                  "[client]\nhost=filehost\nport=4406\nuser=client-user\npassword='file-pw'\n"
                  "ssl_mode = required\nmssql_user = sa\n");
    struct row {
        std::vector<std::string> extra;
        std::vector<std::pair<std::string, std::string>> env;
        std::string host, port, user, password, mssql_user, mssql_password;
    };
    const row rows[] = {
        {{}, {}, "filehost", "4406", "tabrun-user", "file-pw", "sa", "file mssql"},
        {{"--mysqlh=cli", "--port=5506", "--mysqlu=cli-user", "--mysqlp=cli-pw", "--mssqlu=u", "--mssqlp=p"},
         {{"MYSQL_PWD", "env-pw"}, {"MYSQL_TCP_PORT", "6606"}, {"TABULON_MSSQL_PASSWORD", "env-ms"}},
         "cli", "5506", "cli-user", "cli-pw", "u", "p"},
        {{}, {{"MYSQL_PWD", "env-pw"}, {"MYSQL_TCP_PORT", "6606"}, {"TABULON_MSSQL_PASSWORD", "env-ms"}},
         "filehost", "6606", "tabrun-user", "env-pw", "sa", "env-ms"},
    };
    for (const row& r : rows) {
        for (const auto& [name, value] : r.env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> args{"--src=db", "--dest=x", "--defaults-file=" + cnf};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        fresh();
        ASSERT_TRUE(parse(args));
        for (const auto& [name, value] : r.env) ::unsetenv(name.c_str());
        SCOPED_TRACE(r.host);
        EXPECT_EQ(conv.mysql_host, r.host);
        EXPECT_EQ(conv.mysql_port, r.port);
        EXPECT_EQ(conv.mysql_user, r.user);
        EXPECT_EQ(conv.mysql_pswd, r.password);
        EXPECT_EQ(conv.mssql_user, r.mssql_user);
        EXPECT_EQ(conv.mssql_pswd, r.mssql_password);
        EXPECT_EQ(conv.mysql_engine().tls().mode, "REQUIRED");
    }
    // --no-defaults reads nothing; a named file that is missing is an error.
    fresh();
    ASSERT_TRUE(parse({"--src=db", "--dest=x", "--no-defaults"}));
    EXPECT_EQ(conv.mysql_host, "");
    EXPECT_EQ(conv.mysql_port, "3306");
    const auto missing = parse_in_child({"--src=db", "--dest=x", "--defaults-file=" + dir.file("none.cnf")});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "Option file " + dir.file("none.cnf") + " does not exist.\n");
}

TEST(OptionFiles, IncludesAreFollowedAndTabrunWinsOverClient)
{
    tk_temp_dir dir;
    tk_write_file(dir.file("a.cnf"), "[client]\nport=1\n");
    std::filesystem::create_directories(dir.file("d"));
    tk_write_file(dir.file("d/b.cnf"), "[tabrun]\nport=2\n");
    tk_write_file(dir.file("d/ignored.txt"), "[tabrun]\nport=3\n");
    agent_cnf_values out;
    agent_cnf_parse("[tabrun]\nuser=t\n[client]\nuser=c\n!include " + dir.file("a.cnf") + "\n!includedir " +
                        dir.file("d") + "\n",
                    out);
    EXPECT_EQ(out.get("user"), "t");
    EXPECT_EQ(out.get("port"), "2");
    EXPECT_EQ(out.client.at("port"), "1");
    EXPECT_EQ(out.get("password"), std::nullopt);
}
