// The MySQL engine's live side: connecting to a server, learning its
// version, and managing whole databases; the statement senders every
// server-side class uses.
#include "SQL/sql_conn.h"

#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "SQL/sql_bulk.h"
#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "TK/tk_singl.h"

namespace {

// MySQL's "Unknown database" error number.
constexpr unsigned int sql_err_bad_db = 1049;
// Client errors: no connection (socket or, with this client library, TCP),
// and no server on a TCP host as the message table knows it.
constexpr unsigned int sql_err_connection = 2002;
constexpr int sql_code_conn_host = sql_error_code_base + 2003;

// A refused connection whose number is translated to the one the message
// table expects.
class sql_connect_exception : public sql_exception {
public:
    sql_connect_exception(st_mysql* handle, int code) : sql_exception(handle)
    {
        set_code(code);
        tk_trace(2, "Got MySQL error code=%d", code);
    }
};

// Whether the host is reached over TCP (not the local server's socket).
bool is_tcp_host(const std::string& host)
{
    return !host.empty() && host != "localhost";
}

}  // namespace

void sql_result_closer::operator()(st_mysql_res* result) const noexcept
{
    ::mysql_free_result(result);
}

namespace {
long long ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}
}  // namespace

void sql_send(st_mysql* handle, const std::string& sql)
{
    const auto start = std::chrono::steady_clock::now();
    if (::mysql_real_query(handle, sql.data(), static_cast<unsigned long>(sql.size())) == 0) return;
    const unsigned timeout = sql_engine::instance().read_timeout();
    if (sql_is_timeout(::mysql_errno(handle), ms_since(start), timeout))
        throw sql_timeout_exception(handle, false, timeout);
    throw sql_exception(handle);
}

sql_result sql_send_for_rows(st_mysql* handle, const std::string& sql)
{
    sql_send(handle, sql);
    // A statement without a result set (INSERT, ALTER, SET) leaves nothing
    // to read; asking for one would only overwrite the connection's state.
    if (::mysql_field_count(handle) == 0) return nullptr;
    sql_result result(::mysql_use_result(handle));
    if (!result) throw sql_exception(handle);
    return result;
}

std::vector<std::string> sql_take_warnings(st_mysql* handle)
{
    std::vector<std::string> out;
    if (::mysql_warning_count(handle) == 0) return out;
    tk_trace(2, "sql_take_warnings(%u)", ::mysql_warning_count(handle));
    sql_send(handle, "SHOW WARNINGS");
    sql_result result(::mysql_store_result(handle));
    if (!result) throw sql_exception(handle);
    while (MYSQL_ROW row = ::mysql_fetch_row(result.get())) {
        if (::mysql_num_fields(result.get()) < 3) break;
        const auto text = [&](unsigned i) { return std::string(row[i] ? row[i] : ""); };
        out.push_back(text(0) + " " + text(1) + ": " + text(2));
    }
    return out;
}

sql_fk_checks_off::sql_fk_checks_off(st_mysql* handle)
{
    if (sql_engine::instance().version() < sql_ver_fk_capable) return;
    sql_send(handle, "SET FOREIGN_KEY_CHECKS = 0");
    m_handle = handle;
}

sql_fk_checks_off::~sql_fk_checks_off()
{
    if (m_handle == nullptr) return;
    static const std::string sql = "SET FOREIGN_KEY_CHECKS = 1";
    if (::mysql_real_query(m_handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        tk_trace(2, "Foreign key checks not switched on again: %s", ::mysql_error(m_handle));
}

std::optional<std::uint32_t> sql_parse_version(const std::string& text)
{
    int major = 0, minor = 0, patch = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &patch) != 3) return std::nullopt;
    if (major < 0 || minor < 0 || patch < 0) return std::nullopt;
    // Each part has one byte of the word.
    const auto byte = [](int part) { return static_cast<std::uint32_t>(part > 255 ? 255 : part); };
    return byte(major) * 65536u + byte(minor) * 256u + byte(patch);
}

