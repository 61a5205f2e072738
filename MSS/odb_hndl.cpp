// RAII owners of ODBC handles and the one checking point of return codes.
#include "MSS/odb_hndl.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <cstring>
#include <string>

#include "MSS/odb_exce.h"
#include "MSS/odb_watch.h"
#include "TK/tk_singl.h"

void odb_check(SQLRETURN rc, SQLSMALLINT handle_kind, SQLHANDLE h)
{
    if (SQL_SUCCEEDED(rc)) return;
    odb_exception e(handle_kind, h);
    tk_trace(2, "Error code: %08X", static_cast<unsigned>(e.hresult()));
    throw e;
}

odb_env::odb_env()
{
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
        throw odb_exception(odb_hr_fail, "Failed to allocate the ODBC environment");
    m_h = odb_handle<SQL_HANDLE_ENV>(h);
    odb_check(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_HANDLE_ENV, h);
}

odb_dbc::odb_dbc()
{
    SQLHANDLE h = SQL_NULL_HANDLE;
    odb_check(SQLAllocHandle(SQL_HANDLE_DBC, m_env.get(), &h), SQL_HANDLE_ENV, m_env.get());
    m_h = odb_handle<SQL_HANDLE_DBC>(h);
}

odb_dbc::odb_dbc(odb_dbc&& other) noexcept
    : m_env(std::move(other.m_env)), m_h(std::move(other.m_h)), m_connected(std::exchange(other.m_connected, false))
{
}

namespace {
// Live statement handles and the socket of each (-1: not known); a handle
// leaves the map (under the lock) before it is freed, so neither a cancel
// nor the watchdog reaches a freed handle. Connections' sockets likewise.
std::mutex g_stmt_lock;
std::map<SQLHANDLE, int> g_live_stmts;
std::map<SQLHANDLE, int> g_dbc_sockets;
}  // namespace

odb_dbc::~odb_dbc()
{
    if (m_h) {
        std::lock_guard<std::mutex> lock(g_stmt_lock);
        g_dbc_sockets.erase(m_h.get());
    }
    // A failed disconnect cannot be reported from here; the handle is freed anyway.
    if (m_connected && m_h) SQLDisconnect(m_h.get());
    m_h.reset();
}

namespace {
std::atomic<unsigned> g_login_timeout{odb_timeouts{}.login_s};
std::atomic<unsigned> g_query_timeout{odb_timeouts{}.query_s};
}  // namespace

void odb_set_timeouts(const odb_timeouts& timeouts) noexcept
{
    tk_trace(2, "odb_set_timeouts(%u,%u)", timeouts.login_s, timeouts.query_s);
    g_login_timeout = timeouts.login_s;
    g_query_timeout = timeouts.query_s;
}

odb_timeouts odb_get_timeouts() noexcept
{
    return {g_login_timeout.load(), g_query_timeout.load()};
}

void odb_dbc::connect(const std::string& connection_string)
{
    TK_ASSERT(!m_connected);
    // A driver that cannot take a wait keeps its own; that is no failure.
    const odb_timeouts waits = odb_get_timeouts();
    SQLSetConnectAttr(m_h.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(waits.login_s)), 0);
    SQLSetConnectAttr(m_h.get(), SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(waits.query_s)), 0);
    SQLSMALLINT out_len = 0;
    SQLRETURN rc = SQL_ERROR;
    int socket = -1;
    {
        const odb_socket_probe probe;
        rc = SQLDriverConnect(m_h.get(), nullptr,
                              reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                              static_cast<SQLSMALLINT>(connection_string.size()), nullptr, 0, &out_len,
                              SQL_DRIVER_NOPROMPT);
        if (SQL_SUCCEEDED(rc)) socket = probe.found();
    }
    odb_check(rc, SQL_HANDLE_DBC, m_h.get());
    m_connected = true;
    tk_trace(2, "odb_dbc::connect: socket %d", socket);
    if (socket >= 0 && waits.query_s > 0) {
        // Watched: the driver's own wait is the fallback (see odb_stmt).
        const unsigned driver_s = waits.query_s + std::max(5u, waits.query_s / 2);
        SQLSetConnectAttr(m_h.get(), SQL_ATTR_CONNECTION_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(driver_s)), 0);
    }
    std::lock_guard<std::mutex> lock(g_stmt_lock);
    g_dbc_sockets[m_h.get()] = socket;
}

odb_stmt::odb_stmt(SQLHDBC dbc)
{
    SQLHANDLE h = SQL_NULL_HANDLE;
    odb_check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc);
    m_h = odb_handle<SQL_HANDLE_STMT>(h);
    int socket = -1;
    {
        std::lock_guard<std::mutex> lock(g_stmt_lock);
        const auto dbc_socket = g_dbc_sockets.find(dbc);
        if (dbc_socket != g_dbc_sockets.end()) socket = dbc_socket->second;
        g_live_stmts[h] = socket;
    }
    // A watched connection is shut down by the watchdog once a call has
    // waited the timeout; the driver's own timeout, which would send a cancel
    // and wait as long again for its answer, is only the fallback then.
    const unsigned query_s = g_query_timeout.load();
    const unsigned driver_s = socket >= 0 && query_s > 0 ? query_s + std::max(5u, query_s / 2) : query_s;
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(driver_s)), 0);
}

odb_stmt::~odb_stmt()
{
    release();
}

odb_stmt& odb_stmt::operator=(odb_stmt&& other) noexcept
{
    if (this != &other) {
        release();
        m_h = std::move(other.m_h);
    }
    return *this;
}

void odb_stmt::release() noexcept
{
    if (!m_h) return;  // moved from
    {
        std::lock_guard<std::mutex> lock(g_stmt_lock);
        g_live_stmts.erase(m_h.get());
    }
    m_h.reset();
}

void odb_cancel_all() noexcept
{
    tk_trace(2, "odb_cancel_all");
    std::lock_guard<std::mutex> lock(g_stmt_lock);
    for (const auto& [h, socket] : g_live_stmts) SQLCancel(h);
}

odb_wait_scope odb_watch(SQLHSTMT stmt)
{
    int socket = -1;
    {
        std::lock_guard<std::mutex> lock(g_stmt_lock);
        const auto found = g_live_stmts.find(stmt);
        if (found != g_live_stmts.end()) socket = found->second;
    }
    return odb_wait_scope(socket, g_query_timeout.load());
}
