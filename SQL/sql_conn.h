// Sending statements on the MySQL connection: every statement goes with its
// explicit length (never cut at a NUL byte), and result sets are owned by a
// move-only handle that frees them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct st_mysql;
struct st_mysql_res;

// Frees a result set (an unread one is drained first by the client library).
struct sql_result_closer {
    void operator()(st_mysql_res* result) const noexcept;
};
using sql_result = std::unique_ptr<st_mysql_res, sql_result_closer>;

// Sends one statement, its whole length, on the connection. Refused:
// sql_exception with the server's number and text.
void sql_send(st_mysql* handle, const std::string& sql);

// Sends one statement and returns its result set for reading row by row
// (mysql_use_result); nullptr when the statement returns no rows. Refused:
// sql_exception.
sql_result sql_send_for_rows(st_mysql* handle, const std::string& sql);

// Version word of a server version text: "%d.%d.%d" with any suffix
// ("4.0.18-nt" -> 0x040012); nothing when it does not start with three
// numbers.
std::optional<std::uint32_t> sql_parse_version(const std::string& text);
