// Private MariaDB server for integration tests: a fresh data folder made by
// mariadb-install-db, a mariadbd on a free loopback port and its own socket,
// a password-protected test user; stopped and removed by the destructor.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tabulon_test {

// What a run of the real `mariadb` client left behind.
struct client_result {
    int status = -1;   // exit status (128 + signal number when killed)
    std::string out;   // standard output
    std::string err;   // standard error
};

// One result row; a NULL cell is an empty optional.
using db_row = std::vector<std::optional<std::string>>;

class mariadb_server {
public:
    // Installs a data folder in a new temporary folder and starts mariadbd on
    // it; returns when the server answers and the test user exists.
    // Throws std::runtime_error (with the server's log tail) on failure.
    mariadb_server();
    // What a server of one test may have besides the usual.
    struct options {
        // A data folder of its own size: a tmpfs of this many MiB mounted for
        // it (needs the right to mount; unmounted when stopped), so that a
        // test can fill the server's disk. 0: an ordinary folder.
        unsigned data_folder_mib = 0;
        // TLS: the server's certificate, its key and the CA (all or none).
        std::string ssl_cert, ssl_key, ssl_ca;
    };
    explicit mariadb_server(const options& opts);
    // Stops the server (SIGTERM, SIGKILL after a grace time) and removes the
    // temporary folder. Never throws. In a forked child that ends through
    // exit() it does nothing: the server belongs to the parent.
    ~mariadb_server();

    mariadb_server(const mariadb_server&) = delete;
    mariadb_server& operator=(const mariadb_server&) = delete;

    // The one instance of this test process, started on first use and
    // stopped at process exit.
    static mariadb_server& shared();

    const std::string& host() const { return m_host; }           // "127.0.0.1"
    unsigned port() const { return m_port; }
    const std::string& socket() const { return m_socket; }
    const std::string& user() const { return m_user; }           // has ALL PRIVILEGES
    const std::string& password() const { return m_password; }
    const std::string& folder() const { return m_folder; }       // private temp folder
    pid_t pid() const { return m_pid; }                          // the mariadbd process
    // Stops the server process (SIGSTOP) and returns once it is stopped: it
    // then answers nothing, as a hung server. resume() lets it go on.
    void pause() const;
    void resume() const;
    // Kills the server process (SIGKILL, as a crash) and starts it again on
    // the same data folder and port; returns once it answers. Throws
    // std::runtime_error when it does not start again.
    void crash_and_restart();

    // Runs `mariadb` as the test user over TCP with the file as its standard
    // input (optionally in the given database). Extra arguments go after the
    // connection options.
    client_result run_client_file(const std::string& path,
                                  const std::string& database = {},
                                  const std::vector<std::string>& extra_args = {}) const;
    // The same with the statements given as text.
    client_result run_client_sql(const std::string& sql,
                                 const std::string& database = {}) const;

    // Runs one statement through the client library as the test user (utf8mb4
    // connection) and returns the rows of its result, cells byte-exact.
    // Throws std::runtime_error with the server's message on failure.
    std::vector<db_row> query(const std::string& sql,
                              const std::string& database = {}) const;

    // Runs statements as the server's administrator over the socket.
    void admin_exec(const std::string& sql) const;

private:
    std::string private_tmpdir();
    void install();
    bool start_on(unsigned port);
    void wait_until_ready();
    void create_test_user();
    void stop() noexcept;
    std::string log_tail() const;

    std::string m_folder;
    std::string m_datadir;
    std::string m_socket;
    std::string m_pidfile;
    std::string m_logfile;
    std::string m_client_cnf;
    std::string m_host = "127.0.0.1";
    unsigned m_port = 0;
    std::string m_admin;  // system user name, authenticated by unix_socket
    std::string m_user = "tabulon_test";
    std::string m_password;
    pid_t m_pid = -1;
    bool m_mounted = false;  // the data folder is a tmpfs of its own
    options m_options;
    pid_t m_owner = -1;  // the process that started the server; only it stops it
};

}  // namespace tabulon_test
