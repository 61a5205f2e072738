// parse_cmd_line and process_tab_file: the agent's options land in the
// converter.
#include "agent/agent_opts.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include "TK/tk_cmdli.h"
#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_rfile.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "agent/agent_msgs.h"
#include "agent/agent_pswd.h"
#include "agent/agent_run.h"
#include "common/tab_conv.h"

bool agent_parse_mode(const char* text, int& mode)
{
    int value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || std::to_string(value) != text) return false;
    if (value < tab_mode_overwrite_db || value > tab_mode_merge) return false;
    mode = value;
    return true;
}

namespace {
using S = agent_parse_state;

// Applies "--dump_syntax=": old, new or modern.
void apply_dump_syntax(S& s, const std::string& value)
{
    tk_trace(2, "\tgot dump syntax %s", value.c_str());
    dmp_options& dump = s.conv.dump;
    if (value == "old") {
        dump.new_version = false;
        dump.modern = false;
    } else if (value == "new") {
        dump.new_version = true;
        dump.modern = false;
    } else if (value == "modern") {
        dump.new_version = true;
        dump.modern = true;
    } else {
        fail_and_exit(agent_msg::invalid_dump_syntax);
    }
}

// Applies "--dump_target=": a name of sql_dump_targets().
void apply_dump_target(S& s, const std::string& value)
{
    tk_trace(2, "\tgot dump target %s", value.c_str());
    if (value.empty() || !sql_dump_target_named(value)) fail_and_exit(agent_msg::invalid_dump_target);
    s.conv.dump.target = value;
}

void apply_mode(S& s, const std::string& value)
{
    int mode = 0;
    if (!agent_parse_mode(value.c_str(), mode)) fail_and_exit(agent_msg::invalid_mode);
    tk_trace(2, "\tgot mode %d", mode);
    s.conv.set_mode(mode);
}

// A port number: decimal digits only, 1 to 65535.
bool is_port_number(const std::string& text)
{
    unsigned int port = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, port);
    return ec == std::errc() && ptr == end && port >= 1 &&
           port <= 65535;
}

// "--port=": empty keeps 3306; otherwise a port number with nothing after it
// (the engine alone would read "123abc" as 123).
void apply_port(S& s, const std::string& value)
{
    if (value.empty()) return;
    if (!is_port_number(value)) fail_and_exit(agent_msg::invalid_port);
    s.port = value;
}

// The longest wait an option may set: 30 days.
constexpr unsigned k_max_timeout_s = 30u * 24u * 3600u;

// A timeout: whole seconds, digits only, 1 to 30 days.
unsigned timeout_seconds(const std::string& text)
{
    unsigned seconds = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || text[0] == '+' || ec != std::errc() || ptr != end || seconds < 1 ||
        seconds > k_max_timeout_s)
        fail_and_exit(agent_msg::invalid_timeout);
    return seconds;
}

// The most tables a run copies at the same time.
constexpr int k_max_jobs = 16;

// "--jobs=": digits only, 1 to 16. Checked also with --dump, which writes
// one table after the other.
void apply_jobs(S& s, const std::string& value)
{
    int jobs = 0;
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, jobs);
    if (value.empty() || value[0] == '-' || ec != std::errc() || ptr != end || jobs < 1 || jobs > k_max_jobs)
        fail_and_exit(agent_msg_text(agent_msg::invalid_jobs) + "\n" + agent_usage_text());
    tk_trace(2, "\tgot jobs %d", jobs);
    s.conv.jobs = jobs;
}

// "--ssl-mode=": the MySQL clients' modes, in any letter case.
void apply_ssl_mode(S& s, const std::string& value)
{
    std::string mode = value;
    for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* known : {"DISABLED", "PREFERRED", "REQUIRED", "VERIFY_CA", "VERIFY_IDENTITY"})
        if (mode == known) {
            tk_trace(2, "\tgot ssl mode %s", mode.c_str());
            s.tls.mode = mode;
            return;
        }
    fail_and_exit(agent_msg::invalid_ssl_mode);
}

