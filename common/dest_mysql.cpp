// The converter's MySQL side for a direct conversion: connecting to the
// server, the database checks and deletion of destination preparation, and
// the opening or creation of the destination database for a run.
#include <cctype>
#include <memory>

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_stop.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "UDB/udb_vali.h"
#include "common/cnv_mysql.h"
#include "common/cnv_parts.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

namespace {

constexpr const char* msg_invalid_port = "Invalid port number";
constexpr const char* msg_db_name_old =
    "Not a valid MySQL database name. It cannot consist only of numbers\n"
    "or start with a digit and must differ from any MySQL keyword. Use\n"
    "alphanumeric symbols (A-Z, a-z, 0-9), '_' and '$' to compose\n"
    "new database name.";
constexpr const char* msg_db_name_new =
    "Not a valid MySQL database name. Use alphanumeric characters\r\n"
    "(A-Z, a-z, 0-9), '_', '$' and spaces to compose new database name.";

// The port a text names: its leading decimal digits; 0 when it starts with
// no digit or names no port (above 65535).
unsigned int port_of(const std::string& text)
{
    unsigned long port = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        port = port * 10 + static_cast<unsigned long>(c - '0');
        if (port > 65535) return 0;
    }
    return static_cast<unsigned int>(port);
}

// A server failure while the destination is prepared ends the preparation:
// the same message and code, at least level 1.
[[noreturn]] void stop_with(const tk_exception& e)
{
    throw tk_exception(e.message(), e.code(), e.level() < 1 ? 1 : e.level());
}

}  // namespace

void mysql_converter_impl::connect_mysql_server()
{
    tk_trace(2, "mysql_converter_impl::connect_mysql_server");
    const unsigned int port = port_of(mysql_port);
    if (port == 0) throw tk_exception(msg_invalid_port, 1);
    m_engine.set_cluster_add_pk(galera_add_pk);
    try {
        m_engine.connect(mysql_host, mysql_user, mysql_pswd, port);
    } catch (const sql_timeout_exception&) {
        throw;  // stopping already; the wizard tells a silent server by its type
    } catch (const sql_exception& e) {
        stop_with(e);
    }
}

bool mysql_converter_impl::is_mysql_base_exist(const std::string& name)
{
    tk_trace(2, "mysql_converter_impl::is_mysql_base_exist( %s )", name.c_str());
    try {
        return m_engine.is_db_exist(name);
    } catch (const sql_exception& e) {
        stop_with(e);
    }
}

void mysql_converter_impl::del_mysql_base(const std::string& name)
{
    tk_trace(2, "mysql_converter_impl::del_mysql_base (%s)", name.c_str());
    try {
        m_engine.db_delete(name);
    } catch (const sql_exception& e) {
        if ((e.code() & 0xFFFF) == sql_err_lock_wait_timeout) {
            const unsigned s = m_engine.lock_timeout();
            throw tk_exception("The MySQL database '" + name +
                                   "' could not be dropped: another session held a lock on it for longer than " +
                                   std::to_string(s) + (s == 1 ? " second (" : " seconds (") + e.message() + ").",
                               e.code(), 1);
        }
        stop_with(e);
    }
}

void mysql_converter_impl::check_mysql_db_name(const std::string& name)
{
    tk_trace(2, "mysql_converter_impl::check_mysql_db_name(%s)", name.c_str());
    check_mysql_dest(name);
    const std::unique_ptr<udb_validator> validator = m_engine.create_dn_validator();
    if (validator->is_acceptable(name)) return;
    throw tk_exception(m_engine.new_syntax() ? msg_db_name_new : msg_db_name_old, 1);
}

void mysql_converter_impl::check_mysql_dest(const std::string& name)
{
    tk_trace(2, "mysql_converter_impl::check_mysql_dest(%s)", name.c_str());
    sql_refuse_system_schema(name);
}

void mysql_converter_impl::lock_mysql_dest(const std::string& name)
{
    tk_trace(2, "mysql_converter_impl::lock_mysql_dest(%s)", name.c_str());
    if (m_engine.cluster().galera && tk_iequal(name, sql_run_lock_schema))
        throw tk_exception("'" + name + "' holds the run locks of the cluster and cannot be the destination.\n"
                           "Choose another database name.",
                           1);
    bool taken = false;
    try {
        taken = m_engine.lock_database(name);
    } catch (const sql_exception& e) {
        stop_with(e);
    }
    if (!taken) {
        std::string text = "Another conversion is writing into the MySQL database '" + name +
                           "'. Try again when it has finished.";
        // A cluster's run lock names its run, which may have been killed.
        if (!m_engine.lock_holder().empty())
            text += " It is " + m_engine.lock_holder() +
                    ". If that run no longer runs, remove its lock with: " +
                    sql_run_lock_clear_statement(sql_database_lock_name(name));
        throw tk_exception(text, 1);
    }
    if (!m_engine.lock_taken_over().empty())
        tk_report(tk_loss::notice, "The lock of the MySQL database '" + name + "' left by " +
                                       m_engine.lock_taken_over() + ", which no longer runs, was taken over.");
    // A run that ends on a stopping error removes its cluster lock as well.
    err_set_exit_hook([]() noexcept {
        if (sql_engine::exists()) sql_engine::instance().release_run_locks_at_exit();
    });
}

std::unique_ptr<udb_database> mysql_converter_impl::open_mysql_dest(const std::string& name,
                                                                    std::int32_t mode)
{
    check_mysql_dest(name);
    lock_mysql_dest(name);
    tk_trace(2, "mysql_converter_impl::is_mysql_base_exist( %s )", name.c_str());
    std::unique_ptr<sql_database> db;
    try {
        if (m_engine.is_db_exist(name))
            db = m_engine.open_db(name, mode == tab_mode_overwrite_db ? udb_mode_new_tables
                                                                      : udb_mode_reuse_tables);
        else
            db = m_engine.create_db(name);
    } catch (const sql_exception& e) {
        stop_with(e);
    }
    // A stop request (Cancel) ends the keys step: no key is made after it,
    // and a key refused then was cancelled by the stop, not refused.
    const auto stopping = [] {
        return tabulon_convertor::exists() && tabulon_convertor::instance().stop_requested();
    };
    sql_set_stop_probe(stopping);
    db->set_error_reporter([stopping](const std::string& object, const tk_exception& e) {
        if (stopping()) throw tk_final_exception();
        error_handler& handler = error_handler::instance();
        handler.set_context(object, tk_loss::foreign_key);
        handler.handle(e, 0);
    });
    return db;
}
