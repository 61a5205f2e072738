// The agent's message table lookup and its usage text.
#include "agent/agent_msgs.h"

#include <cstdio>

#include "TK/tk_errco.h"
#include "TK/tk_utils.h"
#include "agent/agent_opts.h"

const agent_msg_row& agent_msg_lookup(agent_msg id)
{
    for (const agent_msg_row& row : k_agent_msgs)
        if (row.id == id) return row;
    TK_FAIL("the agent's message table has no row for message " +
            std::to_string(static_cast<int>(id)));
}

std::string agent_msg_text(agent_msg id, std::string_view argument)
{
    const agent_msg_row& row = agent_msg_lookup(id);
    TK_ASSERT(row.text != nullptr);
    std::string text = row.text;
    const std::string shown = tk_printable(argument);
    for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + shown.size()))
        text.replace(at, 2, shown);
    return text;
}

namespace {
// Line 1 is formatted with the version; the maker's notice follows it. The
// options' lines come from the option table, between the head and the notes.
constexpr const char* k_usage_head[] = {
    "TABRUN v%d.%d, Copyright (c) Quillmarch. All rights reserved.",
    "Usage: TABRUN.EXE OPTIONS",
    "",
};
constexpr const char* k_usage_notes[] = {
    "",
    "NOTES:",
    "   1) You can omit 'mssqlh' or 'mysqlh' to connect local database server.",
    "   2) You can omit 'mssqlu' and 'mssqlp' parameters to connect to MS SQL",
    "      server using Windows authentication.",
    "   3) It is necessary to specify 'port' parameter only if it deffers from",
    "      the default MySQL port 3306.",
    "   4) If you omit 'tab_file' parameter, all database tables will be converted.",
    "   5) If you omit 'mode' parameter, default mode 'overwrite the entire",
    "      database' will be used.",
    "   6) Passwords: without 'mysqlp' the MySQL password is taken from the",
    "      environment variable MYSQL_PWD, and with 'mssqlu' but without 'mssqlp'",
    "      the MS SQL password from TABULON_MSSQL_PASSWORD. 'mysqlp=' or 'mssqlp='",
    "      with no value asks for the password when the input is a terminal.",
    "      A password given on the command line is hidden from the process list",
    "      once TABRUN starts, but other programs may have seen it before.",
};
}  // namespace

std::string agent_usage_text()
{
    char first[128];
    std::snprintf(first, sizeof first, k_usage_head[0], agent_version_major, agent_version_minor);
    std::string text = first;
    auto add = [&text](const std::string& line) {
        text += '\n';
        text += line;
    };
    for (std::size_t i = 1; i < std::size(k_usage_head); ++i) add(k_usage_head[i]);
    for (const std::string& line : agent_option_usage_lines()) add(line);
    for (const char* line : k_usage_notes) add(line);
    return text;
}
