// Sending statements on the MySQL connection: every statement goes with its
// explicit length (never cut at a NUL byte), and result sets are owned by a
// move-only handle that frees them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct st_mysql;
struct st_mysql_res;

// Frees a result set (an unread one is drained first by the client library).
struct sql_result_closer {
    void operator()(st_mysql_res* result) const noexcept;
};
using sql_result = std::unique_ptr<st_mysql_res, sql_result_closer>;

// A further connection of the MySQL engine (sql_engine::connect_worker):
// closing it also takes it off the connections a cancel interrupts.
struct sql_worker_closer {
    void operator()(st_mysql* handle) const noexcept;
};
using sql_worker_handle = std::unique_ptr<st_mysql, sql_worker_closer>;

// Sends one statement, its whole length, on the connection. Refused:
// sql_exception with the server's number and text.
void sql_send(st_mysql* handle, const std::string& sql);

// Sends one statement and returns its result set for reading row by row
// (mysql_use_result); nullptr when the statement returns no rows. Refused:
// sql_exception.
sql_result sql_send_for_rows(st_mysql* handle, const std::string& sql);

// The warnings and notes the connection's last statement raised, each as
// "Warning 1265: Data truncated for column 'a' at row 1"; none (and
// nothing sent) when the server counted none. Must follow the statement
// at once: any other statement replaces them. Refused: sql_exception.
std::vector<std::string> sql_take_warnings(st_mysql* handle);

// Foreign-key checks off on the connection while it lives, so that a table
// other tables reference can be dropped and created again (as a dump load
// does); on again when it ends. Servers without foreign keys (below
// 3.23.44) are sent nothing.
class sql_fk_checks_off {
public:
    // Sends "SET FOREIGN_KEY_CHECKS = 0". Refused: sql_exception.
    explicit sql_fk_checks_off(st_mysql* handle);
    // Sends "SET FOREIGN_KEY_CHECKS = 1"; a failure (a lost connection) is
    // traced only: the connection's next statement reports it.
    ~sql_fk_checks_off();
    sql_fk_checks_off(const sql_fk_checks_off&) = delete;
    sql_fk_checks_off& operator=(const sql_fk_checks_off&) = delete;

private:
    st_mysql* m_handle = nullptr;  // null when nothing was switched off
};

// Version word of a server version text: "%d.%d.%d" with any suffix
// ("4.0.18-nt" -> 0x040012); nothing when it does not start with three
// numbers.
std::optional<std::uint32_t> sql_parse_version(const std::string& text);

// The MySQL client library in use and its version ("MariaDB Connector/C
// 3.3.8" style), for --version.
std::string sql_client_library_version();
