// A small ODBC client for the test server tests: connects through unixODBC
// and the FreeTDS driver, runs SQL text or catalogue calls and returns every
// value as text (binary columns as raw bytes), NULL as an empty optional.
#pragma once

#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace tds_tests {

// A failed ODBC call with its first diagnostic record.
struct odbc_error : std::runtime_error {
    odbc_error(std::string state, long native, const std::string& message, std::string all)
        : std::runtime_error(message), sqlstate(std::move(state)), native_error(native), diagnostics(std::move(all))
    {
    }
    std::string sqlstate;
    long native_error;
    std::string diagnostics;  // every record: "STATE native message" lines
};

using cell = std::optional<std::string>;
using row = std::vector<cell>;

struct result {
    std::vector<std::string> columns;
    std::vector<SQLSMALLINT> types;  // SQL data types from SQLDescribeCol
    std::vector<row> rows;
};

class odbc_connection {
public:
    explicit odbc_connection(const std::string& connection_string);  // throws odbc_error
    ~odbc_connection();
    odbc_connection(const odbc_connection&) = delete;
    odbc_connection& operator=(const odbc_connection&) = delete;

    // Runs SQL text (SQLExecDirect) and reads the first result set.
    result query(const std::string& sql);
    // Runs SQL text and reads `limit` rows, then closes the cursor early.
    result query_partial(const std::string& sql, size_t limit);
    // Reads rows one at a time without keeping them; returns the row count.
    long long count_rows(const std::string& sql);
    // Catalogue functions.
    result columns(const std::string& schema, const std::string& table);
    result primary_keys(const std::string& schema, const std::string& table);
    result foreign_keys(const std::string& pk_schema, const std::string& pk_table);
    result statistics(const std::string& schema, const std::string& table);
    result tables(const std::string& schema, const std::string& type);
    result tables_catalogs();  // SQLTables(SQL_ALL_CATALOGS)

    SQLHDBC handle() const { return dbc_; }

private:
    SQLHSTMT new_statement();
    result read(SQLHSTMT stmt, size_t limit);

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// Throws odbc_error with the diagnostics of the handle when rc failed.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h);

}  // namespace tds_tests
