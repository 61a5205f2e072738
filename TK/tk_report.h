// What a conversion changed or could not carry over, told to the user.
//
// Every layer reports through tk_report: a rename is a notice (nothing was
// lost), anything left out or altered is a loss of one kind. The program
// installs one sink (the error handler does) that shows the line and counts
// the losses, so that the run's outcome and exit status can say so. Without
// a sink a report goes to the journal only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The kinds of reports. `notice` is informational (a name changed, the data
// is whole); every other kind is something of the source that did not arrive
// as it was.
enum class tk_loss {
    notice,         // a rename or other visible change that loses nothing
    table,          // a table that was not converted
    row,            // a row that did not arrive
    value,          // a value that was left out or changed in a row that arrived
    column,         // a column attribute (type narrowed, AUTO_INCREMENT removed ...)
    default_value,  // a column default that was dropped
    index,          // an index or key that was not created or was relaxed
    foreign_key,    // a foreign key that was not created
    other,          // anything else the run could not carry over
};

inline constexpr std::size_t tk_loss_kinds = static_cast<std::size_t>(tk_loss::other) + 1;

// "notice", "table", "row", ... (for the journal and tests).
const char* tk_loss_name(tk_loss kind) noexcept;

using tk_report_sink = std::function<void(tk_loss kind, const std::string& text)>;

// Installs the process's sink (an empty one removes it) and returns the one
// it replaces. Not meant to change while a run reports.
tk_report_sink tk_set_report_sink(tk_report_sink sink);

// Traces "Report (%s): %s" at level 3 and hands the report to the sink.
// `text` is the whole line as the user reads it, without a prefix.
void tk_report(tk_loss kind, const std::string& text);
