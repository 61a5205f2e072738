// Failures of the MySQL side and the MySQL message table.
#include "SQL/sql_exce.h"

#include <mysql.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "TK/tk_singl.h"

namespace {

// These three texts are shared by several table entries, so each pair of codes shows exactly the
// same wording.
constexpr const char* msg_cant_connect =
    "Can't connect to the MySQL server. Check to verify that MySQL server\n"
    "is launched and the correct host/port values were given.";
constexpr const char* msg_overwrite =
    "Failed to overwrite MySQL database. It is being used by\n"
    "another application. Specify a different destination name.";
constexpr const char* msg_auth =
    "The program does not support authentication protocol requested by server.\n"
    "See 'Troubleshooting' article of the product documentation.";

}  // namespace

// The array size must match the number of entries. Several codes reuse one text pointer, so
// editing a shared text changes every code that uses it.
const std::array<sql_message_entry, 11> sql_message_table = {{
    {0x400414,
     "Access denied. Ask your system administrator to grant you\n"
     "the necessary privileges to write into the database."},
    {0x400415,
     "Access denied. Verify the user name and password are correct, and you have\n"
     "the necessary privileges to connect to the target MySQL server."},
    {0x400426,
     "Duplicate field values being used for an unique index were found.\n"
     "See 'Troubleshooting' article of the product documentation\n"
     "for solution."},
    {0x40042F,
     "Primary key in the original database is too long.\n"
     "Restart the program with \"Skip converting indexes\"\n"
     "checkbox selected in order to resolve the conflict.\n"},
    {0x4003F3, msg_overwrite},
    {0x40046A,
     "You are not allowed to connect to the destination MySQL server.\n"
     "Ask your system administrator to grant you necessary privileges\n"
     "to create new databases on target MySQL server."},
    {0x40041B, msg_overwrite},
    {0x4007D3, msg_cant_connect},
    {0x4007D5, msg_cant_connect},
    {0x4004E1, msg_auth},
    {0x4004E2, msg_auth},
}};

// The table is scanned in order and the first matching code wins. A code that is not listed gives
// nullptr, and the caller must supply its own text.
const char* sql_message_for(int code) noexcept
{
    for (const auto& e : sql_message_table)
        if (e.code == code) return e.text;
    return nullptr;
}

namespace {
// The flag is atomic because it is set when a destination is chosen and then read in
// sql_is_connection_lost by any thread that builds an exception.
std::atomic<bool> g_cluster_destination{false};
}  // namespace

void sql_set_cluster_destination(bool galera) noexcept { g_cluster_destination = galera; }
bool sql_cluster_destination() noexcept { return g_cluster_destination; }

// These are the three client-library errors for a server that went away. sql_is_timeout also
// counts them as lost.
bool sql_is_client_connection_gone(unsigned int mysql_errno) noexcept
{
    return mysql_errno == sql_err_server_gone || mysql_errno == sql_err_server_lost ||
           mysql_errno == sql_err_server_lost_extended;
}

// Deadlock and "not ready" errors count as a lost connection only while the destination is marked
// as a cluster. Elsewhere they stay ordinary statement errors at level 0.
bool sql_is_connection_lost(unsigned int mysql_errno) noexcept
{
    if (sql_is_client_connection_gone(mysql_errno)) return true;
    return g_cluster_destination &&
           (mysql_errno == sql_err_deadlock || mysql_errno == sql_err_wsrep_not_ready);
}

namespace {
// Every read and write of g_server_name takes this mutex. sql_server_name returns a copy, so
// callers never hold the lock.
std::mutex g_server_mutex;
std::string g_server_name;

// "the MySQL server" followed by its name when one is known.
std::string named_server()
{
    // With no name known, the result is the bare "MySQL server"; callers put "the " before it
    // themselves.
    const std::string name = sql_server_name();
    return name.empty() ? std::string("MySQL server") : "MySQL server " + name;
}
}  // namespace

void sql_set_server_name(std::string name)
{
    tk_trace(2, "sql_set_server_name(%s)", name.c_str());
    std::lock_guard lock(g_server_mutex);
    g_server_name = std::move(name);
}

std::string sql_server_name()
{
    std::lock_guard lock(g_server_mutex);
    return g_server_name;
}

