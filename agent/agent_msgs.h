// The console agent's messages, exit statuses and usage text, in one table
// that the agent and its tests read.
#pragma once

#include <string>
#include <string_view>

// Exit statuses: 0 everything selected arrived; 1 the run reached its end
// but reported failures (a summary line closes its output); 255 the run
// could not run or stopped (the agent's "-1").
inline constexpr int agent_exit_ok = 0;
inline constexpr int agent_exit_with_losses = 1;
inline constexpr int agent_exit_failure = 255;

inline constexpr int agent_version_major = 3;
inline constexpr int agent_version_minor = 2;

enum class agent_msg {
    usage,                // no argument, a free argument or --help: the usage text
    unknown_option,       // "--" and a name of no option (%s: the argument); usage follows
    missing_value,        // an option that takes a value, without "=" (%s: its name); usage follows
    unexpected_value,     // a flag with "=..." (%s: its name); usage follows
    repeated_option,      // an option given twice (%s: its name)
    stray_argument,       // an argument that is no option (%s: it, up to "="); usage follows
    one_dash_option,      // "-name": one dash (%s: it, up to "="); usage follows
    invalid_mode,         // --mode= other than 0, 1, 2, 3
    invalid_dump_syntax,  // --dump_syntax= other than old, new, modern
    invalid_dump_target,  // --dump_target= not a name of sql_dump_targets()
    dump_target_not_modern,  // --dump_target= without a modern dump
    invalid_plan,         // --plan= other than text, json
    invalid_verify,       // --verify= other than counts
    plan_and_verify,      // --plan and --verify together
    verify_dump,          // --verify with --dump
    resume_dump,          // --resume with --dump
    resume_check,         // --resume with --plan or --verify
    invalid_port,         // --port= not a port number
    invalid_ssl_mode,     // --ssl-mode= not one of the MySQL clients' modes
    invalid_mssql_encrypt,  // --mssql_encrypt= not off, optional, required
    mssql_ca_unreadable,  // --mssql_ca= names no readable regular file (%s: the name)
    mssql_ca_unencrypted, // --mssql_ca= with --mssql_encrypt=off
    invalid_timeout,      // --connect_timeout=, --read_timeout=, --lock_timeout= not 1 to 2592000
    invalid_jobs,         // --jobs= not 1 to 16; usage follows
    no_source,            // no --src= or an empty one
    no_destination,       // no --dest= or an empty one
    no_table_file,        // --tab_file= names no file
    table_file_unreadable,  // --tab_file= names a file that cannot be read (%s: the reason)
    table_file_not_text,  // --tab_file= names a binary file or one that is not UTF-8
    table_file_not_regular,  // --tab_file= names a FIFO, device, socket or folder
    table_file_too_large,    // --tab_file= names a file over 16 MiB
    table_listed_twice,   // a table-list name met again (%s: the name); the run goes on
    no_source_database,   // the source database is not on the server (%s: its name)
};

struct agent_msg_row {
    agent_msg id;
    const char* text;  // printf format where the row says so; null for the usage text
    int exit_status;
};

inline constexpr agent_msg_row k_agent_msgs[] = {
    {agent_msg::usage, nullptr, agent_exit_failure},
    {agent_msg::unknown_option, "Unknown option %s", agent_exit_failure},
    {agent_msg::missing_value, "Option %s needs a value (%s=...)", agent_exit_failure},
    {agent_msg::unexpected_value, "Option %s takes no value", agent_exit_failure},
    {agent_msg::repeated_option, "Option %s is given more than once", agent_exit_failure},
    {agent_msg::stray_argument, "Unexpected argument %s (options begin with --)", agent_exit_failure},
    {agent_msg::one_dash_option, "Unknown option %s (options begin with two dashes)", agent_exit_failure},
    {agent_msg::invalid_mode, "Invalid merge/overwrite mode", agent_exit_failure},
    {agent_msg::invalid_dump_syntax, "Invalid dump syntax", agent_exit_failure},
    {agent_msg::invalid_dump_target,
     "Invalid dump target (any, mysql-5.7, mysql-8.0, mariadb-10.3 or mariadb-10.10)", agent_exit_failure},
    {agent_msg::dump_target_not_modern,
     "--dump_target= names the server a dump in the modern syntax is for: give it with --dump and "
     "--dump_syntax=modern",
     agent_exit_failure},
    {agent_msg::invalid_plan, "Invalid plan format (text or json)", agent_exit_failure},
    {agent_msg::invalid_verify, "Invalid verification (--verify or --verify=counts)", agent_exit_failure},
    {agent_msg::plan_and_verify, "--plan and --verify cannot be given together", agent_exit_failure},
    {agent_msg::verify_dump,
     "--verify compares with a MySQL database: load the dump there and give its name with --dest",
     agent_exit_failure},
    {agent_msg::resume_dump,
     "--resume continues a direct run into a MySQL server; a dump file cannot be resumed: run the dump again",
     agent_exit_failure},
    {agent_msg::resume_check, "--resume continues a conversion; it does not go with --plan or --verify",
     agent_exit_failure},
    {agent_msg::invalid_port, "Invalid port number", agent_exit_failure},
    {agent_msg::invalid_ssl_mode,
     "Invalid SSL mode (DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY)", agent_exit_failure},
    {agent_msg::invalid_mssql_encrypt, "Invalid SQL Server encryption (off, optional or required)",
     agent_exit_failure},
    {agent_msg::mssql_ca_unreadable, "SQL Server CA file %s is not a readable file", agent_exit_failure},
    {agent_msg::mssql_ca_unencrypted,
     "--mssql_ca= checks the certificate of an encrypted connection: it cannot go with --mssql_encrypt=off",
     agent_exit_failure},
    {agent_msg::invalid_timeout, "Invalid timeout (whole seconds from 1 to 2592000)", agent_exit_failure},
    {agent_msg::invalid_jobs, "Invalid number of jobs (a whole number from 1 to 16)", agent_exit_failure},
    {agent_msg::no_source, "You should enter source MS SQL database name", agent_exit_failure},
    {agent_msg::no_destination, "You should enter destination MySQL database or dump file name",
     agent_exit_failure},
    {agent_msg::no_table_file,
     "Table names file does not exist.\nPlease verify the correct path/name was given.",
     agent_exit_failure},
    {agent_msg::table_file_unreadable,
     "Table names file cannot be read (%s).\nPlease verify the correct path/name was given.",
     agent_exit_failure},
    {agent_msg::table_file_not_text,
     "Table names file is not a text file (binary, or not UTF-8).\nPlease verify the correct "
     "path/name was given.",
     agent_exit_failure},
    {agent_msg::table_file_not_regular,
     "Table names file is not a regular file (a pipe, device, socket or folder).\nPlease verify the correct "
     "path/name was given.",
     agent_exit_failure},
    {agent_msg::table_file_too_large,
     "Table names file is larger than 16 MiB.\nPlease verify the correct path/name was given.", agent_exit_failure},
    {agent_msg::table_listed_twice, "Table %s is listed more than once; it is converted once",
     agent_exit_ok},
    {agent_msg::no_source_database, "Database '%s' does not exist", agent_exit_failure},
};

// The row of a message (every agent_msg has one).
const agent_msg_row& agent_msg_lookup(agent_msg id);

// The row's text with every "%s" replaced by the argument (shown escaped:
// control characters never reach the terminal).
std::string agent_msg_text(agent_msg id, std::string_view argument = {});

// The usage text: its lines joined by single line ends, no line end after
// the last, version 3.2 in the first line. The options' lines come from the
// option table (agent_opts.h).
std::string agent_usage_text();
