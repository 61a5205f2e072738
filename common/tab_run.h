// Types of the conversion run that the converter's header and its callers
// share: how the run obtains its source database, and how the last run ended.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "TK/tk_errco.h"

class udb_database;
class udb_validator;

// The destination name of the listed table `name` by the run's table-name
// validator (engine::create_tn_validator of the table list), recorded in it
// as taken: call it for the tables in list order, as the run does.
std::string tab_take_dest_name(udb_validator& validator, const std::string& name);

// Opens the source database read-only for a source database name; the
// caller owns the result. Failures raise the tk_exception family.
using tab_source_opener = std::function<std::unique_ptr<udb_database>(const std::string& name)>;

// Opens the destination database for a run; the caller owns the result.
using tab_dest_opener = std::function<std::unique_ptr<udb_database>()>;

// How the last run ended.
enum class tab_run_status {
    not_run,     // no run yet
    completed,   // every table was visited and the foreign keys step ran
                 // (single rows or tables may have failed and been reported)
    not_opened,  // the source or the destination could not be opened
    failed,      // an error outside the table loop ended the run
    aborted,     // the user chose to abort (tk_final_exception)
};

// What a run achieved, told the same way by the agent's exit status and the
// wizard's finish page.
enum class tab_outcome {
    not_run,                // no run yet, or its source or destination could not be opened
    completed_clean,        // every selected table, row, index and foreign key arrived
    completed_with_losses,  // the run reached its end; failures were reported on the way
    aborted,                // the run stopped before its end (user, stopping error, lost connection)
};

// What a run carried over: the tables it created or filled, the rows that
// arrived in them and the foreign keys it made.
struct tab_run_totals {
    int tables = 0;
    long long rows = 0;
    int foreign_keys = 0;
};

// Exit statuses of the outcomes.
inline constexpr int tab_exit_clean = 0;
inline constexpr int tab_exit_with_losses = 1;
inline constexpr int tab_exit_not_completed = 255;

// 0 for a clean run, 1 for a run that reached its end with losses, 255 for
// one that could not run or stopped.
int tab_exit_status(tab_outcome outcome) noexcept;

// The outcome of a run that ended with `status` after `losses` reported
// failures.
tab_outcome tab_outcome_of(tab_run_status status, int losses) noexcept;

// Product name and version written as the dump file's creator.
inline constexpr const char* tab_creator_text = "Tabulon 3.3";

// The dump-file destination check: the name must not be a folder nor name
// a device, pipe or socket (nothing is opened then), an existing file must
// be writable, and its folder (the current one when the name has none) must
// exist. Raises tk_exception level 1 with the message otherwise. An existing
// dump is not removed: the run replaces it only once the new one is whole.
void check_dest_file(const std::string& file_name);

// Rows of one table failing with the same error that are shown one by one;
// the rest are counted and told in one line at the table's end.
inline constexpr long long tab_shown_same_errors = 100;

// Whether a row's failure says the destination is full: the table (the
// table's copy stops), the disk (the run stops), or neither.
enum class tab_storage_full { no, table, disk };
tab_storage_full tab_storage_full_of(const tk_exception& e);
class error_handler;
// The one message of a copy stopped by a full table or disk: the server's
// text, then how many rows were not sent. Level 1 for a full disk (the run
// stops), 0 for a full table.
tk_exception tab_storage_full_error(const tk_exception& e, const error_handler& handler, const std::string& table,
                                    long long rest, tab_storage_full full);

// Ends the destination's writing where that can fail (a dump file is
// flushed and closed); raises the tk_exception family when it fails, so a
// lost dump is never reported as a finished run.
void finish_dest_base(udb_database& dest);

// The default source: the MS SQL engine's database `name`, read-only.
std::unique_ptr<udb_database> open_mss_source(const std::string& name);