// A remote host is named host:port, and port 0 falls back to 3306: "db1" with port 0 gives
// "db1:3306". An empty host or "localhost" is described by its socket instead.
std::string sql_server_name_of(st_mysql* handle, bool connected, const std::string& host, unsigned int port)
{
    if (!host.empty() && host != "localhost") return host + ":" + std::to_string(port ? port : 3306u);
    // The socket the connection used, else the one the library was told
    // (an option file), else its own default.
    // Read from the handle's own fields: the library's questions
    // (mariadb_get_infov, mysql_get_optionv) replace the last error of a
    // handle whose login failed.
    const char* socket = nullptr;
    if (handle) {
        // The socket actually used is trusted only after a successful login. Before that, only the
        // configured option is read.
        if (connected) socket = handle->unix_socket;
        if (!socket || !*socket) socket = handle->options.unix_socket;
    }
    // The environment variable is the next fallback. The compiled-in default is last, so the text
    // always names some socket.
    if (!socket || !*socket) socket = std::getenv("MYSQL_UNIX_PORT");
    if (!socket || !*socket) socket = MARIADB_UNIX_ADDR;
    return "localhost (socket " + std::string(socket) + ")";
}

// The level is fixed in the initialiser from the same errno: 1 for a lost connection, which stops
// the conversion, and 0 otherwise. The message and code below are read from the same handle.
sql_exception::sql_exception(st_mysql* handle)
    : tk_exception(sql_is_connection_lost(::mysql_errno(handle)) ? 1 : 0)
{
    const char* text = ::mysql_error(handle);
    if (level() != 0)
        set_message("The connection to the " + named_server() + " was lost (" + (text ? text : "") +
                    "). The conversion stopped.");
    else
        set_message(text ? text : "");
    tk_trace(2, "sql_exception::sql_exception( msg=%s)", message().c_str());
    // Only the low 16 bits of errno are added to the base, so error 1062 becomes
    // sql_error_code_base + 1062.
    set_code(sql_error_code_base + static_cast<int>(::mysql_errno(handle) & 0xFFFF));
    tk_trace(2, "Got MySQL error code=%d", code());
}

// This builds an exception from a prepared message instead of a handle, so the same code mapping
// applies without a failed call.
sql_exception::sql_exception(std::string message, unsigned int mysql_errno, int level) : tk_exception(level)
{
    set_message(std::move(message));
    set_code(sql_error_code_base + static_cast<int>(mysql_errno & 0xFFFF));
    tk_trace(2, "sql_exception::sql_exception( msg=%s)", this->message().c_str());
}

// Both sizes go into the message, and the code is built from error 1153 as if the server had
// refused the statement.
sql_packet_too_large_exception::sql_packet_too_large_exception(std::uint64_t statement_size,
                                                               std::uint64_t max_packet)
    : sql_exception("The row is " + std::to_string(statement_size) +
                        " bytes as an INSERT statement, more than the server's max_allowed_packet of " +
                        std::to_string(max_packet) + " bytes; it was not sent.",
                    1153)
{
}

namespace {
// Only 1 takes the singular: 1 gives "1 second", and 0 or 2 give "seconds".
std::string seconds_text(unsigned seconds)
{
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}
}  // namespace

// Always level 1, since a silent server ends the run. The login flag adds "the login " so the
// reader can tell a login wait from a statement wait.
sql_timeout_exception::sql_timeout_exception(st_mysql* handle, bool login, unsigned seconds)
    : sql_exception("The " + named_server() + " did not answer " + (login ? "the login " : "") + "within " +
                        seconds_text(seconds) + " (" + ::mysql_error(handle) + "). The conversion stopped.",
                    ::mysql_errno(handle), 1)
{
}

bool sql_is_timeout(unsigned int mysql_errno, long long elapsed_ms, unsigned timeout_s) noexcept
{
    // The client library reports a wait that ran out as a lost connection
    // (2013), at the login also as a refused one (2002, 2003).
    const bool lost = sql_is_client_connection_gone(mysql_errno) || mysql_errno == 2002 || mysql_errno == 2003;
    // A 250 ms margin accepts a wait that ended just short of its limit. With 600 s, 599,800 ms
    // elapsed gives 600,050, which is at least 600,000, so true; 599,700 ms gives 599,950, so
    // false. A limit of 0 is never a timeout.
    return timeout_s != 0 && lost && elapsed_ms + 250 >= static_cast<long long>(timeout_s) * 1000;
}

// Value errors are always level 0, and their text is traced at level 2 as they are built.
sql_value_exception::sql_value_exception(std::string message) : tk_exception(std::move(message), 0)
{
    tk_trace(2, "sql_value_exception: %s", this->message().c_str());
}

sql_auth_not_supported_exception::sql_auth_not_supported_exception()
    : tk_exception(sql_msg_auth_not_supported, 0, 1)
{
}
