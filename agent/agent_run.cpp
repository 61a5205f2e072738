// The agent's entry: the steps of a run, the fatal-message routine and the
// console error report.
#include "agent/agent_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "MSS/mss_conn.h"
#include "MSS/odb_exce.h"
#include "SQL/sql_conn.h"
#include "SQL/sql_exce.h"
#include "TK/tk_singl.h"
#include "TK/tk_status.h"
#include "TK/tk_unfin.h"
#include "TK/tk_utils.h"
#include "agent/agent_check.h"
#include "agent/agent_opts.h"
#include "agent/agent_pswd.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

void fail_and_exit(const std::string& message)
{
    tk_trace(3, "%s", message.c_str());
    tk_status_clear();
    std::fputs(tk_printable(message, true).c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    tk_unfinished_remove_all();
    std::exit(agent_exit_failure);
}

void fail_and_exit(agent_msg id)
{
    const agent_msg_row& row = agent_msg_lookup(id);
    fail_and_exit(row.text ? std::string(row.text) : agent_usage_text());
}

void agent_print_version()
{
    tk_trace(2, "agent_print_version");
    std::string text = "TABRUN " + std::to_string(agent_version_major) + "." + std::to_string(agent_version_minor) +
                       " (" + tab_creator_text + ")\n";
    text += "MySQL client library: " + sql_client_library_version() + "\n";
    const std::string manager = mss_driver_manager_version();
    text += "ODBC driver manager: unixODBC " + (manager.empty() ? std::string("(version not told)") : manager) + "\n";
    text += "SQL Server ODBC driver: " + mss_driver_name() + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::exit(agent_exit_ok);
}

void agent_handle_error(const tk_exception& e) { error_handler::instance().handle(e, 0); }

namespace {
// A failure of a step that talks to one server names the server and its
// address before the message ("SQL Server dbhost,1433: Invalid user name
// or password."), unless the message names it already (a lost connection,
// a wait that ran out).
template <class Step>
void naming_server(const std::string& server, Step step)
{
    try {
        step();
    } catch (const tk_exception& e) {
        if (e.message().find(server) == std::string::npos)
            error_handler::instance().set_context(server, tk_loss::other);
        throw;
    }
}

std::string source_server() { return "SQL Server " + mss_server_label(tabulon_convertor::instance().mssql_host); }
}  // namespace

// Step 4: log in to the MS SQL server with the options' values.
void agent_connect_source()
{
    naming_server(source_server(), [] { tabulon_convertor::instance().connect_mssql_server(); });
}

// Step 5: the source database must be on the server.
void agent_check_source_database()
{
    tabulon_convertor& conv = tabulon_convertor::instance();
    bool exists = false;
    naming_server(source_server(), [&] { exists = conv.is_mssql_base_exist(conv.src); });
    if (exists) return;
    fail_and_exit(agent_msg_text(agent_msg::no_source_database, conv.src));
}

void agent_connect_destination()
{
    try {
        tabulon_convertor::instance().connect_mysql_server();
    } catch (const tk_exception& e) {
        // Named once the login was tried: its socket may come from an option file.
        const std::string name = sql_server_name();
        const std::string server = "MySQL server " + name;
        if (!name.empty() && e.message().find(server) == std::string::npos)
            error_handler::instance().set_context(server, tk_loss::other);
        throw;
    }
}

void check_dest(const std::string& dest)
{
    tk_trace(1, "check_dest(%s)", dest.c_str());
    tabulon_convertor& conv = tabulon_convertor::instance();
    if (conv.direct) {
        conv.check_mysql_dest(dest);
        conv.lock_mysql_dest(dest);
        // A resumed run continues in the database as the stopped run left
        // it, whatever the mode.
        if (conv.resume) {
            if (!conv.is_mysql_base_exist(dest))
                throw tk_exception("Nothing to resume: the MySQL database '" + dest + "' does not exist.", 1);
            return;
        }
        // An existing database is dropped for mode 0 and kept for modes 1
        // to 3; the run opens or creates it.
        if (conv.is_mysql_base_exist(dest) && conv.mode() == tab_mode_overwrite_db)
            conv.del_mysql_base(dest);
        return;
    }
    // An existing dump stays until the run's new one is complete and takes
    // its place.
    check_dest_file(dest);
}

// The status line of the table being copied: rows done of all, the rate
// and the time left.
std::string agent_progress_text(const std::string& table, long long done, long long total, long long rate,
                                long long seconds_left)
{
    return tk_printable(table) + ": " + tk_progress_figures(done, total, rate, seconds_left);
}

tab_outcome agent_convert()
{
    tabulon_convertor& conv = tabulon_convertor::instance();
    // Only on a terminal: scripts and files keep the plain lines.
    tk_status_enable(true);
    if (tk_status_enabled()) {
        conv.progress_listener = [&conv](bool table_done) {
            if (table_done) {
                tk_status_clear();
                return;
            }
            tk_status_show(agent_progress_text(conv.current_table(), conv.rec_index, conv.table_rec_count,
                                               conv.rows_per_second, conv.seconds_left));
        };
    }
    conv();
    conv.progress_listener = nullptr;
    tk_status_clear();
    tk_status_enable(false);
    return conv.last_outcome();
}

std::string agent_seconds_text(double seconds)
{
    if (!(seconds >= 0)) seconds = 0;
    // Tenths, rounded; the whole seconds with thousands separators.
    const long long tenths = static_cast<long long>(seconds * 10 + 0.5);
    return tk_group_digits(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

namespace {
std::string counted(long long n, const char* one, const char* many)
{
    return tk_group_digits(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string agent_summary_line(tab_outcome outcome, const tab_run_totals& totals, const std::string& losses_line,
                               double seconds)
{
    if (outcome == tab_outcome::completed_clean)
        return "Conversion complete: " + counted(totals.tables, "table", "tables") + ", " +
               counted(totals.rows, "row", "rows") + ", " +
               counted(totals.foreign_keys, "foreign key", "foreign keys") + " in " + agent_seconds_text(seconds);
    if (outcome != tab_outcome::completed_with_losses || losses_line.empty()) return {};
    std::string line = losses_line;
    if (line.back() == '.') line.pop_back();
    return line + "; the run took " + agent_seconds_text(seconds) + ".";
}

namespace {
// The exit status of an outcome; a run that reached its end closes with its
// summary line.
int finish_outcome(tab_outcome outcome, const tab_run_totals& totals, std::chrono::steady_clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string line =
        agent_summary_line(outcome, totals, error_handler::instance().summary_line(), seconds);
    tk_trace(2, "agent summary: %s", line.c_str());
    if (!line.empty()) {
        tk_status_clear();
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    return tab_exit_status(outcome);
}
static_assert(agent_exit_ok == tab_exit_clean && agent_exit_with_losses == tab_exit_with_losses &&
              agent_exit_failure == tab_exit_not_completed);
}  // namespace

int agent_main(int argc, char** argv)
{
    // The summary's time covers the whole run, the logins included.
    const auto started = std::chrono::steady_clock::now();
    // First of all: the passwords leave the process's argument list.
    std::vector<std::string> args = agent_take_arguments(argc, argv);
    std::vector<char*> arg_ptrs;
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    tk_install_trace_from_env();
    // Step 1: the error handler with the OLE DB and MySQL message tables.
    const auto& odb_messages = odb_message_table();
    agent_error_handler handler(odb_messages.size(), odb_messages.data());
    handler.load_err_map(sql_message_table.size(), sql_message_table.data());
    // Step 2. A settings value of the wrong type is reported and ignored.
    std::optional<tabulon_convertor> conv;
    try {
        conv.emplace(tab_settings_scope::dump_options);
    } catch (const tk_exception& e) {
        agent_handle_error(e);
        // A recoverable error returns here, but there is no converter to run.
        return agent_exit_failure;
    }
    // The dump syntax of --dump_syntax= holds for this run only.
    const bool saved_new_version = conv->dump.new_version;
    const bool saved_modern = conv->dump.modern;
    // Nothing run until the conversion itself says what it achieved.
    tab_outcome outcome = tab_outcome::not_run;
    tab_run_totals totals;
    // A check in place of the conversion ends with its own status.
    std::optional<int> check_status;
    try {
        if (argc < 2) fail_and_exit(agent_msg::usage);
        if (!parse_cmd_line(argc, arg_ptrs.data())) agent_refuse_stray_argument();
        agent_wipe_secret_arguments(args);
        agent_wipe_password_environment();
        // A plan or a verification changes nothing, the settings file included.
        const agent_checks& asked = agent_requested_checks();
        if (asked.plan != agent_checks::plan_form::none || asked.verify != agent_checks::verify_kind::none)
            conv->store_on_exit = false;
        agent_connect_source();
        agent_check_source_database();
        if (conv->direct) agent_connect_destination();
        const agent_checks& checks = agent_requested_checks();
        if (checks.plan != agent_checks::plan_form::none) {
            check_status = agent_plan(checks.plan);
        } else if (checks.verify != agent_checks::verify_kind::none) {
            check_status = agent_verify(checks.verify);
        } else {
            check_dest(conv->dest);
            outcome = agent_convert();
            totals = conv->last_run_totals();
        }
    } catch (const tk_exception& e) {
        agent_handle_error(e);
    } catch (const std::exception& e) {
        fail_and_exit(e.what());
    }
    // Step 9: the destructor stores the dump options.
    conv->dump.new_version = saved_new_version;
    conv->dump.modern = saved_modern;
    agent_wipe(conv->mysql_pswd);
    agent_wipe(conv->mssql_pswd);
    conv.reset();
    if (check_status) return *check_status;
    return finish_outcome(outcome, totals, started);  // the handler is destroyed on the way out
}
