// Failures of the MySQL side and the MySQL message table: the plain-language
// texts that replace the server's own for the best-known error numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "TK/tk_errco.h"

struct st_mysql;

// Offset that keeps MySQL error numbers apart from the other code families.
inline constexpr int sql_error_code_base = 0x400000;

// A failed statement or connection: the client library's text and number of
// the last error of the connection it ran on; code 0x400000 + number (low 16
// bits); level 0. A connection that is gone (2006, 2013, 2055) is level 1
// (stopping): every further statement would fail the same way; its
// message says the connection was lost. Construct it right after the
// failing call.
class sql_exception : public tk_exception {
public:
    // The last error of `handle`, the connection the failing call used.
    explicit sql_exception(st_mysql* handle);

protected:
    // A failure told in the engine's own words: the text and the code of the
    // MySQL error number, at the level.
    sql_exception(std::string message, unsigned int mysql_errno, int level = 0);
};

// The MySQL server the connections are made to, as messages name it
// ("dbhost:3306", or "localhost (socket /run/mysqld/mysqld.sock)"): a lost
// connection and a wait that ran out name it. Set by each login; "" names
// none.
void sql_set_server_name(std::string name);
std::string sql_server_name();
// The name of the server a login on `handle` went to (`connected`) or
// tried: host and port over TCP, else the local socket the client library
// uses. The handle's last error stays as it was.
std::string sql_server_name_of(st_mysql* handle, bool connected, const std::string& host, unsigned int port);

// The server did not answer within the timeout of `handle`, the connection
// it waited on: the login (`login` true) or a statement. Level 1 (the run
// stops); the message names the wait and carries the client library's
// text; code 0x400000 + the client's error number.
class sql_timeout_exception : public sql_exception {
public:
    sql_timeout_exception(st_mysql* handle, bool login, unsigned seconds);
};

// Whether a call that failed after `elapsed_ms` with the connection's last
// error ran into its timeout of `timeout_s` seconds (0: none).
bool sql_is_timeout(unsigned int mysql_errno, long long elapsed_ms, unsigned timeout_s) noexcept;

// A statement refused before it was sent: longer than the server's
// max_allowed_packet. Level 0 (the row is lost, the connection stays);
// code 0x400000 + 1153.
class sql_packet_too_large_exception : public sql_exception {
public:
    sql_packet_too_large_exception(std::uint64_t statement_size, std::uint64_t max_packet);
};

// The server's "Lock wait timeout exceeded" (a lock held by another session).
inline constexpr unsigned int sql_err_lock_wait_timeout = 1205;

// Client error numbers of a connection that is gone.
inline constexpr unsigned int sql_err_server_gone = 2006;
inline constexpr unsigned int sql_err_server_lost = 2013;
inline constexpr unsigned int sql_err_server_lost_extended = 2055;
// Whether the client library says the connection itself is gone.
bool sql_is_client_connection_gone(unsigned int mysql_errno) noexcept;
// Whether the error number means the connection is lost for the run: gone,
// or, when the destination is a Galera cluster, a transaction the cluster
// aborted (1213: certification failed, or another node's write-set won) or
// a node that is no longer part of the cluster's primary component (1047:
// "WSREP has not yet prepared node for application use"). The run stops as
// on a lost connection, and can be resumed.
bool sql_is_connection_lost(unsigned int mysql_errno) noexcept;
// Whether the destination is a Galera cluster (process-wide; set at each
// login to the destination).
void sql_set_cluster_destination(bool galera) noexcept;
bool sql_cluster_destination() noexcept;
inline constexpr unsigned int sql_err_deadlock = 1213;
inline constexpr unsigned int sql_err_wsrep_not_ready = 1047;

// A value of a record that no literal can hold (a float that is infinity or
// NaN): the record is refused before anything is sent or written, and the
// run reports it with the record. Level 0, code 0.
class sql_value_exception : public tk_exception {
public:
    explicit sql_value_exception(std::string message);
};

// The server asks for a login protocol the client cannot speak. Level 1, code 0.
class sql_auth_not_supported_exception : public tk_exception {
public:
    sql_auth_not_supported_exception();
};

// One entry of a code-to-message table.
struct sql_message_entry {
    int code;
    const char* text;
};

// The 11 MySQL messages, in the order the error handler loads them.
extern const std::array<sql_message_entry, 11> sql_message_table;

// The table's text for a code, or nullptr.
const char* sql_message_for(int code) noexcept;

// The other fixed messages of the MySQL side.
inline constexpr const char* sql_msg_auth_not_supported =
    "The program does not support authentication protocol requested by server. "
    "See 'Troubleshooting' article of the product documentation.";
inline constexpr const char* sql_msg_not_conform =
    "The structure of data source does not conform to the destination table. "
    "For more information see Troubleshooting article of the product documentation.";
inline constexpr const char* sql_msg_fk_refused_fmt =
    "Can't create foreign key. Contact to %s for the solution.";
// Follows the quoted database name.
inline constexpr const char* sql_msg_system_schema =
    " is a system database of the MySQL server and cannot be the destination.\n"
    "Choose another database name.";
