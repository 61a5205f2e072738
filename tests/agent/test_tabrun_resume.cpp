// TABRUN --resume end to end: a direct run killed (SIGKILL) at several
// points, or whose MariaDB crashes and restarts, is continued with --resume;
// the result holds every row once, --verify finds no difference, and the
// resumed runs together send fewer rows than a run from the start would.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/db_compare.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

using tabulon_test::background_child;
using tabulon_test::mariadb_server;
using tabulon_test::tds_server;

constexpr long long k_rows = 200000;

mariadb_server& mysql() { return mariadb_server::shared(); }

// A generated table gen.dbo.Big of k_rows rows (id 1 to k_rows, the key),
// each answer a little late so that a run lasts long enough to be stopped.
tds_server& generated()
{
    static tds_server server({}, {"--synthetic", "gen.Big:" + std::to_string(k_rows)});
    return server;
}

tds_server& northwind()
{
    static tds_server server({"Northwind=" + tds_server::northwind_script()}, {"--delay-ms", "40"});
    return server;
}

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-resume";
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::string> run_args(const tds_server& source, const std::string& src, const std::string& dest,
                                  const mariadb_server& server, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--src=" + src,
                                      "--mssqlh=" + source.host() + "," + std::to_string(source.port()),
                                      "--mssqlu=" + source.user(),
                                      "--mssqlp=" + source.password(),
                                      "--dest=" + dest,
                                      "--mysqlh=" + server.host(),
                                      "--port=" + std::to_string(server.port()),
                                      "--mysqlu=" + server.user(),
                                      "--mysqlp=" + server.password()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

tabulon_test::child_result tabrun(const std::vector<std::string>& args)
{
    return run_tabrun(args, work_dir() + "/hkcu.reg");
}

std::string scalar(const mariadb_server& server, const std::string& sql)
{
    try {
        const auto r = server.query(sql);
        return r.empty() || r[0].empty() || !r[0][0] ? std::string() : *r[0][0];
    } catch (const std::exception&) {
        return {};  // the state table is not there yet
    }
}

// The rows the run said it sent ("Conversion complete: 1 table, 12,345 rows, ...").
long long rows_sent(const std::string& out)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(Conversion complete: [0-9,]+ tables?, ([0-9,]+) rows?)"))) return -1;
    std::string digits = m[1];
    std::erase(digits, ',');
    return std::stoll(digits);
}

