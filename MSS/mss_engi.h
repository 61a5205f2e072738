// mss_engine: the single entry point to a SQL Server. Logs in (SQL Server or
// Windows authentication), remembers the login, derives the version code,
// lists the databases and opens one as the conversion's source.
//
// Every operation logs in afresh from the stored settings; nothing stays
// connected between operations except the sessions of the databases it opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MSS/mss_conn.h"
#include "MSS/mss_db.h"
#include "MSS/odb_sess.h"
#include "TK/tk_singl.h"

class mss_engine : public tk_singleton<mss_engine> {
public:
    mss_engine();
    ~mss_engine() override;

    // Windows authentication (the driver's integrated login) to the host.
    // Throws odb_exception when the login fails; the settings then stay as
    // they were.
    void connect(const std::string& host);
    // SQL Server authentication. Same failure rules; the password is never
    // traced nor put into any message.
    void connect(const std::string& host, const std::string& user, const std::string& password);

    // Bounded waits of the connections made from now on, in seconds (0: no
    // limit): the login, and every statement and fetch (odb_set_timeouts).
    // Defaults 30 and 600.
    void set_timeouts(unsigned login_s, unsigned read_s);
    // Encryption and CA file of the connections made from now on (default:
    // the driver's own configuration).
    void set_tls(const mss_tls& tls);
    const mss_tls& tls() const noexcept { return m_tls; }

    // Opens the database (mode bits of udb_database; the conversion passes 1)
    // as a new mss_database owned by the caller. Requires a login.
    std::unique_ptr<mss_database> open_db(const std::string& name, std::int32_t mode);
    // The server's database names in the order the server reports them.
    std::vector<std::string> get_contents();
    // Whether the database can be opened with the stored login. A server
    // that does not answer in time raises its odb_exception instead.
    bool is_db_exist(const std::string& name);

    // Logs in with the settings to the database (empty: the login's default)
    // and returns the session. Throws odb_exception.
    odb_session_ptr test_connection(const mss_login& login, const std::string& database);
    // Runs "SELECT @@VERSION" and stores the version code.
    std::int32_t get_version(const odb_session_ptr& session);
    // 3 for "Microsoft SQL Server  2000 ...", 2 for "... 7.00 ...", 1 otherwise.
    static std::int32_t version_code(const std::string& version_text);

    // The connection string for a database with the stored login.
    std::string connection_string(const std::string& database) const;
    // "[" + name + "]".
    static std::string bracket_name(const std::string& name) { return "[" + name + "]"; }

    std::int32_t version() const noexcept { return m_version; }
    bool connected() const noexcept { return m_connected; }
    bool integrated() const noexcept { return m_login.integrated; }
    const std::string& host() const noexcept { return m_login.host; }
    const std::string& user() const noexcept { return m_login.user; }

private:
    void login(const mss_login& login);

    mss_login m_login;
    mss_tls m_tls;
    std::int32_t m_version = 0;
    bool m_connected = false;
};

// Entry points the conversion driver calls.

// Logs the engine in: Windows authentication when `integrated`, else with
// user and password. Throws odb_exception on failure; returns true.
bool mss_connect_server(bool integrated, const std::string& host, const std::string& user,
                        const std::string& password);
// The table names of the source database in the engine's order.
std::vector<std::string> mss_get_all_tables(const std::string& database);
