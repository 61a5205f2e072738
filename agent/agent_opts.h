// The console agent's command line: option table, parse_cmd_line and the
// table-list file.
#pragma once

#include <string>

#include "TK/tk_cmdli.h"

// Option identifiers (as reported by tk_cmdli).
enum agent_option : int {
    opt_dest = 0,
    opt_dump = 1,
    opt_help = 2,
    opt_mode = 3,
    opt_mssqlh = 4,
    opt_mssqlu = 5,
    opt_mssqlp = 6,
    opt_mysqlh = 7,
    opt_mysqlu = 8,
    opt_mysqlp = 9,
    opt_port = 10,
    opt_skip_idx = 11,
    opt_src = 12,
    opt_tab_def = 13,
    opt_tab_file = 14,
    opt_dump_syntax = 15,
};

// The option table, ending with the empty prefix. "--dump_syntax=" comes
// before "--dump": prefixes match in table order.
extern const tk_cmdli_option k_agent_options[];

// Applies the arguments to the converter's single instance. Returns false
// when the usage text must be shown (a free argument). Ends the process
// through fail_and_exit for --help and for invalid or missing values.
// Passwords are traced as "***".
bool parse_cmd_line(int argc, char* const* argv);

// Replaces the converter's table list with the non-empty lines of the file
// (CR LF or LF line ends, lines of any length, taken verbatim). A file that
// cannot be opened ends the process with its message.
void process_tab_file(const std::string& path);

// Reads a --mode= value: only the texts "0" to "3" are valid.
bool agent_parse_mode(const char* text, int& mode);
