// Unfinished files: files a program is writing under a temporary name and
// puts in place only when they are complete. If the process ends before
// that (a fatal error that ends it at once, a stop signal), every registered
// file is removed and its note line written to standard output, so nothing
// incomplete stays behind and the user is told so. A SIGKILL cannot be
// caught: the file then stays under its temporary name, which says it is
// incomplete.
#pragma once

#include <string>

// Registers `path` with the line that tells the user it was removed (an
// empty note: removed without a word, as a lock file is).
// Returns a ticket for tk_unfinished_forget. More files than the table
// holds (16 at once): tk_mail_assertion.
int tk_unfinished_add(const std::string& path, const std::string& note);

// The file was completed (or removed by its writer): no longer removed at
// the end. An unknown ticket is ignored.
void tk_unfinished_forget(int ticket) noexcept;

// Removes every registered file and writes its note and a line end to
// standard output, then forgets them. Async-signal-safe: callable from a
// signal handler and right before the process ends.
void tk_unfinished_remove_all() noexcept;

// Installs handlers for SIGTERM, SIGINT and SIGHUP that remove the
// unfinished files and then end the process by the same signal.
void tk_unfinished_install_signal_handlers();

// The line the handlers write on standard error when a stop signal ends
// the process, followed by the signal's name in parentheses ("" none).
void tk_unfinished_set_stop_line(const std::string& line);