// "--mssql_encrypt=": off, optional or required, in any letter case.
void apply_mssql_encrypt(S& s, const std::string& value)
{
    std::string level = value;
    for (char& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    tk_trace(2, "\tgot mssql encryption %s", level.c_str());
    if (level == "off") s.mssql_tls.encryption = mss_encryption::off;
    else if (level == "optional") s.mssql_tls.encryption = mss_encryption::optional;
    else if (level == "required") s.mssql_tls.encryption = mss_encryption::required;
    else fail_and_exit(agent_msg::invalid_mssql_encrypt);
}

// "--mssql_ca=": a readable regular file, kept by its absolute name (the
// driver reads it when it connects).
void apply_mssql_ca(S& s, const std::string& value)
{
    tk_trace(2, "\tgot mssql ca %s", value.c_str());
    struct stat st {};
    char* real = value.empty() ? nullptr : ::realpath(value.c_str(), nullptr);
    const std::string resolved = real ? real : "";
    std::free(real);
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(resolved.c_str(), R_OK) != 0)
        fail_and_exit(agent_msg_text(agent_msg::mssql_ca_unreadable, value));
    s.mssql_tls.ca_file = resolved;
}

// Values the command line did not give, from the environment, else from
// the option files: command line > environment > option file.
void apply_option_files(S& s)
{
    const agent_cnf_values files = agent_cnf_read(s.option_files);
    if (!files.error.empty()) fail_and_exit(files.error);
    s.conv.mysql_engine().set_option_files(!s.option_files.no_defaults,
                                           s.option_files.defaults_file.value_or(""));
    const auto fill = [&](const char* option, const char* key, std::string& target) {
        if (s.given.count(option)) return;
        if (auto value = files.get(key)) target = *value;
    };
    fill("--mysqlh", "host", s.mysql_host);
    fill("--mysqlu", "user", s.mysql_user);
    fill("--mssqlh", "mssql-host", s.mssql_host);
    fill("--mssqlu", "mssql-user", s.mssql_user);
    fill("--ssl-ca", "ssl-ca", s.tls.ca);
    fill("--ssl-cert", "ssl-cert", s.tls.cert);
    fill("--ssl-key", "ssl-key", s.tls.key);
    if (!s.given.count("--ssl-mode"))
        if (auto mode = files.get("ssl-mode")) apply_ssl_mode(s, *mode);
    if (!s.given.count("--mssql_encrypt"))
        if (auto level = files.get("mssql-encrypt")) apply_mssql_encrypt(s, *level);
    if (!s.given.count("--mssql_ca"))
        if (auto ca = files.get("mssql-ca")) apply_mssql_ca(s, *ca);
    if (!s.given.count("--port")) {
        const char* env_port = std::getenv("MYSQL_TCP_PORT");
        const std::optional<std::string> port = env_port && *env_port ? std::optional<std::string>(env_port)
                                                                       : files.get("port");
        if (port) apply_port(s, *port);
    }
    // A password option given (even empty, to be asked for) or the
    // environment's password comes first; the files' password after them.
    if (!s.mysql_pswd && !std::getenv("MYSQL_PWD"))
        if (auto password = files.get("password")) s.mysql_pswd = *password;
    if (!s.mssql_pswd && !std::getenv("TABULON_MSSQL_PASSWORD"))
        if (auto password = files.get("mssql-password")) s.mssql_pswd = *password;
}

// "--plan" / "--plan=text" / "--plan=json".
void apply_plan(S&, const std::string& value)
{
    agent_checks& checks = agent_requested_checks();
    if (value.empty() || value == "text") checks.plan = agent_checks::plan_form::text;
    else if (value == "json") checks.plan = agent_checks::plan_form::json;
    else fail_and_exit(agent_msg::invalid_plan);
    tk_trace(2, "\tplan only (%s)", value.c_str());
}

// "--verify" / "--verify=counts".
void apply_verify(S&, const std::string& value)
{
    agent_checks& checks = agent_requested_checks();
    if (value.empty()) checks.verify = agent_checks::verify_kind::full;
    else if (value == "counts") checks.verify = agent_checks::verify_kind::counts;
    else fail_and_exit(agent_msg::invalid_verify);
    tk_trace(2, "\tverify (%s)", value.c_str());
}

