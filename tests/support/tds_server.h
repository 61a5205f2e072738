// Launcher for the SQL Server test server (tools/tds_test_server) in tests:
// starts it on a free loopback port with the given T-SQL scripts and a fresh
// random password, and stops it (SIGTERM, then SIGKILL) in the destructor.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tabulon_test {

// Outcome of a program run by run_program.
struct program_result {
    int status = -1;   // exit status; 128 + signal number when killed
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs argv[0] (searched in PATH) with `input` as standard input, waiting at
// most timeout_s seconds (then SIGKILL). Never throws for a failing program.
program_result run_program(const std::vector<std::string>& argv, const std::string& input = {},
                           int timeout_s = 60);

class tds_server {
public:
    // Starts the server with scripts given as "[NAME=]FILE" and extra command
    // line options (e.g. {"--synthetic", "big:1000"}); returns once it listens.
    // The server is also stopped when the creating thread ends (parent-death
    // signal), so create it on the test's main thread.
    // Throws std::runtime_error with the server's messages when it does not start.
    explicit tds_server(const std::vector<std::string>& scripts, const std::vector<std::string>& extra_args = {});
    // Stops the server; never throws.
    ~tds_server();
    tds_server(const tds_server&) = delete;
    tds_server& operator=(const tds_server&) = delete;

    // Stops the server now (SIGTERM; SIGKILL after 10 s) and returns its exit status.
    int stop();

    // The server's process (to stop it with SIGSTOP, as a hung server).
    pid_t pid() const { return pid_; }
    const std::string& host() const { return host_; }  // "127.0.0.1"
    unsigned port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // What the server wrote to standard error so far (skipped batches, errors).
    std::string log() const;

    // DSN-less connection string for the FreeTDS ODBC driver; every value braced.
    std::string odbc_connection_string(const std::string& database, const std::string& tds_version = "7.4") const;

    // The FreeTDS ODBC driver: "FreeTDS" when registered in odbcinst.ini, else the library path.
    static std::string odbc_driver();
    // The server program in the build tree.
    static std::string binary();
    // The Northwind sample script in the source tree (load it as "Northwind=" + path).
    static std::string northwind_script();

private:
    std::string folder_;
    std::string log_path_;
    std::string host_ = "127.0.0.1";
    unsigned port_ = 0;
    std::string user_ = "tabulon_test";
    std::string password_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace tabulon_test
