// RAII owners of the ODBC handles of the SQL Server source: environment,
// connection and statement. Move-only; each frees its handle exactly once.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>

// One ODBC handle of the given kind, freed with SQLFreeHandle on destruction.
template <SQLSMALLINT Kind>
class odb_handle {
public:
    odb_handle() noexcept = default;
    explicit odb_handle(SQLHANDLE h) noexcept : m_h(h) {}
    odb_handle(const odb_handle&) = delete;
    odb_handle& operator=(const odb_handle&) = delete;
    odb_handle(odb_handle&& other) noexcept : m_h(std::exchange(other.m_h, SQLHANDLE{})) {}
    odb_handle& operator=(odb_handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_h = std::exchange(other.m_h, SQLHANDLE{});
        }
        return *this;
    }
    ~odb_handle() { reset(); }

    SQLHANDLE get() const noexcept { return m_h; }
    explicit operator bool() const noexcept { return m_h != nullptr; }
    static constexpr SQLSMALLINT kind = Kind;

    // Frees the handle now (nothing when empty).
    void reset() noexcept
    {
        if (m_h != nullptr) SQLFreeHandle(Kind, std::exchange(m_h, SQLHANDLE{}));
    }

private:
    SQLHANDLE m_h = nullptr;
};

// An ODBC 3 environment. Construction throws odb_exception when the driver
// manager cannot allocate one.
class odb_env {
public:
    odb_env();
    SQLHENV get() const noexcept { return m_h.get(); }

private:
    odb_handle<SQL_HANDLE_ENV> m_h;
};

// A connection handle on its own environment; disconnected (when connected)
// before it is freed. The environment outlives the connection handle.
class odb_dbc {
public:
    odb_dbc();
    odb_dbc(odb_dbc&&) noexcept;
    odb_dbc& operator=(odb_dbc&&) = delete;
    ~odb_dbc();

    // SQLDriverConnect with the full connection string; throws odb_exception
    // with the driver's diagnostics on failure. The string is never traced here.
    void connect(const std::string& connection_string);
    bool connected() const noexcept { return m_connected; }
    SQLHDBC get() const noexcept { return m_h.get(); }

private:
    odb_env m_env;
    odb_handle<SQL_HANDLE_DBC> m_h;
    bool m_connected = false;
};

// A statement handle on a connection. Freeing it closes any open cursor.
// Every live statement is known to odb_cancel_all().
class odb_stmt {
public:
    explicit odb_stmt(SQLHDBC dbc);
    odb_stmt(odb_stmt&&) noexcept = default;
    odb_stmt& operator=(odb_stmt&& other) noexcept;
    ~odb_stmt();
    SQLHSTMT get() const noexcept { return m_h.get(); }

private:
    void release() noexcept;

    odb_handle<SQL_HANDLE_STMT> m_h;
};

// Bounded waits of the source's connections, in seconds (0: no limit): the
// login of every new connection, and every statement and fetch (a server
// that stops answering ends the call with an odb_exception at level 1).
// Process-wide; taken by connections and statements made afterwards.
struct odb_timeouts {
    unsigned login_s = 30;
    unsigned query_s = 600;
};
void odb_set_timeouts(const odb_timeouts& timeouts) noexcept;
odb_timeouts odb_get_timeouts() noexcept;

// Interrupts every statement of the process that is running or has rows
// pending (SQLCancel): a call blocked on the server returns with an error,
// which the reader reports as an odb_exception. Safe from any thread.
void odb_cancel_all() noexcept;

class odb_wait_scope;
// Watches the calls on the statement made while the result lives: once
// they have waited the query timeout, the connection's socket is shut down
// and the call fails as a timeout (odb_watch.h).
odb_wait_scope odb_watch(SQLHSTMT stmt);

// Throws odb_exception built from the diagnostics of the handle unless rc is
// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO. Traces "Error code: %08X" on failure.
void odb_check(SQLRETURN rc, SQLSMALLINT handle_kind, SQLHANDLE h);
