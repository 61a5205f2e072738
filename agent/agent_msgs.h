// The console agent's messages, exit statuses and usage text, in one table
// that the agent and its tests read.
#pragma once

#include <string>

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
    invalid_mode,         // --mode= other than 0, 1, 2, 3
    invalid_dump_syntax,  // --dump_syntax= other than old, new, modern
    no_source,            // no --src= or an empty one
    no_destination,       // no --dest= or an empty one
    no_table_file,        // --tab_file= names no readable file
    no_source_database,   // the source database is not on the server (%s: its name)
};

struct agent_msg_row {
    agent_msg id;
    const char* text;  // printf format where the row says so; null for the usage text
    int exit_status;
};

inline constexpr agent_msg_row k_agent_msgs[] = {
    {agent_msg::usage, nullptr, agent_exit_failure},
    {agent_msg::invalid_mode, "Invalid merge/overwrite mode", agent_exit_failure},
    {agent_msg::invalid_dump_syntax, "Invalid dump syntax", agent_exit_failure},
    {agent_msg::no_source, "You should enter source MS SQL database name", agent_exit_failure},
    {agent_msg::no_destination, "You should enter destination MySQL database or dump file name",
     agent_exit_failure},
    {agent_msg::no_table_file,
     "Table names file does not exist.\nPlease verify the correct path/name was given.",
     agent_exit_failure},
    {agent_msg::no_source_database, "Database '%s' does not exist", agent_exit_failure},
};

// The row of a message (every agent_msg has one).
const agent_msg_row& agent_msg_lookup(agent_msg id);

// The usage text: its lines joined by single line ends, no line end after
// the last, version 3.2 in the first line.
std::string agent_usage_text();
