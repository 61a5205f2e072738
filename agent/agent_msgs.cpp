// The agent's message table lookup and its usage text.
#include "agent/agent_msgs.h"

#include <cstdio>

#include "TK/tk_errco.h"

const agent_msg_row& agent_msg_lookup(agent_msg id)
{
    for (const agent_msg_row& row : k_agent_msgs)
        if (row.id == id) return row;
    throw tk_mail_assertion(__FILE__, __LINE__);
}

namespace {
// Line 1 is formatted with the version; the maker's notice follows it.
constexpr const char* k_usage_lines[] = {
    "TABRUN v%d.%d, Copyright (c) Quillmarch. All rights reserved.",
    "Usage: TABRUN.EXE OPTIONS",
    "",
    "   --dest=...     MySQL database or dump file name",
    "   --dump         convert MS SQL database into dump file",
    "   --dump_syntax=... dump file syntax: old (before 3.23.6), new (3.23.6 or",
    "                  higher) or modern (MySQL 5.5.3 or higher and MariaDB);",
    "                  without it the syntax last chosen in the wizard is used",
    "   --help         display this help message and exit",
    "   --mode=...     how to process an existing MySQL database",
    "                  (0 - overwrite the entire database, 1 - overwrite existing",
    "                  tables only, 2 - skip existing tables, 3 - merge)",
    "   --mssqlh=...   MS SQL server IP address or network name",
    "   --mssqlu=...   MS SQL user name",
    "   --mssqlp=...   MS SQL user password",
    "   --mysqlh=...   MySQL server IP address or network name",
    "   --mysqlu=...   MySQL user name",
    "   --mysqlp=...   MySQL user password",
    "   --port=...     MySQL port",
    "   --skip_idx     skip converting indexes",
    "   --src=...      MS SQL database name",
    "   --tab_def      convert table definitions only",
    "   --tab_file=... file containing the list of tables to convert",
    "                  (one table name per line)",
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
};
}  // namespace

std::string agent_usage_text()
{
    char first[128];
    std::snprintf(first, sizeof first, k_usage_lines[0], agent_version_major, agent_version_minor);
    std::string text = first;
    for (std::size_t i = 1; i < std::size(k_usage_lines); ++i) {
        text += '\n';
        text += k_usage_lines[i];
    }
    return text;
}
