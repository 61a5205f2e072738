// The console agent's command line: the option table, parse_cmd_line, the
// passwords' ways in and the table-list file.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MSS/mss_conn.h"
#include "SQL/sql_engi.h"
#include "agent/agent_cnf.h"
#include "common/cnv_parts.h"

class tabulon_convertor;

// What the options write while they are scanned: the converter, and the
// connection values applied after the checks.
struct agent_parse_state {
    explicit agent_parse_state(tabulon_convertor& converter) : conv(converter) {}
    tabulon_convertor& conv;
    std::string mssql_host, mssql_user;
    std::string mysql_host, mysql_user;
    std::optional<std::string> mssql_pswd, mysql_pswd;  // nullopt: the option was not given
    std::string port = "3306";
    tab_timeouts timeouts;  // applied to the converter after the checks
    sql_engine::tls_settings tls;  // the MySQL connections' encryption
    mss_tls mssql_tls;             // the SQL Server connections' encryption
    agent_cnf_choice option_files;  // --defaults-file=, --defaults-extra-file=, --no-defaults
    std::set<std::string> given;    // the options of the command line, by name
};

// How an option is written.
enum class agent_arg {
    flag,    // "--dump"
    value,   // "--dest=NAME"
    secret,  // "--mysqlp=PASSWORD": blanked in the process's arguments, never traced
    optional_value,  // "--plan" or "--plan=json"
};

// The checks asked for instead of a conversion: a plan of what a run would
// do (nothing written), or a comparison of source and destination.
struct agent_checks {
    enum class plan_form { none, text, json } plan = plan_form::none;
    enum class verify_kind { none, counts, full } verify = verify_kind::none;
};
// The checks the options asked for (set by parse_cmd_line).
agent_checks& agent_requested_checks();

// One option of TABRUN. Adding an option is adding one row: its name, its
// usage lines and what it does with its value.
struct agent_option_row {
    const char* name;   // "--dest", matched exactly up to "="
    agent_arg kind;
    const char* usage;  // the usage text's description; "\n" starts a continuation line
    // Applies the option (the value is "" for a flag). Ends the process
    // through fail_and_exit for an invalid value.
    void (*apply)(agent_parse_state& state, const std::string& value);
};

// The options, in the order the usage text lists them. The row index is
// the option's identifier for the scanner.
std::span<const agent_option_row> agent_options();

// The usage lines of the options ("   --dest=...     MySQL database or ...").
std::vector<std::string> agent_option_usage_lines();

// Copies the program's arguments, then overwrites the value of every
// password option in argv itself with 'x' characters, so that the process's
// argument list (ps, /proc/PID/cmdline) no longer shows it. Call first thing.
std::vector<std::string> agent_take_arguments(int argc, char** argv);

// Wipes the values of the password options in the copy of the arguments
// once they have been applied.
void agent_wipe_secret_arguments(std::vector<std::string>& args) noexcept;

// Ends the process for the free argument the last parse_cmd_line met: its
// name (up to "=") and the usage text.
[[noreturn]] void agent_refuse_stray_argument();

// Applies the arguments to the converter's single instance. Returns false
// when the usage text must be shown (a free argument: see
// agent_refuse_stray_argument). Ends the process
// through fail_and_exit for --help, for an unknown, misspelt, repeated or
// malformed option and for invalid or missing values. Passwords are traced
// as "***"; a password option given empty asks for the password when
// standard input is a terminal; a missing one comes from MYSQL_PWD or
// TABULON_MSSQL_PASSWORD (the latter only with a MS SQL user).
bool parse_cmd_line(int argc, char* const* argv);

// The largest table-list file read: 16 MiB.
inline constexpr std::size_t agent_table_file_max_size = 16u * 1024u * 1024u;

// Replaces the converter's table list with the names in the file: UTF-8
// text (a byte-order mark is skipped), lines ended by LF, CR LF or CR, names
// trimmed of surrounding blanks and tabs, empty lines skipped, a name listed
// again (compared as table names are, without regard to case) kept once and
// reported once on standard output. A missing file, one that cannot be read,
// one that is no regular file (never waited on), one over
// agent_table_file_max_size and one that is not UTF-8 text end the process
// with their messages.
void process_tab_file(const std::string& path);

// Reads a --mode= value: only the texts "0" to "3" are valid.
bool agent_parse_mode(const char* text, int& mode);

