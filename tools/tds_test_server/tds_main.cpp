// tds_test_server: a loopback SQL Server stand-in for tests and demos.
// Loads databases from T-SQL scripts, listens on 127.0.0.1 (port 0 = any free
// port, printed as the first line of standard output), serves each client on
// its own thread, and shuts down cleanly on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tds_catalog.h"
#include "tds_script.h"
#include "tds_session.h"

namespace {

// Printed alone by --help and appended to the message for a missing value or an unknown option, so
// it must stay in step with the option chain in main.
constexpr const char* usage =
    "usage: tds_test_server --user NAME [--password TEXT | --password-env VAR] [options]\n"
    "  --port N                  TCP port on 127.0.0.1 (0 = any free port; printed first)\n"
    "  --script [NAME=]FILE      load a T-SQL script into database NAME (repeatable)\n"
    "  --user NAME               the login accepted\n"
    "  --password TEXT           its password (or set TDS_TEST_PASSWORD, or --password-env VAR)\n"
    "  --version-text TEXT       what SELECT @@VERSION returns (default: a SQL Server 2000 text)\n"
    "  --server-name NAME        server name in messages (default: host name)\n"
    "  --textsize N              TEXTSIZE before a client sets one (default 4096)\n"
    "  --fail-after-rows N       drop the connection after N rows of a table result\n"
    "  --delay-ms N              wait N ms before each answer\n"
    "  --synthetic [DB.]NAME:ROWS  a generated table of ROWS rows over common types\n"
    "  --synthetic-lob [DB.]NAME:ROWS:KIND:SIZE  a generated table (id int, v KIND(max)) whose values\n"
    "                            have SIZE characters or bytes; KIND varchar, nvarchar or varbinary\n"
    "  --var NAME=VALUE          set the sqlcmd variable $(NAME) (repeatable; wins over :setvar):\n"
    "                            published scripts name Windows folders, e.g. --var DataPath=/data/\n"
    "  --stop-on-error           end the load at the first error, exit status 2 (sqlcmd -b)\n"
    "  --codepage N              code page of scripts that are not UTF-8 (default 1252; 28591, 65001)\n";

// What SELECT @@VERSION returns unless --version-text replaces it; version_numbers takes the first
// dotted triple of whichever text is in use for the LOGINACK and PRELOGIN version.
constexpr const char* default_version =
    "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38 \n\tCopyright (c) 1988-2003 "
    "Microsoft Corporation\n\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)\n";

// Self-pipe: on_signal writes one byte to the write end, and the accept loop polls the read end
// and leaves when it turns readable; both ends are -1 until pipe2 opens them.
int wake_pipe[2] = {-1, -1};

// Does nothing but a single write, which can be called from a signal handler; its result is
// discarded because a pipe that is already full is still readable, so the loop wakes either way.
void on_signal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], &c, 1);
}

// The exit path for every bad option, unreadable or refused script and socket failure, always with
// status 2, which matches what --stop-on-error documents for a failed load.
[[noreturn]] void die(const std::string& message)
{
    std::cerr << "tds_test_server: " << message << "\n";
    std::exit(2);
}

// Accepts only a whole base-10 number: "" (checked before *end is read), "12x" and "-3" all end
// the process; "080" gives 80. Every numeric option goes through here, so none can be negative.
long long number_arg(const std::string& opt, const std::string& v)
{
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end || n < 0) die(opt + " needs a non-negative number, not '" + v + "'");
    return n;
}

// "8.00.2039" in the version text gives the LOGINACK and PRELOGIN version.
void version_numbers(const std::string& text, uint8_t out[4])
{
    for (size_t i = 0; i < text.size(); ++i) {
        int major, minor, build, used = 0;
        if (std::isdigit(static_cast<unsigned char>(text[i])) &&
            std::sscanf(text.c_str() + i, "%d.%d.%d%n", &major, &minor, &build, &used) == 3) {
            out[0] = static_cast<uint8_t>(major);
            out[1] = static_cast<uint8_t>(minor);
            out[2] = static_cast<uint8_t>(build >> 8);
            out[3] = static_cast<uint8_t>(build & 0xFF);
            return;
        }
    }
}

// One per accepted connection. conn and finished are shared with the session thread, so main can
// still shut down the connection at exit and the thread can mark itself done for the reaper, which
// joins it.
struct client {
    std::shared_ptr<tds::tds_conn> conn;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

} // namespace

