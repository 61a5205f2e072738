// A small ODBC client for the test server tests (see odbc_reader.h).
#include "odbc_reader.h"

namespace tds_tests {

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h)
{
    if (SQL_SUCCEEDED(rc)) return;
    std::string first_state, first_message, all;
    long first_native = 0;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0}, msg[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
        if (i == 1) {
            first_state = reinterpret_cast<char*>(state);
            first_native = native;
            first_message = reinterpret_cast<char*>(msg);
        }
        all += std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
               reinterpret_cast<char*>(msg) + "\n";
    }
    throw odbc_error(first_state, first_native, first_message.empty() ? "ODBC call failed" : first_message, all);
}

odbc_connection::odbc_connection(const std::string& cs)
{
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                                          SQL_NTS, out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
    try {
        check(rc, SQL_HANDLE_DBC, dbc_);
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        throw;
    }
}

odbc_connection::~odbc_connection()
{
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

SQLHSTMT odbc_connection::new_statement()
{
    SQLHSTMT s = SQL_NULL_HSTMT;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_HANDLE_DBC, dbc_);
    return s;
}

namespace {

struct stmt_guard {
    SQLHSTMT s;
    ~stmt_guard() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
};

bool is_binary(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

SQLCHAR* sqlchar(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

}  // namespace

result odbc_connection::read(SQLHSTMT s, size_t limit)
{
    result r;
    SQLSMALLINT ncols = 0;
    check(SQLNumResultCols(s, &ncols), SQL_HANDLE_STMT, s);
    if (ncols == 0) return r;  // SET, USE: no result set
    for (SQLSMALLINT c = 1; c <= ncols; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        check(SQLDescribeCol(s, c, name, sizeof name, &name_len, &type, &size, &digits, &nullable), SQL_HANDLE_STMT, s);
        r.columns.emplace_back(reinterpret_cast<char*>(name));
        r.types.push_back(type);
    }
    while (r.rows.size() < limit) {
        const SQLRETURN rc = SQLFetch(s);
        if (rc == SQL_NO_DATA) break;
        check(rc, SQL_HANDLE_STMT, s);
        row rw;
        for (SQLSMALLINT c = 1; c <= ncols; ++c) {
            const bool bin = is_binary(r.types[static_cast<size_t>(c - 1)]);
            std::string value;
            bool null = false;
            for (;;) {
                char buf[8192];
                SQLLEN ind = 0;
                const SQLRETURN g = SQLGetData(s, c, bin ? SQL_C_BINARY : SQL_C_CHAR, buf, sizeof buf, &ind);
                if (g == SQL_NO_DATA) break;
                check(g, SQL_HANDLE_STMT, s);
                if (ind == SQL_NULL_DATA) {
                    null = true;
                    break;
                }
                const size_t cap = bin ? sizeof buf : sizeof buf - 1;
                const size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > cap) ? cap : static_cast<size_t>(ind);
                value.append(buf, got);
                // Complete when the driver says so or the whole remaining value fitted (the
                // driver answers sql_variant values with SQL_SUCCESS_WITH_INFO every time).
                if (g == SQL_SUCCESS || got == 0 || (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) <= cap)) break;
            }
            rw.push_back(null ? cell{} : cell{value});
        }
        r.rows.push_back(std::move(rw));
    }
    return r;
}

result odbc_connection::query(const std::string& sql) { return query_partial(sql, static_cast<size_t>(-1)); }

result odbc_connection::query_partial(const std::string& sql, size_t limit)
{
    stmt_guard g{new_statement()};
    const SQLRETURN rc = SQLExecDirect(g.s, sqlchar(sql), SQL_NTS);
    if (rc == SQL_NO_DATA) return {};  // a statement without result and row count (SET)
    check(rc, SQL_HANDLE_STMT, g.s);
    result r = read(g.s, limit);
    SQLCloseCursor(g.s);
    return r;
}

long long odbc_connection::count_rows(const std::string& sql)
{
    stmt_guard g{new_statement()};
    check(SQLExecDirect(g.s, sqlchar(sql), SQL_NTS), SQL_HANDLE_STMT, g.s);
    SQLSMALLINT ncols = 0;
    SQLNumResultCols(g.s, &ncols);
    long long n = 0;
    char buf[4096];
    SQLLEN ind;
    for (;;) {
        const SQLRETURN rc = SQLFetch(g.s);
        if (rc == SQL_NO_DATA) break;
        check(rc, SQL_HANDLE_STMT, g.s);
        for (SQLSMALLINT c = 1; c <= ncols; ++c) SQLGetData(g.s, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        ++n;
    }
    return n;
}

result odbc_connection::columns(const std::string& schema, const std::string& table)
{
    stmt_guard g{new_statement()};
    check(SQLColumns(g.s, nullptr, 0, sqlchar(schema), SQL_NTS, sqlchar(table), SQL_NTS, nullptr, 0), SQL_HANDLE_STMT, g.s);
    return read(g.s, static_cast<size_t>(-1));
}

result odbc_connection::primary_keys(const std::string& schema, const std::string& table)
{
    stmt_guard g{new_statement()};
    check(SQLPrimaryKeys(g.s, nullptr, 0, sqlchar(schema), SQL_NTS, sqlchar(table), SQL_NTS), SQL_HANDLE_STMT, g.s);
    return read(g.s, static_cast<size_t>(-1));
}

result odbc_connection::foreign_keys(const std::string& pk_schema, const std::string& pk_table)
{
    stmt_guard g{new_statement()};
    check(SQLForeignKeys(g.s, nullptr, 0, sqlchar(pk_schema), SQL_NTS, sqlchar(pk_table), SQL_NTS, nullptr, 0, nullptr, 0,
                         nullptr, 0),
          SQL_HANDLE_STMT, g.s);
    return read(g.s, static_cast<size_t>(-1));
}

result odbc_connection::statistics(const std::string& schema, const std::string& table)
{
    stmt_guard g{new_statement()};
    check(SQLStatistics(g.s, nullptr, 0, sqlchar(schema), SQL_NTS, sqlchar(table), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
          SQL_HANDLE_STMT, g.s);
    return read(g.s, static_cast<size_t>(-1));
}

result odbc_connection::tables(const std::string& schema, const std::string& type)
{
    stmt_guard g{new_statement()};
    check(SQLTables(g.s, nullptr, 0, sqlchar(schema), SQL_NTS, nullptr, 0, sqlchar(type), SQL_NTS), SQL_HANDLE_STMT, g.s);
    return read(g.s, static_cast<size_t>(-1));
}

result odbc_connection::tables_catalogs()
{
    stmt_guard g{new_statement()};
    check(SQLTables(g.s, sqlchar(SQL_ALL_CATALOGS), SQL_NTS, sqlchar(""), SQL_NTS, sqlchar(""), SQL_NTS, nullptr, 0),
          SQL_HANDLE_STMT, g.s);
    return read(g.s, static_cast<size_t>(-1));
}

}  // namespace tds_tests