const agent_option_row k_options[] = {
    {"--connect_timeout", agent_arg::value,
     "seconds to wait for the login to either server\n"
     "(default 30)",
     [](S& s, const std::string& v) { s.timeouts.connect_s = timeout_seconds(v); }},
    {"--defaults-extra-file", agent_arg::value, "option file read after the global ones",
     [](S& s, const std::string& v) { s.option_files.defaults_extra_file = v; }},
    {"--defaults-file", agent_arg::value, "the only option file read",
     [](S& s, const std::string& v) { s.option_files.defaults_file = v; }},
    {"--dest", agent_arg::value, "MySQL database or dump file name",
     [](S& s, const std::string& v) {
         s.conv.dest = v;
         tk_trace(2, "\tgot dest %s", v.c_str());
     }},
    {"--dump", agent_arg::flag, "convert MS SQL database into dump file",
     [](S& s, const std::string&) {
         s.conv.direct = false;
         tk_trace(2, "\tconvert into dump files");
     }},
    {"--dump_syntax", agent_arg::value,
     "dump file syntax: old (before 3.23.6), new (3.23.6 or\n"
     "higher) or modern (MySQL 5.7.8 or higher, MariaDB 10.3+);\n"
     "without it the syntax last chosen in the wizard is used",
     apply_dump_syntax},
    {"--dump_target", agent_arg::value,
     "server a modern dump is for, its collations chosen to\n"
     "match: any (default: MySQL 5.7.8+ and MariaDB 10.3+),\n"
     "mysql-5.7, mysql-8.0 (8.0.16+), mariadb-10.3 or\n"
     "mariadb-10.10 (10.10+)",
     apply_dump_target},
    {"--galera_add_pk", agent_arg::flag,
     "into a Galera cluster: give a table without a primary\n"
     "key an invisible key column (tabulon_row_id); without\n"
     "it such a table is only reported",
     [](S& s, const std::string&) {
         s.conv.galera_add_pk = true;
         tk_trace(2, "\tgalera: add primary keys");
     }},
    {"--help", agent_arg::flag, "display this help message and exit",
     [](S&, const std::string&) { fail_and_exit(agent_usage_text()); }},
    {"--jobs", agent_arg::value,
     "tables copied at the same time into the MySQL server,\n"
     "each over connections of its own: 1 to 16 (default 1);\n"
     "a dump file is written one table after the other",
     apply_jobs},
    {"--lock_timeout", agent_arg::value,
     "seconds a change of the MySQL database (DROP, CREATE)\n"
     "waits for another session's lock (default 60)",
     [](S& s, const std::string& v) { s.timeouts.lock_s = timeout_seconds(v); }},
    {"--mode", agent_arg::value,
     "how to process an existing MySQL database\n"
     "(0 - overwrite the entire database, 1 - overwrite existing\n"
     "tables only, 2 - skip existing tables, 3 - merge)",
     apply_mode},
    {"--mssql_ca", agent_arg::value,
     "MS SQL: file of the CA certificates to verify the\n"
     "server's certificate and name by (encryption required\n"
     "unless --mssql_encrypt= says optional)",
     apply_mssql_ca},
    {"--mssql_encrypt", agent_arg::value,
     "MS SQL connection encryption: off, optional or\n"
     "required (default: the driver's configuration)",
     apply_mssql_encrypt},
    {"--mssqlh", agent_arg::value, "MS SQL server IP address or network name",
     [](S& s, const std::string& v) { s.mssql_host = v; }},
    {"--mssqlu", agent_arg::value, "MS SQL user name",
     [](S& s, const std::string& v) { s.mssql_user = v; }},
    {"--mssqlp", agent_arg::secret, "MS SQL user password (see note 6)",
     [](S& s, const std::string& v) { s.mssql_pswd = v; }},
    {"--mysqlh", agent_arg::value, "MySQL server IP address or network name",
     [](S& s, const std::string& v) { s.mysql_host = v; }},
    {"--mysqlu", agent_arg::value, "MySQL user name",
     [](S& s, const std::string& v) { s.mysql_user = v; }},
    {"--mysqlp", agent_arg::secret, "MySQL user password (see note 6)",
     [](S& s, const std::string& v) { s.mysql_pswd = v; }},
    {"--no-defaults", agent_arg::flag, "read no option file ([client] and [tabrun] groups)",
     [](S& s, const std::string&) { s.option_files.no_defaults = true; }},
    {"--objects", agent_arg::value,
     "objects other than tables to convert: tables (none),\n"
     "all, or a comma list of views, procedures, functions,\n"
     "triggers, sequences, synonyms, comments; without it\n"
     "every kind is tried and one left out is a notice; a\n"
     "named kind's object that does not arrive gives exit\n"
     "status 1",
     [](S& s, const std::string& v) {
         try {
             s.conv.objects = obj_scope_parse(v);
         } catch (const std::invalid_argument& e) {
             fail_and_exit(e.what());
         }
         tk_trace(2, "\tobjects %s", v.c_str());
     }},
    {"--plan", agent_arg::optional_value,
     "print what the conversion would create, rename, change\n"
     "or leave out, writing nothing (=json: as JSON); exit\n"
     "status 1 when anything would not arrive unchanged",
     apply_plan},
    {"--port", agent_arg::value, "MySQL port", apply_port},
    {"--read_timeout", agent_arg::value,
     "seconds to wait for any answer of either server\n"
     "(default 600)",
     [](S& s, const std::string& v) { s.timeouts.read_s = timeout_seconds(v); }},
    {"--resume", agent_arg::flag,
     "continue the direct run into the same MySQL database that\n"
     "stopped, with the same options: finished tables are kept,\n"
     "the one in progress goes on after its last committed rows",
     [](S& s, const std::string&) {
         s.conv.resume = true;
         tk_trace(2, "\tresume the stopped run");
     }},
    {"--skip_idx", agent_arg::flag, "skip converting indexes",
     [](S& s, const std::string&) {
         s.conv.skip_idx = true;
         tk_trace(2, "\tskip converting indexes");
     }},
    {"--src", agent_arg::value, "MS SQL database name",
     [](S& s, const std::string& v) {
         s.conv.src = v;
         tk_trace(2, "\tparse_cmd_line - got src %s", v.c_str());
     }},
    {"--ssl-ca", agent_arg::value, "MySQL: file of the CA certificates to verify the server by",
     [](S& s, const std::string& v) { s.tls.ca = v; }},
    {"--ssl-cert", agent_arg::value, "MySQL: file of the client certificate",
     [](S& s, const std::string& v) { s.tls.cert = v; }},
    {"--ssl-key", agent_arg::value, "MySQL: file of the client certificate's key",
     [](S& s, const std::string& v) { s.tls.key = v; }},
    {"--ssl-mode", agent_arg::value,
     "MySQL: DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY",
     apply_ssl_mode},
    {"--tab_def", agent_arg::flag, "convert table definitions only",
     [](S& s, const std::string&) {
         s.conv.tab_def = true;
         tk_trace(2, "\tconvert table definitions only");
     }},
    {"--tab_file", agent_arg::value,
     "file containing the list of tables to convert\n"
     "(one table name per line)",
     [](S&, const std::string& v) {
         tk_trace(2, "\tparse_cmd_line - got tab_file %s", v.c_str());
         process_tab_file(v);
     }},
    {"--verify", agent_arg::optional_value,
     "compare the source with the destination, every value\n"
     "in key order (=counts: row counts only); exit status 1\n"
     "when anything differs",
     apply_verify},
    {"--version", agent_arg::flag, "print the versions of TABRUN and its client libraries\nand exit",
     [](S&, const std::string&) { agent_print_version(); }},
};

