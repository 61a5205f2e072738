// bench_tds_odbc: reads every row of a query through unixODBC and the FreeTDS
// driver, each value fetched as text (as the SQL Server source layer does),
// and prints rows per second.
//   bench_tds_odbc "<connection string>" "<SELECT ...>"
#include <chrono>
#include <cstdio>
#include <sql.h>
#include <sqlext.h>
#include <string>

namespace {

int fail(SQLSMALLINT type, SQLHANDLE h, const char* what)
{
    SQLCHAR state[6] = {0}, msg[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    std::fprintf(stderr, "bench_tds_odbc: %s failed: %s %s\n", what, state, msg);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_tds_odbc CONNECTION_STRING QUERY\n");
        return 2;
    }
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
        return fail(SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    const auto start = std::chrono::steady_clock::now();
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS)))
        return fail(SQL_HANDLE_STMT, st, "query");
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    long long rows = 0, bytes = 0;
    char buf[65536];
    SQLLEN ind;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
        for (SQLSMALLINT c = 1; c <= cols; ++c)
            if (SQL_SUCCEEDED(SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind)) && ind > 0) bytes += ind;
        ++rows;
    }
    if (rc != SQL_NO_DATA) return fail(SQL_HANDLE_STMT, st, "fetch");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("odbc reader: %lld rows, %lld text bytes in %.2f s: %.0f rows/s\n", rows, bytes, s, rows / s);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
