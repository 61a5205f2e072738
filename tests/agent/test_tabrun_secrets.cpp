// TABRUN's passwords and the process list: passwords from the environment
// never appear in /proc/PID/cmdline, a password given on the command line is
// blanked there while the run goes on, and an empty password option asks for
// the password on the terminal without echo. Real runs against the SQL
// Server test server (answering slowly, so the run can be watched) and the
// private MariaDB.
#include <cstdlib>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <pty.h>
#include <termios.h>

#include <filesystem>

#include "agent/agent_test_util.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

namespace {

tabulon_test::mariadb_server& mysql() { return tabulon_test::mariadb_server::shared(); }

// Northwind answering every request 100 ms late: a run of two small tables
// lasts long enough to be looked at.
tabulon_test::tds_server& slow_northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                           {"--delay-ms", "100"});
    return server;
}

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-secrets";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string two_tables()
{
    const std::string list = work_dir() + "/two-tables.txt";
    std::ofstream(list) << "Region\nShippers\n";
    return list;
}

// A direct run of two tables into `dest`, without any password option.
std::vector<std::string> args_without_passwords(const std::string& dest)
{
    const auto& s = slow_northwind();
    return {"--src=Northwind",
            "--mssqlh=" + s.host() + "," + std::to_string(s.port()),
            "--mssqlu=" + s.user(),
            "--dest=" + dest,
            "--mysqlh=" + mysql().host(),
            "--port=" + std::to_string(mysql().port()),
            "--mysqlu=" + mysql().user(),
            "--tab_file=" + two_tables()};
}

std::string count_rows(const std::string& db)
{
    return *mysql().query("SELECT (SELECT COUNT(*) FROM Region) + (SELECT COUNT(*) FROM Shippers)", db)
                .at(0)
                .at(0);
}

}  // namespace

TEST(tabrun_secrets, passwords_from_the_environment_never_reach_the_process_list)
{
    mysql().admin_exec("DROP DATABASE IF EXISTS nw_env_pw");
    const auto run = start_tabrun(args_without_passwords("nw_env_pw"), work_dir() + "/hkcu.reg",
                                  {{"TABULON_MSSQL_PASSWORD", slow_northwind().password()},
                                   {"MYSQL_PWD", mysql().password()}});
    ASSERT_TRUE(run->wait_for_output("Converting database Northwind", 30)) << run->out_so_far();
    const std::string cmdline = process_cmdline(run->pid());
    ASSERT_NE(cmdline.find("--src=Northwind"), std::string::npos) << "the run is still going";
    EXPECT_EQ(cmdline.find(slow_northwind().password()), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(mysql().password()), std::string::npos) << cmdline;
    const auto r = run->wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_rows("nw_env_pw"), "7");  // 4 regions, 3 shippers
}

TEST(tabrun_secrets, a_command_line_password_is_blanked_while_the_run_goes_on)
{
    mysql().admin_exec("DROP DATABASE IF EXISTS nw_argv_pw");
    const std::string mssql_pw = slow_northwind().password(), mysql_pw = mysql().password();
    auto args = args_without_passwords("nw_argv_pw");
    args.push_back("--mssqlp=" + mssql_pw);
    args.push_back("--mysqlp=" + mysql_pw);
    // The environment would give wrong passwords: the options win.
    const auto run = start_tabrun(
        args, work_dir() + "/hkcu.reg",
        {{"TABULON_MSSQL_PASSWORD", "not-this-one"}, {"MYSQL_PWD", "nor-this-one"}});
    ASSERT_TRUE(run->wait_for_output("Converting database Northwind", 30)) << run->out_so_far();
    const std::string cmdline = process_cmdline(run->pid());
    EXPECT_EQ(cmdline.find(mssql_pw), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(mysql_pw), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("--mssqlp=" + std::string(mssql_pw.size(), 'x')), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("--mysqlp=" + std::string(mysql_pw.size(), 'x')), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("--mssqlu=" + slow_northwind().user()), std::string::npos)
        << "other arguments stay as they were: " << cmdline;
    const auto r = run->wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_rows("nw_argv_pw"), "7");
}

