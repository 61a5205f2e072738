// The console agent's entry steps, its fatal-message routine and its
// console error report.
//
// Steps of a run (agent_main):
//   1 error handler (agent_error_handler with the OLE DB and MySQL tables)
//   2 converter, dump options loaded, direct := true
//   3 options (parse_cmd_line) or the usage text
//   4 agent_connect_source     5 agent_check_source_database
//   6 agent_connect_destination (direct mode only)
//   7 check_dest               8 agent_convert
//   9 converter destroyed (dump options stored); exit status 0, or 1 after
//     a summary line when the run reported failures
// Steps 3 to 8 run inside one guard: a tk_exception goes to
// agent_handle_error, any other std::exception to fail_and_exit.
#pragma once

#include <string>

#include "TK/tk_errco.h"
#include "agent/agent_msgs.h"
#include "common/tab_run.h"

// Journals the message at level 3, writes it and a line end to standard
// error and ends the process with status 255 (the agent's -1). The
// converter's destructor does not run, so no setting is stored.
[[noreturn]] void fail_and_exit(const std::string& message);
// The same with the text of a message-table row (the usage row gives the
// usage text).
[[noreturn]] void fail_and_exit(agent_msg id);

// Writes the versions of TABRUN, the product and the client libraries on
// standard output and ends the process with status 0 (--version).
[[noreturn]] void agent_print_version();

// Hands a failure to the error handler (level argument 0): level 2 prints
// "Internal error: " + description and exits 255; otherwise "Error:" and
// the message on one line; level 1 then exits 255, level 0 returns so the
// run can go on.
void agent_handle_error(const tk_exception& e);

// Step 4: log in to the MS SQL server.
void agent_connect_source();
// Step 5: the source database must exist ("Database '%s' does not exist").
void agent_check_source_database();
// Step 6: connect to the MySQL server (direct mode only).
void agent_connect_destination();
// Step 7: prepare the destination named by --dest=. For a dump: the
// dump-file check (the existing file stays until the new dump replaces it).
// Direct: the server's own databases are refused, the database's server
// lock is taken (a second run into it is refused), then mode 0 drops an
// existing database.
void check_dest(const std::string& dest);
// Step 8: run the conversion on this thread and return what it achieved.
tab_outcome agent_convert();
// The status line of a table being copied ("Orders: 1,200 / 8,000 rows,
// 2,400 rows/s, 0:03 left"); a rate of 0 and a negative time are left out.
std::string agent_progress_text(const std::string& table, long long done, long long total, long long rate,
                                long long seconds_left);

// The run's time for its summary: seconds with one decimal ("2.4 s").
std::string agent_seconds_text(double seconds);
// The line that closes a conversion: for a clean run "Conversion complete:
// 13 tables, 3,308 rows, 13 foreign keys in 2.4 s"; for one with losses
// the handler's summary line with the time ("...; the run took 2.4 s.");
// "" for a run that did not reach its end.
std::string agent_summary_line(tab_outcome outcome, const tab_run_totals& totals, const std::string& losses_line,
                               double seconds);

// The whole agent; returns the process exit status.
int agent_main(int argc, char** argv);
