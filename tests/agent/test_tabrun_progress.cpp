// The status line of a table being copied: written on a terminal (a
// pseudo-terminal here), never when standard error is a pipe or a file.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "agent/agent_run.h"
#include "agent/agent_test_util.h"
#include "support/tds_server.h"

namespace {

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-progress";
    std::filesystem::create_directories(dir);
    return dir;
}

tabulon_test::tds_server& synthetic()
{
    static tabulon_test::tds_server server({}, {"--synthetic", "prog.Big:3000"});
    return server;
}

std::vector<std::string> args(const std::string& dest)
{
    const auto& s = synthetic();
    return {"--src=prog", "--dest=" + dest, "--dump",
            "--mssqlh=" + s.host() + "," + std::to_string(s.port()), "--mssqlu=" + s.user(),
            "--mssqlp=" + s.password()};
}

// Runs TABRUN with a pseudo-terminal as its standard input, output and
// error; returns everything it wrote there and its exit status.
std::pair<std::string, int> run_on_terminal(const std::vector<std::string>& a)
{
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) exec_tabrun(a, work_dir() + "/hkcu.reg");
    EXPECT_GT(pid, 0);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child closed the terminal
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(TabrunProgress, StatusLineOnATerminalOnly)
{
    const auto [terminal, status] = run_on_terminal(args(work_dir() + "/tty.sql"));
    EXPECT_EQ(status, 0) << terminal;
    // The line is rewritten in place and erased before the next line.
    EXPECT_NE(terminal.find("\rBig: 0 / 3,000 rows\x1b[K"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\r\x1b[K"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Converting table Big (3000 records)"), std::string::npos) << terminal;

    const auto piped = run_tabrun(args(work_dir() + "/pipe.sql"), work_dir() + "/hkcu.reg");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(timeless(piped.out), "Converting database prog (1 tables)\nConverting table Big (3000 records)\n"
                                   "Conversion complete: 1 table, 3,000 rows, 0 foreign keys in T s\n");
}

TEST(TabrunProgress, TextOfTheLine)
{
    EXPECT_EQ(agent_progress_text("Orders", 1200, 8000, 2400, 3), "Orders: 1,200 / 8,000 rows, 2,400 rows/s, 0:03 left");
    EXPECT_EQ(agent_progress_text("Big", 0, 1234567, 0, -1), "Big: 0 / 1,234,567 rows");
    EXPECT_EQ(agent_progress_text("T", 5, 10, 1, 3725), "T: 5 / 10 rows, 1 rows/s, 1:02:05 left");
}