// The row an argument names ("--name" or "--name=..."), or nullptr.
const agent_option_row* row_named(std::string_view arg)
{
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const agent_option_row& row : k_options)
        if (name == row.name) return &row;
    return nullptr;
}

// Traces one argument. A password option's value, and the value of an
// argument that names no option (it may be a misspelt password option),
// become "***".
void trace_argument(int index, std::string_view arg)
{
    const std::size_t equals = arg.find('=');
    const agent_option_row* row = row_named(arg);
    if (index > 0 && arg.starts_with("--") && equals != std::string_view::npos &&
        (!row || row->kind == agent_arg::secret)) {
        const std::string name(arg.substr(0, equals + 1));
        tk_trace(1, "parameter #%d: %s%s", index, name.c_str(), tk_masked_secret);
        return;
    }
    tk_trace(1, "parameter #%d: %s", index, std::string(arg).c_str());
}

// Ends the process for an argument the scanner refused.
[[noreturn]] void refuse(const tk_cmdli& scan)
{
    const std::string_view arg = scan.argument();
    const std::string name(arg.substr(0, arg.find('=')));
    switch (scan.problem()) {
    case tk_cmdli_problem::repeated: fail_and_exit(agent_msg_text(agent_msg::repeated_option, name));
    case tk_cmdli_problem::missing_value:
        fail_and_exit(agent_msg_text(agent_msg::missing_value, name) + "\n" + agent_usage_text());
    case tk_cmdli_problem::unexpected_value:
        fail_and_exit(agent_msg_text(agent_msg::unexpected_value, name) + "\n" + agent_usage_text());
    case tk_cmdli_problem::unknown:
    case tk_cmdli_problem::none: break;
    }
    // An unknown option is shown by its name only: its value may be a password.
    fail_and_exit(agent_msg_text(agent_msg::unknown_option, name) + "\n" + agent_usage_text());
}

