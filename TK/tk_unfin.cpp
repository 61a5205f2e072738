// Unfinished files removed when the process ends before they are complete.
#include "TK/tk_unfin.h"
#include "TK/tk_utils.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"

namespace {

// A slot's life: free -> filling (its owner writes the texts) -> armed ->
// removing (by remove_all) or free again (forgotten). Only atomics and
// fixed buffers, so a signal handler may walk the table.
enum slot_state : int { slot_free, slot_filling, slot_armed, slot_removing };

// path and note are plain arrays in static storage, so the handler reads them without allocating;
// state alone says whether they may be read.
struct slot {
    std::atomic<int> state{slot_free};
    char path[PATH_MAX];
    char note[1024];
};

std::array<slot, 16> g_slots;

// Copies at most size - 1 bytes and always terminates: a 2000-byte note keeps its first 1023.
void copy_text(char* out, std::size_t size, const std::string& text)
{
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void write_all(int fd, const char* text, std::size_t size) noexcept
{
    // write may take fewer bytes than asked; the loop resumes after them and gives up on an error
    // or a zero-byte write.
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The line a stop signal writes on standard error before the process ends
// by it (empty: none). Fixed text, so that the handler only writes bytes.
char g_stop_line[256];

void write_stop_line(int sig) noexcept
{
    if (g_stop_line[0] == '\0') return;
    const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "a signal";
    write_all(STDERR_FILENO, g_stop_line, std::strlen(g_stop_line));
    write_all(STDERR_FILENO, " (", 2);
    write_all(STDERR_FILENO, name, std::strlen(name));
    write_all(STDERR_FILENO, ")\n", 2);
}

// While the handler runs, the caught signal stays blocked, so the raise stays pending until the
// handler returns and the default action then ends the process by that signal.
extern "C" void on_stop_signal(int sig)
{
    write_stop_line(sig);
    tk_unfinished_remove_all();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

int tk_unfinished_add(const std::string& path, const std::string& note)
{
    tk_trace(1, "tk_unfinished_add(%s)", path.c_str());
    TK_ASSERT_MSG(!path.empty() && path.size() < PATH_MAX,
                  "an unfinished file's path is empty or longer than the system allows");
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        int expected = slot_free;
        // Claiming by compare-and-swap from free gives two threads adding at once different slots.
        // remove_all skips a slot still filling, so a half-copied path is never unlinked.
        if (!g_slots[i].state.compare_exchange_strong(expected, slot_filling)) continue;
        copy_text(g_slots[i].path, sizeof g_slots[i].path, path);
        // The note is stored already passed through tk_printable, so control bytes reach standard
        // output as escapes.
        copy_text(g_slots[i].note, sizeof g_slots[i].note, tk_printable(note));
        // The release store publishes both texts before the slot counts as armed; remove_all's
        // acquire exchange pairs with it.
        g_slots[i].state.store(slot_armed, std::memory_order_release);
        return static_cast<int>(i);
    }
    TK_FAIL("more unfinished files are open than the program keeps track of");
}

void tk_unfinished_forget(int ticket) noexcept
{
    if (ticket < 0 || static_cast<std::size_t>(ticket) >= g_slots.size()) return;
    int expected = slot_armed;
    // Only an armed slot is freed; a slot that remove_all is removing is left to it.
    g_slots[static_cast<std::size_t>(ticket)].state.compare_exchange_strong(expected, slot_free);
}

void tk_unfinished_remove_all() noexcept
{
    for (slot& s : g_slots) {
        int expected = slot_armed;
        // Moving to removing first keeps a handler that interrupts this loop from unlinking the
        // same slot again.
        if (!s.state.compare_exchange_strong(expected, slot_removing, std::memory_order_acquire))
            continue;
        // The note is written only when this call removed the file, so a file already gone is not
        // reported.
        if (::unlink(s.path) == 0 && s.note[0] != '\0') {
            write_all(STDOUT_FILENO, s.note, std::strlen(s.note));
            write_all(STDOUT_FILENO, "\n", 1);
        }
        s.state.store(slot_free, std::memory_order_release);
    }
}

void tk_unfinished_set_stop_line(const std::string& line)
{
    copy_text(g_stop_line, sizeof g_stop_line, line);
}

void tk_unfinished_install_signal_handlers()
{
    tk_trace(2, "tk_unfinished_install_signal_handlers");
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    ::sigemptyset(&action.sa_mask);
    // All three stop signals are blocked during the handler, so a second one cannot interrupt the
    // clean-up.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}
