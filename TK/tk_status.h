// The self-updating status line of a console program: one line on standard
// error, rewritten in place ("\r", the text, erase to the end of the line),
// shown only when standard error is a terminal and the line is enabled.
// Every other console line first erases it, so that no message is written
// into the middle of a status.
#pragma once

#include <mutex>
#include <string>

// Turns the status line on when `on` and standard error is a terminal;
// off otherwise (off by default: scripts and files see nothing).
void tk_status_enable(bool on);
bool tk_status_enabled();
// Shows `text` as the status line (nothing when disabled).
void tk_status_show(const std::string& text);
// Erases a shown status line; call before writing any other console line.
void tk_status_clear();
// The console's lock, which the status line takes too: held while a line,
// or lines that belong together, are written, so that threads writing at
// once never mix their lines. The same thread may take it again.
std::unique_lock<std::recursive_mutex> tk_console_lock();

// "1,234,567": a count with thousands separators.
std::string tk_group_digits(long long value);
// "0:07", "12:05", "1:02:03": seconds as a duration.
std::string tk_duration_text(long long seconds);
// The figures of a copy in progress: "1,200 / 8,000 rows, 2,400 rows/s,
// 0:03 left", the rate only when above 0 and the time left only when not
// negative (unknown).
std::string tk_progress_figures(long long done, long long total, long long rate, long long seconds_left);