std::vector<tk_cmdli_option> scanner_table()
{
    std::vector<tk_cmdli_option> table;
    for (std::size_t i = 0; i < std::size(k_options); ++i)
        table.push_back({static_cast<int>(i), k_options[i].name, k_options[i].kind != agent_arg::flag,
                         k_options[i].kind == agent_arg::optional_value});
    return table;
}
}  // namespace

std::span<const agent_option_row> agent_options() { return k_options; }

agent_checks& agent_requested_checks()
{
    static agent_checks checks;
    return checks;
}

std::vector<std::string> agent_option_usage_lines()
{
    constexpr std::size_t name_width = 15;  // the descriptions start in column 19
    const std::string indent(3 + name_width, ' ');
    std::vector<std::string> lines;
    for (const agent_option_row& row : k_options) {
        std::string head = std::string("   ") + row.name +
                           (row.kind == agent_arg::flag             ? ""
                            : row.kind == agent_arg::optional_value ? "[=..]"
                                                                    : "=...");
        head.append(head.size() < indent.size() ? indent.size() - head.size() : 1, ' ');
        bool first = true;
        for (const std::string& piece : tk_split(row.usage, '\n')) {
            lines.push_back((first ? head : indent) + piece);
            first = false;
        }
    }
    return lines;
}

std::vector<std::string> agent_take_arguments(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        const agent_option_row* row = row_named(argv[i]);
        if (!row || row->kind != agent_arg::secret) continue;
        char* value = std::strchr(argv[i], '=');
        if (value) {
            ++value;
        } else if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
            value = argv[++i];  // "--mysqlp PASSWORD"
        } else {
            continue;
        }
        for (char* p = value; *p; ++p) *p = 'x';
    }
    return args;
}

namespace {
std::optional<std::string> g_stray_argument;  // the first free argument of the last parse
}  // namespace

void agent_refuse_stray_argument()
{
    if (!g_stray_argument) fail_and_exit(agent_msg::usage);
    // Named before the usage text; a value after "=" is left out (it may be
    // a password given to a misspelt option).
    const std::string_view stray = *g_stray_argument;
    const std::string shown(stray.substr(0, stray.find('=')));
    if (stray.size() > 1 && stray[0] == '-')
        fail_and_exit(agent_msg_text(agent_msg::one_dash_option, shown) + "\n" + agent_usage_text());
    fail_and_exit(agent_msg_text(agent_msg::stray_argument, shown) + "\n" + agent_usage_text());
}

void agent_wipe_secret_arguments(std::vector<std::string>& args) noexcept
{
    for (std::size_t i = 1; i < args.size(); ++i) {
        const agent_option_row* row = row_named(args[i]);
        if (!row || row->kind != agent_arg::secret) continue;
        const std::size_t equals = args[i].find('=');
        if (equals != std::string::npos) {
            ::explicit_bzero(args[i].data() + equals + 1, args[i].size() - equals - 1);
        } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
            ++i;  // "--mysqlp PASSWORD"
            ::explicit_bzero(args[i].data(), args[i].size());
        }
    }
}

