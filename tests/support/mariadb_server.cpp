// Private MariaDB server for integration tests (see mariadb_server.h).
#include "support/mariadb_server.h"

#include <mysql.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tabulon_test {
namespace {

namespace fs = std::filesystem;

// Returns the first candidate path that this process may execute, so the same test runs on systems
// that name the tools differently; when none is found, only the first candidate is named in the
// error.
std::string find_program(std::initializer_list<const char*> candidates)
{
    for (const char* c : candidates)
        if (::access(c, X_OK) == 0) return c;
    throw std::runtime_error(std::string("mariadb test server: none of the programs found, first was ") +
                             *candidates.begin());
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The 24 characters come from the 16 listed digits after a fixed "Tb" prefix, so the result is
// always 26 characters with no quote or backslash to escape in SQL or in an option file.
std::string random_password()
{
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string p = "Tb";
    for (int i = 0; i < 24; ++i) p += digits[rd() % 16];
    return p;
}

std::string current_user_name()
{
    if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
    throw std::runtime_error("mariadb test server: cannot name the current user");
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back; the
// socket is closed before mariadbd binds that port, so another process can take it meanwhile, and
// the constructor's retries cover that.
unsigned free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("mariadb test server: socket() failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    unsigned port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    if (port == 0) throw std::runtime_error("mariadb test server: no free loopback port");
    return port;
}

// argv kept alive for execv.
struct arg_list {
    // Owns the strings; pointers() returns a nullptr-terminated array into them that stays valid
    // only while this list is alive and unchanged.
    std::vector<std::string> items;
    std::vector<char*> pointers() const
    {
        std::vector<char*> p;
        for (const auto& s : items) p.push_back(const_cast<char*>(s.c_str()));
        p.push_back(nullptr);
        return p;
    }
};

// Starts a child: stdin from in_path (or /dev/null), stdout and stderr to the
// given files. The child dies with this thread (PDEATHSIG) so that a crashed
// test never leaves a server behind.
pid_t spawn(const arg_list& args, const std::string& in_path, const std::string& out_path,
            const std::string& err_path)
{
    std::vector<char*> argv = args.pointers();
    const std::string in = in_path.empty() ? "/dev/null" : in_path;
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("mariadb test server: fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int fi = ::open(in.c_str(), O_RDONLY);
        int fo = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        int fe = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (fi < 0 || fo < 0 || fe < 0) ::_exit(126);
        ::dup2(fi, 0);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        ::close(fi);
        ::close(fo);
        ::close(fe);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Retries waitpid when a signal interrupts it; a child killed by a signal maps to 128 plus the
// signal number, e.g. SIGKILL (9) gives 137, like a shell.
int wait_status(pid_t pid)
{
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

struct mysql_closer {
    void operator()(MYSQL* m) const { ::mysql_close(m); }
};
using mysql_ptr = std::unique_ptr<MYSQL, mysql_closer>;

struct result_freer {
    void operator()(MYSQL_RES* r) const { ::mysql_free_result(r); }
};

// No password is sent: the admin account uses socket authentication, and host "localhost" with a
// socket path makes the library connect over that socket. CLIENT_MULTI_STATEMENTS lets exec_all
// send several statements as one text. On failure returns nullptr and, when error is given, stores
// the library's message.
mysql_ptr connect_socket(const std::string& socket, const std::string& user, std::string* error)
{
    mysql_ptr m(::mysql_init(nullptr));
    unsigned timeout = 5;
    ::mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    ::mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!::mysql_real_connect(m.get(), "localhost", user.c_str(), nullptr, nullptr, 0,
                              socket.c_str(), CLIENT_MULTI_STATEMENTS)) {
        if (error) *error = ::mysql_error(m.get());
        return nullptr;
    }
    return m;
}

void exec_all(MYSQL* m, const std::string& sql)
{
    if (::mysql_real_query(m, sql.data(), sql.size()) != 0)
        throw std::runtime_error("mariadb test server: " + std::string(::mysql_error(m)) +
                                 " in: " + sql);
    // Drain every result of a multi-statement text.
    do {
        // mysql_next_result returns 0 while results remain, -1 when none are left and a positive
        // value on error, so the error of a later statement only shows in the errno check after
        // the loop.
        if (MYSQL_RES* r = ::mysql_store_result(m)) ::mysql_free_result(r);
    } while (::mysql_next_result(m) == 0);
    if (::mysql_errno(m) != 0)
        throw std::runtime_error("mariadb test server: " + std::string(::mysql_error(m)) +
                                 " in: " + sql);
}

std::string temp_root()
{
    // Unix socket paths are limited to 108 bytes: keep the folder short.
    const char* t = std::getenv("TMPDIR");
    // The 60-byte limit leaves room for the 31 bytes of "/tabulon-mdb-XXXXXX/mysqld.sock"; a
    // TMPDIR of 59 bytes gives a 90-byte socket path.
    if (t && *t && std::strlen(t) < 60) return t;
    return "/tmp";
}

}  // namespace

// A server with default options: ordinary data folder and no TLS.
mariadb_server::mariadb_server() : mariadb_server(options{}) {}

mariadb_server::mariadb_server(const options& opts) : m_options(opts), m_owner(::getpid())
{
    const unsigned data_folder_mib = opts.data_folder_mib;
    std::string tmpl = temp_root() + "/tabulon-mdb-XXXXXX";
    // mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated
    // buffer rather than the string's data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mariadb test server: mkdtemp failed");
    m_folder = buf.data();
    m_datadir = m_folder + "/data";
    m_socket = m_folder + "/mysqld.sock";
    m_pidfile = m_folder + "/mysqld.pid";
    m_logfile = m_folder + "/mysqld.log";
    m_client_cnf = m_folder + "/client.cnf";
    m_admin = current_user_name();
    m_password = random_password();
    try {
        // The tmpfs is mounted on the data folder before install() fills it, so the whole database
        // lives inside the size limit.
        if (data_folder_mib > 0) {
            fs::create_directories(m_datadir);
            const std::string size = "size=" + std::to_string(data_folder_mib) + "m,mode=0700";
            if (::mount("tmpfs", m_datadir.c_str(), "tmpfs", 0, size.c_str()) != 0)
                throw std::runtime_error("mariadb test server: cannot mount a tmpfs data folder: " +
                                         std::string(std::strerror(errno)));
            m_mounted = true;
        }
        install();
        bool started = false;
        // Each attempt takes a new port, since start_on returns false only when the port or socket
        // was already in use; any other failure throws at once.
        for (int attempt = 0; attempt < 8 && !started; ++attempt)
            started = start_on(free_loopback_port());
        if (!started)
            throw std::runtime_error("mariadb test server did not start:\n" + log_tail());
        create_test_user();
    } catch (...) {
        stop();
        throw;
    }
}

mariadb_server::~mariadb_server()
{
    stop();
}

mariadb_server& mariadb_server::shared()
{
    // Built on the first call; if that construction throws, the pointer stays empty and the next
    // call tries again. The static is destroyed at process exit, and its destructor stops the
    // server.
    static std::unique_ptr<mariadb_server> instance;
    if (!instance) instance = std::make_unique<mariadb_server>();
    return *instance;
}

// Temporary tables of this server stay in its own folder: servers of
// parallel test binaries would otherwise collide in the shared /tmp.
std::string mariadb_server::private_tmpdir()
{
    const std::string dir = m_folder + "/tmp";
    std::error_code ec;
    // Errors are ignored here; a missing folder shows up later as a failure of the program given
    // this path.
    fs::create_directories(dir, ec);
    return dir;
}

void mariadb_server::install()
{
    arg_list a;
    // Root logs in through the socket as the current system user, which is how connect_socket and
    // admin_exec log in without a password.
    a.items = {find_program({"/usr/bin/mariadb-install-db", "/usr/bin/mysql_install_db",
                             "/usr/local/bin/mariadb-install-db"}),
               "--no-defaults",
               "--datadir=" + m_datadir,
               "--tmpdir=" + private_tmpdir(),
               "--auth-root-authentication-method=socket",
               "--auth-root-socket-user=" + m_admin,
               "--skip-test-db",
               "--innodb-log-file-size=8M",
               "--innodb-buffer-pool-size=32M"};
    // When running as root, both install and server are told to keep running as root instead of
    // switching to another system user.
    if (::geteuid() == 0) a.items.push_back("--user=root");
    const std::string log = m_folder + "/install.log";
    int st = wait_status(spawn(a, "", log, log));
    if (st != 0)
        throw std::runtime_error("mariadb-install-db failed (status " + std::to_string(st) +
                                 "):\n" + read_file(log));
}

bool mariadb_server::start_on(unsigned port)
{
    m_port = port;
    std::error_code ec;
    // The old log is removed so that the clash check below reads only this attempt's messages.
    fs::remove(m_logfile, ec);
    arg_list a;
    a.items = {find_program({"/usr/sbin/mariadbd", "/usr/sbin/mysqld", "/usr/local/sbin/mariadbd",
                             "/usr/libexec/mariadbd"}),
               "--no-defaults",
               "--datadir=" + m_datadir,
               "--socket=" + m_socket,
               "--tmpdir=" + private_tmpdir(),
               "--pid-file=" + m_pidfile,
               "--log-error=" + m_logfile,
               "--port=" + std::to_string(port),
               "--bind-address=127.0.0.1",
               "--skip-name-resolve",
               "--innodb-log-file-size=8M",
               "--innodb-buffer-pool-size=32M",
               // A test server's data need not survive a power cut: no
               // flush to disk at every commit of a row-by-row conversion.
               "--innodb-flush-log-at-trx-commit=2",
               "--max-allowed-packet=64M"};
    if (!m_options.ssl_cert.empty())
        a.items.insert(a.items.end(), {"--ssl-cert=" + m_options.ssl_cert, "--ssl-key=" + m_options.ssl_key,
                                       "--ssl-ca=" + m_options.ssl_ca});
    if (::geteuid() == 0) a.items.push_back("--user=root");
    const std::string out = m_folder + "/mysqld.out";
    m_pid = spawn(a, "", out, out);
    try {
        wait_until_ready();
        return true;
    } catch (const std::runtime_error&) {
        // Both the error log and the server's own output are searched, because a port or socket
        // clash can be reported in either.
        const std::string log = read_file(m_logfile) + read_file(out);
        const bool clash = log.find("already in use") != std::string::npos ||
                           log.find("Do you already have another") != std::string::npos;
        // The failed server is killed and reaped before returning, so the next attempt never meets
        // a leftover process on the same data folder.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait_status(m_pid);
            m_pid = -1;
        }
        if (clash) return false;
        throw;
    }
}

void mariadb_server::wait_until_ready()
{
    using clock = std::chrono::steady_clock;
    // The server is polled every 100 ms for up to 90 seconds; a server that exits meanwhile is
    // reaped through WNOHANG and fails the wait at once.
    const auto deadline = clock::now() + std::chrono::seconds(90);
    std::string last_error;
    while (clock::now() < deadline) {
        int st = 0;
        if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("mariadbd exited early:\n" + log_tail());
        }
        // The socket file must exist before a login is tried; the successful connection is closed
        // again as soon as the temporary is destroyed, and a failed login's message is kept in
        // last_error for the timeout message.
        if (::access(m_socket.c_str(), F_OK) == 0 && connect_socket(m_socket, m_admin, &last_error))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("mariadbd did not answer in time (" + last_error + "):\n" + log_tail());
}

void mariadb_server::create_test_user()
{
    std::string pw = m_password;  // hex only, no quoting needed
    admin_exec("CREATE USER '" + m_user + "'@'127.0.0.1' IDENTIFIED BY '" + pw + "';"
               "CREATE USER '" + m_user + "'@'localhost' IDENTIFIED BY '" + pw + "';"
               "GRANT ALL PRIVILEGES ON *.* TO '" + m_user + "'@'127.0.0.1' WITH GRANT OPTION;"
               "GRANT ALL PRIVILEGES ON *.* TO '" + m_user + "'@'localhost' WITH GRANT OPTION;");
    // The client reads the password from a private option file, never from
    // its command line.
    {
        std::ofstream cnf(m_client_cnf, std::ios::trunc);
        cnf << "[client]\nuser=" << m_user << "\npassword=" << m_password << "\n";
    }
    ::chmod(m_client_cnf.c_str(), 0600);
}

void mariadb_server::admin_exec(const std::string& sql) const
{
    std::string error;
    // Each call opens a new administrator connection over the socket and closes it on return;
    // several statements may be sent in one text.
    mysql_ptr m = connect_socket(m_socket, m_admin, &error);
    if (!m) throw std::runtime_error("mariadb test server: admin login failed: " + error);
    exec_all(m.get(), sql);
}

client_result mariadb_server::run_client_file(const std::string& path, const std::string& database,
                                              const std::vector<std::string>& extra_args) const
{
    // The counter is shared by every server in the process and is atomic, so parallel calls get
    // distinct output file names.
    static std::atomic<int> counter{0};
    const int n = counter++;
    const std::string out = m_folder + "/client" + std::to_string(n) + ".out";
    const std::string err = m_folder + "/client" + std::to_string(n) + ".err";
    arg_list a;
    a.items = {find_program({"/usr/bin/mariadb", "/usr/bin/mysql", "/usr/local/bin/mariadb"}),
               "--defaults-file=" + m_client_cnf,
               "--protocol=TCP",
               "--host=" + m_host,
               "--port=" + std::to_string(m_port)};
    // Extra arguments come after the connection options and before the database, which the client
    // takes as its last, positional argument.
    for (const auto& e : extra_args) a.items.push_back(e);
    if (!database.empty()) a.items.push_back(database);
    client_result r;
    // An empty path gives the client /dev/null as standard input; both output files are read after
    // the client exits and are then removed.
    r.status = wait_status(spawn(a, path, out, err));
    r.out = read_file(out);
    r.err = read_file(err);
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(err, ec);
    return r;
}

client_result mariadb_server::run_client_sql(const std::string& sql, const std::string& database) const
{
    static std::atomic<int> counter{0};
    // The file is closed at the end of the inner block, before the client is started, so the
    // client reads all of it.
    const std::string path = m_folder + "/input" + std::to_string(counter++) + ".sql";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << sql;
    }
    client_result r = run_client_file(path, database);
    std::error_code ec;
    fs::remove(path, ec);
    return r;
}

std::vector<db_row> mariadb_server::query(const std::string& sql, const std::string& database) const
{
    mysql_ptr m(::mysql_init(nullptr));
    ::mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A TCP login with the test user's password; an empty database name means no default database.
    // Without CLIENT_MULTI_STATEMENTS, only one statement can be sent.
    if (!::mysql_real_connect(m.get(), m_host.c_str(), m_user.c_str(), m_password.c_str(),
                              database.empty() ? nullptr : database.c_str(), m_port, nullptr, 0))
        throw std::runtime_error("mariadb test server: login failed: " +
                                 std::string(::mysql_error(m.get())));
    if (::mysql_real_query(m.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("mariadb test server: " + std::string(::mysql_error(m.get())) +
                                 " in: " + sql);
    std::vector<db_row> rows;
    std::unique_ptr<MYSQL_RES, result_freer> res(::mysql_store_result(m.get()));
    // A null result with a field count of 0 is a statement without rows, such as an INSERT, and
    // gives an empty vector; a nonzero field count means reading the result failed.
    if (!res) {
        if (::mysql_field_count(m.get()) != 0)
            throw std::runtime_error("mariadb test server: " + std::string(::mysql_error(m.get())));
        return rows;
    }
    const unsigned n = ::mysql_num_fields(res.get());
    while (MYSQL_ROW row = ::mysql_fetch_row(res.get())) {
        // The lengths keep cells byte-exact even when they contain zero bytes, and a null cell
        // pointer becomes an empty optional.
        const unsigned long* len = ::mysql_fetch_lengths(res.get());
        db_row r;
        for (unsigned i = 0; i < n; ++i) {
            if (row[i])
                r.emplace_back(std::string(row[i], len[i]));
            else
                r.emplace_back(std::nullopt);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

void mariadb_server::crash_and_restart()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int st = 0;
        ::waitpid(m_pid, &st, 0);
        m_pid = -1;
    }
    // The port stays the same: a client's options still name it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (start_on(m_port)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    throw std::runtime_error("mariadb test server did not start again:\n" + log_tail());
}

void mariadb_server::stop() noexcept
{
    // In a forked child the pid differs from the owner's, so the child never stops or deletes the
    // parent's server.
    if (::getpid() != m_owner) return;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int st = 0;
        bool gone = false;
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t r = ::waitpid(m_pid, &st, WNOHANG);
            // ECHILD means the process was already reaped elsewhere, so it counts as gone.
            if (r == m_pid || (r < 0 && errno == ECHILD)) {
                gone = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!gone) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &st, 0);
        }
        m_pid = -1;
    }
    if (m_mounted) {
        ::umount2(m_datadir.c_str(), MNT_DETACH);
        m_mounted = false;
    }
    if (!m_folder.empty()) {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
        // Clearing the folder, like resetting the pid and the mount flag, makes a second stop() do
        // nothing.
        m_folder.clear();
    }
}

namespace {
// The state letter of /proc/PID/stat ('T' stopped, 'S' sleeping ...).
char process_state(pid_t pid)
{
    // The state is read after the last ')' because the command name in parentheses may itself
    // contain spaces or parentheses; the field after ") " is the state letter, and '?' is returned
    // when the file cannot be read.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}
}  // namespace

void mariadb_server::pause() const
{
    ::kill(m_pid, SIGSTOP);
    // The signal is delivered a moment later; a statement sent meanwhile
    // would still be answered.
    for (int i = 0; i < 400 && process_state(m_pid) != 'T'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void mariadb_server::resume() const { ::kill(m_pid, SIGCONT); }

std::string mariadb_server::log_tail() const
{
    std::string log = read_file(m_logfile);
    // Keeps the last 4000 bytes; a 10000-byte log becomes "..." followed by bytes 6000 to 9999.
    if (log.size() > 4000) log = "..." + log.substr(log.size() - 4000);
    return log;
}

}  // namespace tabulon_test