namespace {
// Reads the pty's master side until `text` has arrived (or the child
// closed its side); returns everything read.
std::string read_until(int master, const std::string& text, std::string& seen)
{
    char buffer[512];
    while (seen.find(text) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO: the child's side is closed
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}
}  // namespace

TEST(tabrun_secrets, an_empty_password_option_asks_on_the_terminal_without_echo)
{
    mysql().admin_exec("DROP DATABASE IF EXISTS nw_typed_pw");
    const std::string mssql_pw = slow_northwind().password(), mysql_pw = mysql().password();
    auto args = args_without_passwords("nw_typed_pw");
    args.push_back("--mssqlp=");
    args.push_back("--mysqlp=");
    agent_args a(args);
    const std::string hkcu = work_dir() + "/hkcu.reg";
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("TABULON_HKCU", hkcu.c_str(), 1);
        ::unsetenv("TABULON_TRACE");
        ::setenv("MYSQL_PWD", "not-this-one", 1);  // an empty option asks all the same
        ::execv(TABULON_BINARY_DIR "/agent/TABRUN", a.argv());
        ::_exit(127);
    }
    std::string seen;
    read_until(master, "Enter MS SQL password: ", seen);
    ASSERT_NE(seen.find("Enter MS SQL password: "), std::string::npos) << seen;
    termios tty{};
    ASSERT_EQ(::tcgetattr(master, &tty), 0);
    EXPECT_EQ(tty.c_lflag & ECHO, 0u) << "echo is off while the password is typed";
    ASSERT_EQ(::write(master, (mssql_pw + "\n").data(), mssql_pw.size() + 1),
              static_cast<ssize_t>(mssql_pw.size() + 1));
    read_until(master, "Enter MySQL password: ", seen);
    ASSERT_NE(seen.find("Enter MySQL password: "), std::string::npos) << seen;
    ASSERT_EQ(::write(master, (mysql_pw + "\n").data(), mysql_pw.size() + 1),
              static_cast<ssize_t>(mysql_pw.size() + 1));
    read_until(master, "\x04 never written", seen);  // everything up to the end of the run
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ASSERT_EQ(::tcgetattr(master, &tty), 0);
    EXPECT_NE(tty.c_lflag & ECHO, 0u) << "the terminal's echo is back after the prompt";
    ::close(master);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << seen;
    EXPECT_EQ(seen.find(mssql_pw), std::string::npos) << "no echo: " << seen;
    EXPECT_EQ(seen.find(mysql_pw), std::string::npos) << "no echo: " << seen;
    EXPECT_NE(seen.find("Converting table Shippers (3 records)"), std::string::npos) << seen;
    EXPECT_EQ(count_rows("nw_typed_pw"), "7");
}

// A core of a running TABRUN held both passwords in the clear. The process
// is not dumpable while it runs: a crash with core files allowed (the
// system writes "core" into the working folder here) leaves no core, or
// one without either password.
TEST(tabrun_secrets, a_crash_leaves_no_core_with_a_password)
{
    mysql().admin_exec("DROP DATABASE IF EXISTS nw_core");
    const std::string folder = work_dir() + "/core-folder";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string mssql_pw = slow_northwind().password(), mysql_pw = mysql().password();
    const auto args = args_without_passwords("nw_core");
    const std::string hkcu = work_dir() + "/hkcu.reg";
    tabulon_test::background_child run([&] {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        // Under AddressSanitizer the signal must meet the kernel's own
        // action (a core), not the sanitizer's report.
        const char* asan = std::getenv("ASAN_OPTIONS");
        exec_tabrun(args, hkcu,
                    {{"TABULON_MSSQL_PASSWORD", mssql_pw},
                     {"MYSQL_PWD", mysql_pw},
                     {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":handle_segv=0"}});
    });
    ASSERT_TRUE(run.wait_for_output("Converting table Region", 30)) << run.out_so_far();
    ASSERT_EQ(::kill(run.pid(), SIGSEGV), 0);
    const auto r = run.wait();
    EXPECT_EQ(r.status, 128 + SIGSEGV) << r.out << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string core((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(core.find(mssql_pw), std::string::npos) << entry.path();
        EXPECT_EQ(core.find(mysql_pw), std::string::npos) << entry.path();
    }
}