// Starts a run and kills it (SIGKILL) once `ready` holds; false when the
// run ended first.
template <class Ready>
bool kill_when(const std::vector<std::string>& args, Ready ready)
{
    background_child run([&] { exec_tabrun(args, work_dir() + "/hkcu.reg"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(run)) {
            ::kill(run.pid(), SIGKILL);
            const auto r = run.wait();
            return r.status == 128 + SIGKILL;
        }
        if (::kill(run.pid(), 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto r = run.wait();
    ADD_FAILURE() << "the run ended before it could be stopped: " << r.out << r.err;
    return false;
}

long long committed(const mariadb_server& server, const std::string& db)
{
    const std::string v = scalar(server, "SELECT rows_done FROM `" + db + "`.tabulon_resume WHERE entry = 0");
    return v.empty() ? 0 : std::stoll(v);
}

// Every row of gen.Big once: k_rows distinct ids 1..k_rows.
void expect_every_row_once(const mariadb_server& server, const std::string& db)
{
    EXPECT_EQ(scalar(server, "SELECT CONCAT(COUNT(*), ' ', COUNT(DISTINCT id), ' ', MIN(id), ' ', MAX(id), ' ', SUM(id)) "
                             "FROM `" + db + "`.Big"),
              std::to_string(k_rows) + " " + std::to_string(k_rows) + " 1 " + std::to_string(k_rows) + " " +
                  std::to_string(k_rows * (k_rows + 1) / 2));
}

TEST(tabrun_resume, a_big_table_killed_three_times_ends_with_every_row_once)
{
    mysql().query("DROP DATABASE IF EXISTS rs_big");
    const auto args = run_args(generated(), "gen", "rs_big", mysql());
    auto resumed = args;
    resumed.push_back("--resume");
    // Killed after the first batches, in the middle, and near the end; each
    // run after the first resumes.
    long long before = 0;
    const long long points[] = {k_rows / 10, k_rows * 4 / 10, k_rows * 6 / 10};
    for (std::size_t i = 0; i < std::size(points); ++i) {
        ASSERT_TRUE(kill_when(i == 0 ? args : resumed,
                              [&](background_child&) { return committed(mysql(), "rs_big") >= points[i]; }));
        const long long now = committed(mysql(), "rs_big");
        EXPECT_GE(now, before) << "the state went back";
        before = now;
    }
    // The rows in the table are exactly those the state says were committed.
    EXPECT_EQ(scalar(mysql(), "SELECT COUNT(*) FROM rs_big.Big"), std::to_string(before));
    const auto last = tabrun(resumed);
    ASSERT_EQ(last.status, agent_exit_ok) << last.out << last.err;
    EXPECT_NE(last.out.find("after key (id) = (" + std::to_string(before) + ")"),
              std::string::npos)
        << last.out;
    EXPECT_EQ(rows_sent(last.out), k_rows - before) << last.out;
    expect_every_row_once(mysql(), "rs_big");
    // The state is gone with the completed run, and nothing is left to resume.
    EXPECT_EQ(scalar(mysql(), "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'rs_big' "
                              "AND TABLE_NAME = 'tabulon_resume'"),
              "0");
    const auto again = tabrun(resumed);
    EXPECT_EQ(again.status, agent_exit_failure);
    EXPECT_NE((again.out + again.err).find("Nothing to resume"), std::string::npos) << again.out << again.err;
    const auto verify = tabrun(run_args(generated(), "gen", "rs_big", mysql(), {"--verify"}));
    EXPECT_EQ(verify.status, agent_exit_ok) << verify.out << verify.err;
}

TEST(tabrun_resume, northwind_killed_at_several_tables_equals_an_uninterrupted_run)
{
    mysql().query("DROP DATABASE IF EXISTS rs_nw_whole");
    mysql().query("DROP DATABASE IF EXISTS rs_nw");
    const auto whole = tabrun(run_args(northwind(), "Northwind", "rs_nw_whole", mysql()));
    ASSERT_EQ(whole.status, agent_exit_ok) << whole.out << whole.err;
    const long long full_rows = rows_sent(whole.out);

    const auto args = run_args(northwind(), "Northwind", "rs_nw", mysql());
    auto resumed = args;
    resumed.push_back("--resume");
    // Stopped as the 3rd, then the 7th table begins, then after the last
    // table (its foreign keys made, its views and procedures on the way).
    const int tables[] = {3, 7, 13};
    for (std::size_t i = 0; i < std::size(tables); ++i) {
        ASSERT_TRUE(kill_when(i == 0 ? args : resumed, [&](background_child& run) {
            const std::string out = run.out_so_far();
            int seen = 0;
            for (std::size_t at = out.find("Converting table"); at != std::string::npos;
                 at = out.find("Converting table", at + 1))
                ++seen;
            if (seen < (i == 0 ? tables[i] : tables[i] - tables[i - 1])) return false;
            if (i + 1 < std::size(tables)) return true;
            // The last stop: once the first foreign key is there.
            return scalar(mysql(), "SELECT COUNT(*) FROM information_schema.TABLE_CONSTRAINTS WHERE "
                                   "CONSTRAINT_SCHEMA = 'rs_nw' AND CONSTRAINT_TYPE = 'FOREIGN KEY'") != "0";
        }));
    }
    const auto last = tabrun(resumed);
    ASSERT_EQ(last.status, agent_exit_ok) << last.out << last.err;
    EXPECT_NE(last.out.find("was complete before the stop: kept"), std::string::npos) << last.out;
    EXPECT_LT(rows_sent(last.out), full_rows) << last.out;
    EXPECT_EQ(tabulon_test::db_contents(mysql(), "rs_nw"), tabulon_test::db_contents(mysql(), "rs_nw_whole"));
    EXPECT_EQ(tabulon_test::db_structure(mysql(), "rs_nw"), tabulon_test::db_structure(mysql(), "rs_nw_whole"));
    const auto verify = tabrun(run_args(northwind(), "Northwind", "rs_nw", mysql(), {"--verify"}));
    EXPECT_EQ(verify.status, agent_exit_ok) << verify.out << verify.err;
}

TEST(tabrun_resume, a_destination_that_crashes_and_restarts_is_resumed)
{
    mariadb_server own;
    const auto args = run_args(generated(), "gen", "rs_crash", own, {"--read_timeout=20"});
    background_child run([&] { exec_tabrun(args, work_dir() + "/hkcu-crash.reg"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (committed(own, "rs_crash") < k_rows / 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    own.crash_and_restart();
    const auto stopped = run.wait(120);
    ASSERT_EQ(stopped.status, agent_exit_failure) << stopped.out << stopped.err;
    const long long kept = committed(own, "rs_crash");
    EXPECT_GT(kept, 0);
    EXPECT_EQ(scalar(own, "SELECT COUNT(*) FROM rs_crash.Big"), std::to_string(kept));
    auto resumed = args;
    resumed.push_back("--resume");
    const auto last = run_tabrun(resumed, work_dir() + "/hkcu-crash.reg");
    ASSERT_EQ(last.status, agent_exit_ok) << last.out << last.err;
    EXPECT_EQ(rows_sent(last.out), k_rows - kept) << last.out;
    expect_every_row_once(own, "rs_crash");
    const auto verify = run_tabrun(run_args(generated(), "gen", "rs_crash", own, {"--verify"}),
                                   work_dir() + "/hkcu-crash.reg");
    EXPECT_EQ(verify.status, agent_exit_ok) << verify.out << verify.err;
}

TEST(tabrun_resume, refusals_say_why)
{
    mysql().query("DROP DATABASE IF EXISTS rs_refuse");
    mysql().query("DROP DATABASE IF EXISTS rs_empty");
    mysql().query("CREATE DATABASE rs_empty");
    const auto args = run_args(generated(), "gen", "rs_refuse", mysql());
    ASSERT_TRUE(kill_when(args, [&](background_child&) { return committed(mysql(), "rs_refuse") > 0; }));
    struct refusal {
        std::vector<std::string> args;
        std::string says;
    };
    const refusal cases[] = {
        {run_args(generated(), "gen", "rs_refuse", mysql(), {"--resume", "--mode=1"}), "Cannot resume: --mode"},
        {run_args(generated(), "gen", "rs_refuse", mysql(), {"--resume", "--skip_idx"}), "Cannot resume: --skip_idx"},
        {run_args(generated(), "gen", "rs_empty", mysql(), {"--resume"}), "Nothing to resume"},
        {run_args(generated(), "gen", "rs_none", mysql(), {"--resume"}), "Nothing to resume"},
        {{"--src=gen", "--dump", "--dest=" + work_dir() + "/x.sql", "--resume"}, "a dump file cannot be resumed"},
        {run_args(generated(), "gen", "rs_refuse", mysql(), {"--resume", "--verify"}), "does not go with"},
    };
    const std::string rows_before = scalar(mysql(), "SELECT COUNT(*) FROM rs_refuse.Big");
    for (const refusal& c : cases) {
        const auto r = tabrun(c.args);
        EXPECT_EQ(r.status, agent_exit_failure) << c.says;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.says << ": " << r.out << r.err;
    }
    // Nothing was touched: the stopped run can still be resumed.
    EXPECT_EQ(scalar(mysql(), "SELECT COUNT(*) FROM rs_refuse.Big"), rows_before);
    const auto last = tabrun(run_args(generated(), "gen", "rs_refuse", mysql(), {"--resume"}));
    EXPECT_EQ(last.status, agent_exit_ok) << last.out << last.err;
    expect_every_row_once(mysql(), "rs_refuse");
}

}  // namespace
