// The status line on standard error.
#include "TK/tk_status.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

// Shared by every call through state(); its mutex is also the console lock that tk_console_lock
// hands out, and shown records whether the terminal holds a status text right now.
struct status_state {
    std::recursive_mutex mutex;
    bool enabled = false;
    bool shown = false;
};

status_state& state()
{
    static status_state s;
    return s;
}

void put(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::unique_lock<std::recursive_mutex> tk_console_lock()
{
    // A recursive mutex, so a thread holding this lock can still call tk_status_show or
    // tk_status_clear, which lock it again.
    return std::unique_lock(state().mutex);
}

void tk_status_enable(bool on)
{
    status_state& s = state();
    std::lock_guard lock(s.mutex);
    // isatty returns 1 only for a terminal, so a redirected standard error keeps the line off even
    // when on is true.
    s.enabled = on && ::isatty(STDERR_FILENO) == 1;
}

bool tk_status_enabled()
{
    status_state& s = state();
    std::lock_guard lock(s.mutex);
    return s.enabled;
}

void tk_status_show(const std::string& text)
{
    status_state& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.enabled) return;
    // \r goes back to the start of the line and \x1b[K erases everything right of the cursor, so a
    // shorter text leaves nothing of a longer one behind.
    put("\r" + text + "\x1b[K");
    s.shown = true;
}

void tk_status_clear()
{
    status_state& s = state();
    std::lock_guard lock(s.mutex);
    // Tests shown, not enabled: a line shown before the status was turned off is still erased.
    if (!s.shown) return;
    put("\r\x1b[K");
    s.shown = false;
}

std::string tk_group_digits(long long value)
{
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it: for 1234567
        // (7 digits) at i = 1 and i = 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string tk_duration_text(long long seconds)
{
    if (seconds < 0) seconds = 0;
    // 3723 seconds gives h = 1, m = 2, sec = 3, so "1:02:03"; 65 seconds gives "1:05", the hours
    // being left out when zero.
    const long long h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
    char buf[48];
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, sec);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", m, sec);
    return buf;
}

std::string tk_progress_figures(long long done, long long total, long long rate, long long seconds_left)
{
    std::string text = tk_group_digits(done) + " / " + tk_group_digits(total) + " rows";
    if (rate > 0) text += ", " + tk_group_digits(rate) + " rows/s";
    if (seconds_left >= 0) text += ", " + tk_duration_text(seconds_left) + " left";
    return text;
}