void sql_engine::set_timeouts(unsigned connect_s, unsigned read_s, unsigned lock_s)
{
    tk_trace(2, "sql_engine::set_timeouts(%u,%u,%u)", connect_s, read_s, lock_s);
    m_connect_timeout = connect_s;
    m_read_timeout = read_s;
    m_lock_timeout = lock_s;
}

sql_engine::mysql_handle sql_engine::new_handle() const
{
    mysql_handle handle(::mysql_init(nullptr));
    TK_ASSERT(handle != nullptr);
    if (m_read_option_files) {
        if (!m_option_file.empty()) ::mysql_options(handle.get(), MYSQL_READ_DEFAULT_FILE, m_option_file.c_str());
        ::mysql_options(handle.get(), MYSQL_READ_DEFAULT_GROUP, "Orv MySQL Lib");
    }
    sql_apply_tls(handle.get(), m_tls);
    // A server that stops answering ends the wait: the login, every read
    // and every write of the connection.
    unsigned int connect_timeout = m_connect_timeout;
    unsigned int read_timeout = m_read_timeout;
    if (connect_timeout) ::mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    if (read_timeout) {
        ::mysql_options(handle.get(), MYSQL_OPT_READ_TIMEOUT, &read_timeout);
        ::mysql_options(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &read_timeout);
    }
    // The server's limit decides what is sent (check_packet), not the
    // client library's smaller default.
    unsigned long client_packet = 1024ul * 1024ul * 1024ul;
    ::mysql_options(handle.get(), MYSQL_OPT_MAX_ALLOWED_PACKET, &client_packet);
    // Rows may go by LOAD DATA LOCAL, fed from memory; the handler serves
    // no file the server asks for on its own.
    unsigned int local_infile = 1;
    ::mysql_options(handle.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);
    sql_refuse_local_files(handle.get());
    return handle;
}

void sql_apply_tls(st_mysql* handle, const sql_engine::tls_settings& tls)
{
    std::string mode = tls.mode;
    if (mode.empty() && !tls.ca.empty()) mode = "VERIFY_CA";
    tk_trace(2, "sql_apply_tls(%s)", mode.c_str());
    if (!tls.ca.empty()) ::mysql_options(handle, MYSQL_OPT_SSL_CA, tls.ca.c_str());
    if (!tls.cert.empty()) ::mysql_options(handle, MYSQL_OPT_SSL_CERT, tls.cert.c_str());
    if (!tls.key.empty()) ::mysql_options(handle, MYSQL_OPT_SSL_KEY, tls.key.c_str());
    if (mode.empty()) return;  // the library's default
    const my_bool enforce = mode != "DISABLED" && mode != "PREFERRED";
    const my_bool verify = mode == "VERIFY_CA" || mode == "VERIFY_IDENTITY";
    if (mode == "DISABLED") {
        const my_bool off = 0;
        ::mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &off);
    }
    if (enforce) ::mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &enforce);
    ::mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}

void sql_engine::reset_handle()
{
    release_run_locks();
    m_connected = false;
    m_held_lock.clear();  // a lock ends with the connection that took it
    m_mysql = new_handle();
}

void sql_engine::log_in(st_mysql* handle, const std::string& host, const std::string& user,
                        const std::string& password, unsigned int port) const
{
    const auto start = std::chrono::steady_clock::now();
    const bool connected = ::mysql_real_connect(handle, host.empty() ? nullptr : host.c_str(), user.c_str(),
                                                password.c_str(), nullptr, port, nullptr, 0) != nullptr;
    // Named after the attempt: the option files the library read tell its socket.
    sql_set_server_name(sql_server_name_of(handle, connected, host, port));
    if (connected) return;
    if (sql_is_timeout(::mysql_errno(handle), ms_since(start), m_connect_timeout))
        throw sql_timeout_exception(handle, true, m_connect_timeout);
    // This client library reports a TCP host without a server as 2002,
    // which older libraries kept for the local socket; it is 2003 here.
    if (::mysql_errno(handle) == sql_err_connection && is_tcp_host(host))
        throw sql_connect_exception(handle, sql_code_conn_host);
    throw sql_exception(handle);
}

