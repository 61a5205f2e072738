// Launcher for the SQL Server test server (see tds_server.h).
#include "support/tds_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tabulon_test {
namespace {

// Builds the null-terminated pointer array that execv and execvp take; the pointers borrow the
// strings of argv, so argv must outlive the returned vector and stay unchanged.
std::vector<char*> c_args(const std::vector<std::string>& argv)
{
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    return a;
}

// Folds a waitpid status into one int: the exit code for a normal exit, 128 plus the signal number
// for a killed child (SIGKILL, 9, gives 137), and -1 for anything else.
int decode_status(int st)
{
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Waits for pid up to timeout; returns the decoded status or -1 when still running.
int wait_for(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        // Polls with WNOHANG every 10 ms; a waitpid error gives -1, and a child still running at
        // the deadline gives -2, the value callers test before sending SIGKILL.
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return decode_status(st);
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string random_password()
{
    std::random_device rd;
    static constexpr char chars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string p = "Tt1-";
    // sizeof chars counts the terminating null, so subtracting 1 keeps that null out of the draw.
    for (int k = 0; k < 16; ++k) p += chars[rd() % (sizeof chars - 1)];
    return p;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps a value for an ODBC connection string and doubles each closing brace inside it, so "a}b"
// becomes "{a}}b}".
std::string braced(const std::string& v)
{
    std::string out = "{";
    for (char c : v) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

}  // namespace

program_result run_program(const std::vector<std::string>& argv, const std::string& input, int timeout_s)
{
    program_result res;
    char tmpl[] = "/tmp/tabulon_prog_XXXXXX";
    // Without a temporary folder, nothing runs and the result keeps status -1 and empty output.
    if (!::mkdtemp(tmpl)) return res;
    const std::string dir = tmpl;
    const std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
    // The input goes to a file before fork so the child can open it as standard input; the stream
    // temporary is flushed and closed at the end of this statement.
    std::ofstream(in_path, std::ios::binary) << input;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        auto args = c_args(argv);
        ::execvp(args[0], args.data());
        // Reached only when execvp fails, so 127 stands for a program that could not be started.
        _exit(127);
    }
    if (pid > 0) {
        int st = wait_for(pid, std::chrono::seconds(timeout_s));
        // After the timeout the child is killed and reaped within a further 5 s, so its status
        // becomes 137 unless it exited in between.
        if (st == -2) {
            ::kill(pid, SIGKILL);
            st = wait_for(pid, std::chrono::seconds(5));
        }
        res.status = st;
        // The files are read after the child is reaped; when fork fails, status stays -1 and both
        // texts come from files that were never written.
        res.out = read_file(out_path);
        res.err = read_file(err_path);
    }
    std::filesystem::remove_all(dir);
    return res;
}

tds_server::tds_server(const std::vector<std::string>& scripts, const std::vector<std::string>& extra_args)
    : password_(random_password())
{
    char tmpl[] = "/tmp/tabulon_tds_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("tds_server: cannot make a temporary folder");
    folder_ = tmpl;
    log_path_ = folder_ + "/server.log";
    // The listening port is not chosen here; it is read back from the first line the server writes
    // to standard output.
    std::vector<std::string> argv{binary(), "--port", "0", "--user", user_};
    for (const auto& s : scripts) {
        argv.push_back("--script");
        argv.push_back(s);
    }
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    int out[2];
    // O_CLOEXEC keeps the pipe out of other programs this process starts; dup2 in the child makes
    // a copy without the flag, so the server's standard output survives exec.
    if (::pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("tds_server: pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test process that dies without running destructors takes the server with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent's pid is taken before fork; if the parent is already gone before prctl runs,
        // getppid differs and the child quits instead of running with nobody to stop it.
        if (::getppid() != parent) _exit(1);
        const int err = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out[1], 1);
        ::dup2(err, 2);
        ::setenv("TDS_TEST_PASSWORD", password_.c_str(), 1);  // never on the command line
        auto args = c_args(argv);
        ::execv(args[0], args.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads until a newline arrives or 60 s pass; the 200 ms poll timeout lets the deadline be
    // checked while the server is silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // strtoul takes the leading digits, so "50123\n" gives 50123; an empty or non-numeric line
    // gives 0, which counts as a failed start.
    port_ = static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 10));
    if (port_ == 0) {
        // The log is read before the folder is removed, and stop runs here because a constructor
        // that throws never reaches the destructor.
        const std::string messages = log();
        stop();
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("tds_server: the server did not start: " + messages);
    }
}

tds_server::~tds_server()
{
    stop();
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ec);
}

int tds_server::stop()
{
    // pid_ is set to -1 after the first stop, so later calls, the destructor's included, return
    // the saved status without signalling again.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int st = wait_for(pid_, std::chrono::seconds(10));
    if (st == -2) {
        ::kill(pid_, SIGKILL);
        st = wait_for(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
    status_ = st;
    return st;
}

std::string tds_server::log() const { return read_file(log_path_); }

std::string tds_server::odbc_connection_string(const std::string& database, const std::string& tds_version) const
{
    std::string s = "DRIVER=" + braced(odbc_driver()) + ";SERVER=" + host_ + ";PORT=" + std::to_string(port_) +
                    ";UID=" + braced(user_) + ";PWD=" + braced(password_);
    if (!database.empty()) s += ";DATABASE=" + braced(database);
    return s + ";TDS_Version=" + tds_version + ";ClientCharset=UTF-8";
}

std::string tds_server::odbc_driver()
{
    // Order of choice: the environment variable, then a [FreeTDS] section in odbcinst.ini, then
    // the first readable library path, then the plain name.
    if (const char* d = std::getenv("TABULON_ODBC_DRIVER")) return d;
    const std::string ini = read_file("/etc/odbcinst.ini");
    if (ini.find("[FreeTDS]") != std::string::npos) return "FreeTDS";
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
                          "/usr/lib/odbc/libtdsodbc.so"})
        if (::access(p, R_OK) == 0) return p;
    return "FreeTDS";
}

std::string tds_server::binary() { return TABULON_BINARY_DIR "/tools/tds_test_server/tds_test_server"; }

std::string tds_server::northwind_script() { return TABULON_SOURCE_DIR "/tests/fixtures/instnwnd.sql"; }

}  // namespace tabulon_test
