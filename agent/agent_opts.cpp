// parse_cmd_line and process_tab_file: the agent's options land in the
// converter.
#include "agent/agent_opts.h"

#include <charconv>
#include <cstring>
#include <fstream>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "agent/agent_msgs.h"
#include "agent/agent_run.h"
#include "common/tab_conv.h"

const tk_cmdli_option k_agent_options[] = {
    {opt_dest, "--dest="},
    {opt_dump_syntax, "--dump_syntax="},
    {opt_dump, "--dump"},
    {opt_help, "--help"},
    {opt_mode, "--mode="},
    {opt_mssqlh, "--mssqlh="},
    {opt_mssqlu, "--mssqlu="},
    {opt_mssqlp, "--mssqlp="},
    {opt_mysqlh, "--mysqlh="},
    {opt_mysqlu, "--mysqlu="},
    {opt_mysqlp, "--mysqlp="},
    {opt_port, "--port="},
    {opt_skip_idx, "--skip_idx"},
    {opt_src, "--src="},
    {opt_tab_def, "--tab_def"},
    {opt_tab_file, "--tab_file="},
    {0, ""},
};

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
// Traces one argument; the values of the password options become "***".
void trace_argument(int index, const char* arg)
{
    for (const char* secret : {"--mssqlp=", "--mysqlp="}) {
        if (std::strncmp(arg, secret, std::strlen(secret)) == 0) {
            tk_trace(1, "parameter #%d: %s%s", index, secret, tk_masked_secret);
            return;
        }
    }
    tk_trace(1, "parameter #%d: %s", index, arg);
}

// Applies "--dump_syntax=": old, new or modern.
void apply_dump_syntax(dmp_options& dump, const std::string& value)
{
    tk_trace(2, "\tgot dump syntax %s", value.c_str());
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

// Connection values gathered while scanning; applied after the checks.
struct login_values {
    std::string mssql_host, mssql_user, mssql_pswd;
    std::string mysql_host, mysql_user, mysql_pswd;
    std::string port = "3306";
};
}  // namespace

bool parse_cmd_line(int argc, char* const* argv)
{
    tk_trace(2, "parse_cmd_line");
    for (int i = 0; i < argc; ++i) trace_argument(i, argv[i]);
    tabulon_convertor& conv = tabulon_convertor::instance();
    login_values login;
    tk_cmdli scan(argc, argv, k_agent_options);
    for (; scan.has_more(); scan.next()) {
        const char* value = scan.value();
        switch (scan.id()) {
        case opt_dest:
            conv.dest = value;
            tk_trace(2, "\tgot dest %s", value);
            break;
        case opt_dump:
            conv.direct = false;
            tk_trace(2, "\tconvert into dump files");
            break;
        case opt_dump_syntax: apply_dump_syntax(conv.dump, value); break;
        case opt_help: fail_and_exit(agent_usage_text());
        case opt_mode: {
            int mode = 0;
            if (!agent_parse_mode(value, mode)) fail_and_exit(agent_msg::invalid_mode);
            tk_trace(2, "\tgot mode %d", mode);
            conv.set_mode(mode);
            break;
        }
        case opt_mssqlh: login.mssql_host = value; break;
        case opt_mssqlu: login.mssql_user = value; break;
        case opt_mssqlp: login.mssql_pswd = value; break;
        case opt_mysqlh: login.mysql_host = value; break;
        case opt_mysqlu: login.mysql_user = value; break;
        case opt_mysqlp: login.mysql_pswd = value; break;
        case opt_port: login.port = value; break;
        case opt_skip_idx:
            conv.skip_idx = true;
            tk_trace(2, "\tskip converting indexes");
            break;
        case opt_src:
            conv.src = value;
            tk_trace(2, "\tparse_cmd_line - got src %s", value);
            break;
        case opt_tab_def:
            conv.tab_def = true;
            tk_trace(2, "\tconvert table definitions only");
            break;
        case opt_tab_file:
            tk_trace(2, "\tparse_cmd_line - got tab_file %s", value);
            process_tab_file(value);
            break;
        default: break;  // a free argument: counted by the scanner
        }
    }
    if (scan.free_count() > 0) return false;
    if (conv.src.empty()) fail_and_exit(agent_msg::no_source);
    if (conv.dest.empty()) fail_and_exit(agent_msg::no_destination);
    conv.sec_log = login.mssql_user.empty() && login.mssql_pswd.empty();
    conv.set_mssql_login(login.mssql_host, login.mssql_user, login.mssql_pswd);
    conv.store_mysql_settings(login.mysql_host, login.mysql_user, login.mysql_pswd, login.port);
    return true;
}

void process_tab_file(const std::string& path)
{
    tk_trace(1, "process_tab_file(%s)", path.c_str());
    if (!tk_is_file_exist(path, tk_open_read)) fail_and_exit(agent_msg::no_table_file);
    std::ifstream in(path, std::ios::binary);
    if (!in) fail_and_exit(agent_msg::no_table_file);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    if (in.bad()) throw tk_exception_ex(EIO);
    tabulon_convertor::instance().tables = std::move(names);
}