std::optional<std::string> sql_engine::connect(const std::string& host, const std::string& user,
                                               const std::string& password, unsigned int port)
{
    tk_trace(2, "sql_engine::connect(%s,%s,%s)", host.c_str(), user.c_str(), tk_masked_secret);
    if (m_connected) {
        tk_trace(2, "Connection was established already - disconnecting...");
        m_connected = false;
    }
    m_thread_id = 0;
    {
        std::lock_guard lock(m_local_infile_mutex);
        m_local_infile.reset();
    }
    // The handle of a closed or refused connection cannot be used again.
    reset_handle();
    log_in(m_mysql.get(), host, user, password, port);
    m_connected = true;
    m_host = host;
    m_user = user;
    m_password = password;
    m_port = port;
    m_thread_id = ::mysql_thread_id(m_mysql.get());

    read_max_packet();
    const char* info = ::mysql_get_server_info(m_mysql.get());
    if (info == nullptr || *info == '\0') return std::nullopt;
    const std::string text(info);
    apply_server_version(text, !password.empty());
    prepare_session(m_mysql.get());
    read_collations();
    m_cluster = sql_read_cluster_facts(m_mysql.get(), m_version);
    sql_set_cluster_destination(m_cluster.galera);
    sql_set_write_set_limits(m_cluster.max_ws_rows, m_cluster.max_ws_size);
    return text;
}

void sql_engine::prepare_session(st_mysql* handle) const
{
    if (m_version < sql_ver_utf8mb4) return;
    // Text of every width passes unchanged, and an identity value 0 is
    // stored as 0 instead of the next number.
    if (::mysql_set_character_set(handle, "utf8mb4") != 0) throw sql_exception(handle);
    if (modern())
        set_session_mode(handle);
    else
        sql_send(handle, "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO'");
    // DDL that waits on another session's metadata lock (DROP DATABASE
    // while a client reads a table) gives up instead of waiting a year.
    if (m_lock_timeout) sql_send(handle, "SET SESSION lock_wait_timeout = " + std::to_string(m_lock_timeout));
}