// The steps run in a fixed order: options, login, databases, then the listening socket. Only then
// is the port printed and clients accepted, so a client can never reach a half-loaded catalogue.
int main(int argc, char** argv)
{
    tds::server_config cfg;
    cfg.version_text = default_version;
    long long port = 0;
    // An argument without '=' stores an empty database name; "a=b=c" is split at its first '=',
    // giving database "a" and file "b=c".
    std::vector<std::pair<std::string, std::string>> scripts;  // name, file
    std::vector<std::string> synthetic;
    std::vector<std::string> synthetic_lob;
    std::optional<std::string> password;
    tds::load_options load;
    std::string password_env = "TDS_TEST_PASSWORD";
    // The fallback name is kept if gethostname fails; passing sizeof - 1 keeps the last byte zero,
    // so a truncated host name still ends in a terminator.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    cfg.server_name = host;
    // Only --help/-h and --stop-on-error take no value; every other option takes the next argument
    // as its value even when that argument starts with "--".
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            return 0;
        }
        if (a == "--stop-on-error") {
            load.stop_on_error = true;
            continue;
        }
        if (i + 1 >= argc) die("option " + a + " needs a value\n" + usage);
        const std::string v = argv[++i];
        if (a == "--port") port = number_arg(a, v);
        else if (a == "--script") {
            const size_t eq = v.find('=');
            if (eq == std::string::npos) scripts.emplace_back("", v);
            else scripts.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--user") cfg.user = v;
        else if (a == "--password") password = v;
        else if (a == "--password-env") password_env = v;
        else if (a == "--version-text") cfg.version_text = v;
        else if (a == "--server-name") cfg.server_name = v;
        else if (a == "--textsize") cfg.default_textsize = static_cast<uint32_t>(number_arg(a, v));
        else if (a == "--fail-after-rows") cfg.fail_after_rows = number_arg(a, v);
        else if (a == "--delay-ms") cfg.delay_ms = static_cast<int>(number_arg(a, v));
        else if (a == "--synthetic") synthetic.push_back(v);
        else if (a == "--synthetic-lob") synthetic_lob.push_back(v);
        else if (a == "--codepage") load.codepage = static_cast<int>(number_arg(a, v));
        else if (a == "--var") {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) die("--var needs NAME=VALUE, not '" + v + "'");
            load.variables.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        else die("unknown option " + a + "\n" + usage);
    }
    // An explicit --password wins; otherwise the variable named by --password-env is read. This
    // happens after the whole loop, so the option order does not matter. An empty password is
    // accepted, but an empty user is not.
    if (!password)
        if (const char* e = std::getenv(password_env.c_str())) password = e;
    if (cfg.user.empty() || !password)
        die("a login is required: --user and --password (or the environment variable " + password_env + ")");
    cfg.password = *password;
    // Negative ports were already refused by number_arg, so this bound makes the later cast to
    // uint16_t exact.
    if (port > 65535) die("--port must be below 65536");
    // Run after parsing so that a --version-text value is what gets read.
    version_numbers(cfg.version_text, cfg.prog_version);

    // Databases: the system ones, then the scripts, then generated tables.
    tds::catalog cat;
    // The four system databases are created first so that a script's database comes after them;
    // table_place relies on that when it takes databases[4] as the default home for generated
    // tables.
    for (const char* n : {"master", "model", "msdb", "tempdb"}) cat.get_or_create(n);
    for (const auto& [name, file] : scripts) {
        // Read in binary mode so the loader gets the file's bytes unchanged; decoding them by code
        // page is left to the loader.
        std::ifstream in(file, std::ios::binary);
        if (!in) die("cannot read script " + file);
        std::stringstream buf;
        buf << in.rdbuf();
        try {
            // Each script is loaded into a fresh script_loader over the shared catalogue, in
            // command-line order; a script_error ends the process.
            tds::script_loader(cat, file, name, load).load(buf.str());
        } catch (const tds::script_error& e) {
            die(std::string("script refused: ") + e.what());
        }
    }
    // [DB.]NAME: the table's database (default: the first script's
    // database, else master) and its name, not taken yet.
    const auto table_place = [&cat](const std::string& option, std::string name) {
        std::string dbname;
        if (const size_t dot = name.find('.'); dot != std::string::npos) {
            dbname = name.substr(0, dot);
            name = name.substr(dot + 1);
        }
        tds::database_def* db = !dbname.empty()            ? &cat.get_or_create(dbname)
                                : cat.databases.size() > 4 ? cat.databases[4].get()
                                                           : cat.find("master");
        if (db->find_table(name)) die(option + ": table " + name + " exists already");
        return std::pair<tds::database_def*, std::string>(db, name);
    };
    for (const auto& item : synthetic) {
        // rfind takes the last colon as the row count, so a name may hold colons: "db.t:100" gives
        // 100 rows of db.t.
        const size_t colon = item.rfind(':');
        if (colon == std::string::npos) die("--synthetic needs [DB.]NAME:ROWS");
        const long long rows = number_arg("--synthetic", item.substr(colon + 1));
        const auto [db, name] = table_place("--synthetic", item.substr(0, colon));
        tds::add_synthetic_table(*db, name, rows);
    }
    for (const auto& item : synthetic_lob) {
        // NAME:ROWS:KIND:SIZE, the name possibly holding colons of its own.
        const size_t c3 = item.rfind(':');
        // Each position is searched for left of the one found before; the == 0 guards stop c3 - 1
        // from wrapping to npos, which would find the same colon again. "t:10:varchar:50" gives c1
        // = 1, c2 = 4, c3 = 12, which yields rows "10", kind "varchar" and size "50".
        const size_t c2 = c3 == std::string::npos || c3 == 0 ? std::string::npos : item.rfind(':', c3 - 1);
        const size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : item.rfind(':', c2 - 1);
        if (c1 == std::string::npos) die("--synthetic-lob needs [DB.]NAME:ROWS:KIND:SIZE");
        const long long rows = number_arg("--synthetic-lob", item.substr(c1 + 1, c2 - c1 - 1));
        const std::string kind = item.substr(c2 + 1, c3 - c2 - 1);
        const long long size = number_arg("--synthetic-lob", item.substr(c3 + 1));
        const auto [db, name] = table_place("--synthetic-lob", item.substr(0, c1));
        if (!tds::add_synthetic_lob_table(*db, name, rows, kind, size))
            die("--synthetic-lob: KIND is varchar, nvarchar or varbinary, not '" + kind + "'");
    }
    // Called once, after every script and generated table is in place.
    cat.order_rows();

    // Listen on loopback.
    tds::socket_fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) die("socket: " + std::string(std::strerror(errno)));
    const int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Binds to loopback only, so the server cannot be reached from another host.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        die("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    if (::listen(listener.get(), 64) < 0) die("listen: " + std::string(std::strerror(errno)));
    // Reads the bound address back, which is how a --port of 0 learns the port the system picked.
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);

    // The pipe exists before the handlers are installed, so any signal that arrives finds an open
    // write end. SIGPIPE is ignored so that a write to a client that has gone away returns an
    // error instead of ending the process.
    if (::pipe2(wake_pipe, O_CLOEXEC) < 0) die("pipe: " + std::string(std::strerror(errno)));
    // sa_flags stays zero, so there is no SA_RESTART and a signal interrupts poll with EINTR
    // instead of being hidden by a restart.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The port is the only line on standard output, and endl flushes it at once so a parent
    // process can read it before connecting; the database summary goes to standard error.
    std::cout << ntohs(addr.sin_port) << std::endl;
    for (const auto& d : cat.databases)
        if (!d->tables.empty())
            std::cerr << "tds_test_server: database " << d->name << ": " << d->tables.size() << " tables\n";

    std::list<client> clients;
    // Session ids start at 51 and wrap back to 51 after 32000, so a long-lived session can share
    // an id with one accepted after the wrap.
    uint16_t next_spid = 51;
    for (;;) {
        pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        // The one-second timeout lets finished sessions be reaped even when no connection arrives.
        const int r = ::poll(p, 2, 1000);
        for (auto it = clients.begin(); it != clients.end();) {  // reap finished sessions
            // Reaping runs before r is checked, so it also happens on timeouts and interrupted
            // polls.
            if (*it->finished) {
                it->thread.join();
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        // EINTR is what a signal during poll gives; the next pass then finds the wake pipe
        // readable.
        if (r < 0 && errno != EINTR) die("poll: " + std::string(std::strerror(errno)));
        if (r <= 0) continue;
        // The wake pipe is checked before the listener, so a connection pending at shutdown is
        // never served.
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        tds::socket_fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.get() < 0) continue;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        client c;
        c.conn = std::make_shared<tds::tds_conn>(std::move(fd));
        c.finished = std::make_shared<std::atomic<bool>>(false);
        const uint16_t spid = next_spid++;
        if (next_spid > 32000) next_spid = 51;
        // The shared pointers are copied into the thread. cat and cfg are captured by reference,
        // which is sound because main joins every thread before they go out of scope.
        c.thread = std::thread([conn = c.conn, done = c.finished, &cat, &cfg, spid]() {
            tds::session(*conn, cat, cfg, spid).run();
            // The connection is shut down before finished is set, so by the time the reaper sees
            // the flag the thread is about to end and the join does not wait on it.
            conn->shutdown();
            *done = true;
        });
        clients.push_back(std::move(c));
    }
    // Shutdown: stop listening, wake every session, wait for them.
    listener = tds::socket_fd();
    // Every connection is shut down before any thread is joined, so the sessions wind down
    // together instead of one after another.
    for (auto& c : clients) c.conn->shutdown();
    for (auto& c : clients) c.thread.join();
    std::cerr << "tds_test_server: stopped\n";
    return 0;
}