bool parse_cmd_line(int argc, char* const* argv)
{
    tk_trace(2, "parse_cmd_line");
    for (int i = 0; i < argc; ++i) {
        trace_argument(i, argv[i]);
        const agent_option_row* row = i > 0 ? row_named(argv[i]) : nullptr;
        if (row && row->kind == agent_arg::secret && !std::strchr(argv[i], '=') && i + 1 < argc &&
            std::strncmp(argv[i + 1], "--", 2) != 0)
            tk_trace(1, "parameter #%d: %s", ++i, tk_masked_secret);  // "--mysqlp PASSWORD"
    }
    tabulon_convertor& conv = tabulon_convertor::instance();
    agent_parse_state state{conv};
    const std::vector<tk_cmdli_option> table = scanner_table();
    tk_cmdli scan(argc, argv, table);
    for (; scan.has_more(); scan.next()) {
        if (scan.id() == tk_cmdli::free_id) continue;  // counted by the scanner
        if (scan.id() == tk_cmdli::bad_id) refuse(scan);
        const agent_option_row& row = k_options[static_cast<std::size_t>(scan.id())];
        state.given.insert(row.name);
        row.apply(state, scan.value());
    }
    if (scan.free_count() > 0) {
        g_stray_argument = scan.free_arg(0);
        return false;
    }
    const agent_checks& checks = agent_requested_checks();
    if (checks.plan != agent_checks::plan_form::none && checks.verify != agent_checks::verify_kind::none)
        fail_and_exit(agent_msg::plan_and_verify);
    if (checks.verify != agent_checks::verify_kind::none && !conv.direct) fail_and_exit(agent_msg::verify_dump);
    if (conv.resume && !conv.direct) fail_and_exit(agent_msg::resume_dump);
    if (conv.resume && (checks.plan != agent_checks::plan_form::none || checks.verify != agent_checks::verify_kind::none))
        fail_and_exit(agent_msg::resume_check);
    if (!conv.dump.target.empty() && (conv.direct || !conv.dump.modern))
        fail_and_exit(agent_msg::dump_target_not_modern);
    if (conv.src.empty()) fail_and_exit(agent_msg::no_source);
    if (conv.dest.empty()) fail_and_exit(agent_msg::no_destination);
    apply_option_files(state);
    // TABULON_MSSQL_PASSWORD serves a MS SQL user; without one the login
    // stays Windows authentication.
    std::string mssql_pswd = agent_resolve_password(
        state.mssql_pswd, state.mssql_user.empty() ? nullptr : "TABULON_MSSQL_PASSWORD",
        "Enter MS SQL password: ");
    conv.sec_log = state.mssql_user.empty() && mssql_pswd.empty();
    conv.set_mssql_login(state.mssql_host, state.mssql_user, mssql_pswd);
    std::string mysql_pswd =
        conv.direct ? agent_resolve_password(state.mysql_pswd, "MYSQL_PWD", "Enter MySQL password: ")
                    : state.mysql_pswd.value_or("");
    conv.store_mysql_settings(state.mysql_host, state.mysql_user, mysql_pswd, state.port);
    conv.set_timeouts(state.timeouts);
    conv.mysql_engine().set_tls(state.tls);
    // A CA file asks for a checked, hence encrypted, connection.
    if (!state.mssql_tls.ca_file.empty()) {
        if (state.mssql_tls.encryption == mss_encryption::off) fail_and_exit(agent_msg::mssql_ca_unencrypted);
        if (state.mssql_tls.encryption == mss_encryption::driver_default)
            state.mssql_tls.encryption = mss_encryption::required;
    }
    conv.mssql_engine().set_tls(state.mssql_tls);
    // The converter keeps the one copy the logins need.
    for (std::optional<std::string>* given : {&state.mssql_pswd, &state.mysql_pswd})
        if (*given) agent_wipe(**given);
    agent_wipe(mssql_pswd);
    agent_wipe(mysql_pswd);
    return true;
}

namespace {
// The names of a table-list file's text, in file order, each once.
std::vector<std::string> table_names_of(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> names;
    std::unordered_map<std::string, int> seen;  // folded name -> times listed
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) stop = text.size();
        std::string_view line = text.substr(start, stop - start);
        start = stop + ((text.compare(stop, 2, "\r\n") == 0) ? 2 : 1);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        std::string name(line.substr(first, line.find_last_not_of(" \t") - first + 1));
        const int times = ++seen[tk_fold(name)];
        if (times == 1) {
            names.push_back(std::move(name));
        } else if (times == 2) {  // reported once however often it comes again
            std::fprintf(stdout, "%s\n", agent_msg_text(agent_msg::table_listed_twice, name).c_str());
        }
    }
    std::fflush(stdout);
    return names;
}

// A text file holds UTF-8 and no control character but tabs and line ends.
bool is_text(std::string_view text)
{
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7F) return false;
    }
    return tk_is_utf8(text);
}
}  // namespace

void process_tab_file(const std::string& path)
{
    tk_trace(1, "process_tab_file(%s)", path.c_str());
    std::string text;
    int error = 0;
    switch (tk_read_regular_file(path, agent_table_file_max_size, text, error)) {
    case tk_read_result::ok: break;
    case tk_read_result::missing: fail_and_exit(agent_msg::no_table_file);
    case tk_read_result::not_regular: fail_and_exit(agent_msg::table_file_not_regular);
    case tk_read_result::too_large: fail_and_exit(agent_msg::table_file_too_large);
    case tk_read_result::failed:
        fail_and_exit(agent_msg_text(agent_msg::table_file_unreadable, std::strerror(error)));
    }
    if (!is_text(text)) fail_and_exit(agent_msg::table_file_not_text);
    tabulon_convertor::instance().tables = table_names_of(text);
}