void sql_engine::set_session_mode(st_mysql* handle) const
{
    // The server's own modes stay, strict included; only those that change
    // how the statements are read go.
    std::string server_mode;
    static const std::string sql = "SELECT @@SESSION.sql_mode";
    if (::mysql_real_query(handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throw sql_exception(handle);
    sql_result result(::mysql_store_result(handle));
    if (!result) throw sql_exception(handle);
    MYSQL_ROW row = ::mysql_fetch_row(result.get());
    if (row != nullptr && row[0] != nullptr) server_mode = row[0];
    const std::string mode = sql_session_mode(server_mode);
    tk_trace(2, "Session sql_mode: '%s' -> '%s'", server_mode.c_str(), mode.c_str());
    sql_send(handle, "SET SESSION sql_mode = '" + mode + "'");
}

sql_worker_handle sql_engine::connect_worker()
{
    tk_trace(2, "sql_engine::connect_worker");
    TK_ASSERT(m_connected);
    mysql_handle handle = new_handle();
    log_in(handle.get(), m_host, m_user, m_password, m_port);
    prepare_session(handle.get());
    const unsigned long id = ::mysql_thread_id(handle.get());
    {
        std::lock_guard lock(m_workers_mutex);
        m_worker_ids.push_back(id);
    }
    return sql_worker_handle(handle.release());
}

void sql_engine::forget_worker(unsigned long thread_id) noexcept
{
    std::lock_guard lock(m_workers_mutex);
    std::erase(m_worker_ids, thread_id);
}

void sql_worker_closer::operator()(st_mysql* handle) const noexcept
{
    if (sql_engine::exists()) sql_engine::instance().forget_worker(::mysql_thread_id(handle));
    ::mysql_close(handle);
}

std::unique_ptr<sql_database> sql_engine::open_worker_db(const std::string& name, std::int32_t mode)
{
    tk_trace(2, "sql_engine::open_worker_db (%s)", name.c_str());
    sql_refuse_system_schema(name);
    sql_worker_handle handle = connect_worker();
    if (::mysql_select_db(handle.get(), name.c_str()) != 0) throw sql_exception(handle.get());
    return std::make_unique<sql_database>(name, std::move(handle), mode);
}

bool sql_engine::local_infile(st_mysql* handle)
{
    std::lock_guard lock(m_local_infile_mutex);
    if (!m_local_infile) {
        sql_send(handle, "SELECT @@local_infile");
        sql_result result(::mysql_store_result(handle));
        if (!result) throw sql_exception(handle);
        MYSQL_ROW row = ::mysql_fetch_row(result.get());
        const std::string value = row != nullptr && row[0] != nullptr ? row[0] : "";
        m_local_infile = value == "1" || value == "ON";
        tk_trace(2, "The server's local_infile: %s", value.c_str());
    }
    return *m_local_infile;
}

void sql_engine::read_max_packet()
{
    m_max_packet = 0;
    static const std::string sql = "SELECT @@max_allowed_packet";
    // A server that cannot tell leaves the limit unknown (nothing checked).
    if (::mysql_real_query(m_mysql.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        tk_trace(2, "max_allowed_packet unknown: %s", ::mysql_error(m_mysql.get()));
        return;
    }
    sql_result result(::mysql_store_result(m_mysql.get()));
    if (!result) return;
    MYSQL_ROW row = ::mysql_fetch_row(result.get());
    if (row != nullptr && row[0] != nullptr) m_max_packet = std::strtoull(row[0], nullptr, 10);
    tk_trace(2, "Server's max_allowed_packet: %llu", static_cast<unsigned long long>(m_max_packet));
}

void sql_engine::read_collations()
{
    m_collations = 0;
    if (!modern()) return;
    // MariaDB 10.10 on lists its Unicode collations once for every
    // Unicode character set, without one ("uca1400_as_ci").
    static const std::string sql = "SHOW COLLATION";
    if (::mysql_real_query(m_mysql.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        tk_trace(2, "Collations unknown: %s", ::mysql_error(m_mysql.get()));
        return;
    }
    sql_result result(::mysql_store_result(m_mysql.get()));
    if (!result) return;
    std::uint32_t offered = 0;
    const bool has_charset = ::mysql_num_fields(result.get()) >= 2;
    while (MYSQL_ROW row = ::mysql_fetch_row(result.get())) {
        if (row[0] == nullptr) continue;
        const bool any_charset = has_charset && (row[1] == nullptr || *row[1] == '\0');
        offered |= sql_collation_bit(any_charset ? "utf8mb4_" + std::string(row[0]) : std::string(row[0]));
    }
    // A list without utf8mb4_bin is no list of this server's collations.
    if (offered & sql_coll_bin) m_collations = offered;
    tk_trace(2, "Server's utf8mb4 collations: %08X", m_collations);
}

void sql_engine::check_packet(const std::string& statement) const
{
    check_packet_size(statement.size());
}

void sql_engine::check_packet_size(std::uint64_t statement_size) const
{
    // The server reads the statement and one command byte as one packet.
    const std::uint64_t size = statement_size + 1;
    if (m_max_packet == 0 || size <= m_max_packet) return;
    tk_trace(2, "Statement of %llu bytes not sent (max_allowed_packet %llu)",
             static_cast<unsigned long long>(statement_size), static_cast<unsigned long long>(m_max_packet));
    throw sql_packet_too_large_exception(statement_size, m_max_packet);
}

bool sql_engine::interrupt() noexcept
{
    tk_trace(2, "sql_engine::interrupt");
    std::vector<unsigned long> ids;
    if (const unsigned long id = m_thread_id; id != 0) ids.push_back(id);
    {
        std::lock_guard lock(m_workers_mutex);
        ids.insert(ids.end(), m_worker_ids.begin(), m_worker_ids.end());
    }
    if (ids.empty()) return false;
    std::unique_ptr<st_mysql, mysql_closer> killer(::mysql_init(nullptr));
    if (!killer) return false;
    sql_apply_tls(killer.get(), m_tls);
    unsigned int timeout = 10;
    ::mysql_options(killer.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (!::mysql_real_connect(killer.get(), m_host.empty() ? nullptr : m_host.c_str(),
                              m_user.c_str(), m_password.c_str(), nullptr, m_port, nullptr, 0))
        return false;
    bool taken = true;
    for (const unsigned long id : ids) {
        const std::string sql = "KILL QUERY " + std::to_string(id);
        if (::mysql_real_query(killer.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) taken = false;
    }
    return taken;
}

void sql_engine::apply_server_version(const std::string& text, bool password_given)
{
    tk_trace(2, "Got MySQL server version: %s", text.c_str());
    const std::optional<std::uint32_t> version = sql_parse_version(text);
    TK_ASSERT(version.has_value());
    m_version = *version;
    // MariaDB's own version line (10.x) decides its gates.
    const sql_target target = sql_target_of(text);
    m_mariadb = target.mariadb;
    m_collations = 0;
    if (m_mariadb && target.version != 0) m_version = target.version;
    tk_trace(2, "Hex version: %08X", m_version);
    if (m_version >= sql_ver_fk_capable) m_fk_capable = 1;
    if (m_version == sql_ver_no_password && password_given)
        throw sql_auth_not_supported_exception();
}

bool sql_engine::is_db_exist(const std::string& name)
{
    tk_trace(1, "sql_engine::is_db_exist(%s)", name.c_str());
    if (::mysql_select_db(m_mysql.get(), name.c_str()) == 0) return true;
    // Only "unknown database" means it is not there; a lost connection or a
    // refused access is no answer and is reported.
    if (::mysql_errno(m_mysql.get()) == sql_err_bad_db) return false;
    throw sql_exception(m_mysql.get());
}

std::unique_ptr<sql_database> sql_engine::open_db(const std::string& name, std::int32_t mode)
{
    tk_trace(2, "sql_engine::open_db (%s)", name.c_str());
    sql_refuse_system_schema(name);
    if (::mysql_select_db(m_mysql.get(), name.c_str()) != 0) throw sql_exception(m_mysql.get());
    return std::make_unique<sql_database>(name, m_mysql.get(), mode);
}

std::unique_ptr<sql_database> sql_engine::create_db(const std::string& name)
{
    tk_trace(2, "sql_engine::create_db (%s)", name.c_str());
    sql_refuse_system_schema(name);
    std::string sql = "CREATE DATABASE " + quote_identifier(name);
    if (m_version >= sql_ver_utf8mb4) sql += " DEFAULT CHARACTER SET utf8mb4";
    sql_send(m_mysql.get(), sql);
    return open_db(name, udb_mode_created);
}

std::string sql_database_lock_name(const std::string& database)
{
    std::string name = "tabulon:";
    for (char c : database)
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    constexpr std::size_t limit = 64;
    if (name.size() <= limit) return name;
    // FNV-1a of the whole name keeps long names apart.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
    char suffix[18];
    std::snprintf(suffix, sizeof suffix, ":%016llx", static_cast<unsigned long long>(hash));
    std::size_t keep = limit - (sizeof suffix - 1);
    // Never cut a UTF-8 character in two.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + suffix;
}

bool sql_engine::lock_database(const std::string& name)
{
    const std::string lock = sql_database_lock_name(name);
    tk_trace(2, "sql_engine::lock_database(%s)", lock.c_str());
    m_lock_holder.clear();
    m_lock_taken_over.clear();
    // Held already by this connection (the agent takes it before it drops
    // the database, the opening asks again).
    if (m_held_lock == lock) return true;
    std::string literal;
    for (char c : lock) {
        if (c == '\\' || c == '\'') literal += '\\';
        literal += c;
    }
    sql_result result = sql_send_for_rows(m_mysql.get(), "SELECT GET_LOCK('" + literal + "', 0)");
    if (!result) throw sql_exception(m_mysql.get());
    MYSQL_ROW row = ::mysql_fetch_row(result.get());
    if (row == nullptr) throw sql_exception(m_mysql.get());
    const bool taken = row[0] != nullptr && row[0][0] == '1';
    const bool held_elsewhere = row[0] != nullptr && row[0][0] == '0';
    if (!taken && !held_elsewhere) throw sql_exception(m_mysql.get());
    // The result read to its end before the next statement.
    while (::mysql_fetch_row(result.get()) != nullptr) {
    }
    result.reset();
    if (!taken) return false;
    if (!m_cluster.galera) {
        m_held_lock = lock;
        return true;
    }
    // The named lock is this node's only: the cluster's run lock holds
    // across its nodes.
    for (const sql_run_lock& held : m_run_locks)
        if (held.name == lock) return true;
    sql_run_lock run_lock;
    try {
        if (!sql_take_run_lock(m_mysql.get(), lock, name, run_lock, m_lock_holder, m_lock_taken_over))
            return false;
    } catch (const sql_exception& e) {
        if (e.level() > 0) throw;
        // A refused statement of the lock (no right to create its table).
        throw tk_exception(std::string("The run lock of the cluster (table ") + sql_run_lock_schema + "." +
                               sql_run_lock_table + ") could not be taken: " + e.message(),
                           e.code(), 1);
    }
    m_run_locks.push_back(std::move(run_lock));
    m_held_lock = lock;
    return true;
}

void sql_engine::release_run_locks() noexcept
{
    if (m_run_locks.empty()) return;
    tk_trace(2, "sql_engine::release_run_locks");
    if (m_mysql)
        for (const sql_run_lock& lock : m_run_locks) sql_release_run_lock(m_mysql.get(), lock);
    m_run_locks.clear();
}

void sql_engine::release_run_locks_at_exit() noexcept
{
    if (m_run_locks.empty()) return;
    tk_trace(2, "sql_engine::release_run_locks_at_exit");
    // Another thread may be using the engine's connection (a job's failure
    // ends the process): a short connection of its own removes the rows.
    try {
        mysql_handle handle = new_handle();
        const unsigned connect_s = 5, wait_s = 10;
        ::mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_s);
        ::mysql_options(handle.get(), MYSQL_OPT_READ_TIMEOUT, &wait_s);
        ::mysql_options(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &wait_s);
        log_in(handle.get(), m_host, m_user, m_password, m_port);
        for (const sql_run_lock& lock : m_run_locks) sql_release_run_lock(handle.get(), lock);
    } catch (const std::exception& e) {
        tk_trace(2, "Run locks not removed: %s", e.what());
    }
}

void sql_engine::db_delete(const std::string& name)
{
    tk_trace(2, "sql_engine::db_delete(%s)", name.c_str());
    sql_refuse_system_schema(name);
    // Tables of other databases may reference this one's.
    const sql_fk_checks_off unchecked(m_mysql.get());
    sql_send(m_mysql.get(), "DROP DATABASE " + quote_identifier(name));
}

std::string sql_client_library_version()
{
    tk_trace(2, "sql_client_library_version");
    return std::string("MariaDB Connector/C ") + mysql_get_client_info();
}
