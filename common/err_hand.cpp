// The error handler, its message map, the agent's console presentation and
// the conversion scope with its start and end stamps.
#include "common/err_hand.h"

#include "TK/tk_status.h"
#include "TK/tk_unfin.h"
#include "TK/tk_utils.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

// ---- tk_error_converter -------------------------------------------------

tk_error_converter::tk_error_converter()
{
    trace_ctor();
}

void tk_error_converter::trace_ctor() const
{
    tk_trace(2, "tk_error_converter::ctor (map size=%d)", static_cast<int>(m_map.size()));
}

void tk_error_converter::trace_load() const
{
    tk_trace(2, "tk_error_converter::load_map (map size=%d)", static_cast<int>(m_map.size()));
}

void tk_error_converter::add(int code, const char* text)
{
    // A null text is stored as "", which convert() returns just as for an unknown code, so
    // compose_message then falls back to the exception's own message.
    m_map.emplace(code, text ? text : "");  // emplace keeps the first text
}

std::string tk_error_converter::convert(int code) const
{
    tk_trace(2, "tk_error_converter::convert(%d)", code);
    auto it = m_map.find(code);
    if (it == m_map.end()) {
        tk_trace(1, "Error message not found!");
        // An empty result means "no mapping"; compose_message tests for exactly this.
        return {};
    }
    tk_trace(1, "Error message has been found: %s", it->second.c_str());
    return it->second;
}

// ---- error_handler ------------------------------------------------------

std::string err_record_context(const std::string& table, int record_number)
{
    return table + ", record #" + std::to_string(record_number);
}

error_handler::error_handler()
{
    trace_ctor();
    install_sink();
    // The context is per thread, so only the constructing thread's slot is cleared here.
    clear_context();  // none left from an earlier handler
}

error_handler::~error_handler()
{
    // The sink's lambda holds this handler, so it is replaced by an empty sink before the handler
    // is gone.
    tk_set_report_sink({});
    clear_context();
}

error_handler::thread_context& error_handler::context_slot() noexcept
{
    // Each thread has its own context: a context set on one thread never prefixes a message
    // composed on another.
    thread_local thread_context context;
    return context;
}

void error_handler::install_sink()
{
    tk_set_report_sink([this](tk_loss kind, const std::string& text) { report(kind, text); });
}

void error_handler::count(tk_loss kind) noexcept
{
    // Notices are never counted, so slot 0 stays at zero here and total_losses covers real losses
    // only.
    if (kind == tk_loss::notice) return;
    m_losses[static_cast<std::size_t>(kind)].fetch_add(1);
}

void error_handler::report(tk_loss kind, const std::string& text)
{
    count(kind);
    show_report(kind, text);
}

// The base handler only counts; agent_error_handler writes the line to the console.
void error_handler::show_report(tk_loss /*kind*/, const std::string& /*text*/) {}

int error_handler::losses(tk_loss kind) const noexcept
{
    return m_losses[static_cast<std::size_t>(kind)].load();
}

int error_handler::total_losses() const noexcept
{
    int total = 0;
    for (const auto& n : m_losses) total += n.load();
    return total;
}

void error_handler::reset_losses() noexcept
{
    for (auto& n : m_losses) n.store(0);
}

std::string error_handler::losses_text() const
{
    // Singular and plural words of the kinds, in the order of tk_loss.
    static constexpr const char* words[tk_loss_kinds][2] = {
        {"notice", "notices"},   {"table", "tables"},
        {"row", "rows"},         {"value", "values"},
        {"column attribute", "column attributes"},
        {"default", "defaults"}, {"index", "indexes"},
        {"foreign key", "foreign keys"},
        {"other item", "other items"}};
    std::string text;
    // Index 0 (notice) is skipped. Example: 1 table and 3 rows lost give "1 table, 3 rows", the
    // singular chosen only when n is 1.
    for (std::size_t i = 1; i < tk_loss_kinds; ++i) {
        const int n = m_losses[i].load();
        if (n == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + " " + words[i][n == 1 ? 0 : 1];
    }
    return text;
}

std::string error_handler::summary_line() const
{
    const std::string lost = losses_text();
    // No loss at all gives no summary line, not a line with an empty list.
    if (lost.empty()) return {};
    return "Conversion incomplete: " + lost + " did not arrive as in the source.";
}

void error_handler::trace_ctor() const
{
    tk_trace(2, "error_handler::ctor");
}

int error_handler::effective_level(const tk_exception& e) noexcept
{
    const int level = e.level();
    // Any level other than 1 or 2 is treated as 0. Example: level 5 gives 0, so the error is
    // counted as a failure and the process goes on.
    return (level == 1 || level == 2) ? level : 0;
}

std::string error_handler::compose_message(const tk_exception& e) const
{
    std::string message;
    const std::string& context = context_slot().text;
    if (!context.empty()) message = context + ": ";
    // A mapped text replaces the exception's message, while the context prefix stays in front of
    // either.
    std::string mapped = m_messages.convert(e.code());
    message += mapped.empty() ? e.message() : mapped;
    tk_trace(3, "Error:\n%s", message.c_str());
    // Line ends are flattened only after the trace, so the journal keeps the message's lines and
    // the console gets one line.
    for (char& c : message)
        if (c == '\n') c = ' ';
    return message;
}

namespace {
std::atomic<err_exit_hook> g_exit_hook{nullptr};
}  // namespace

void err_set_exit_hook(err_exit_hook hook) noexcept { g_exit_hook = hook; }

void err_exit_process()
{
    // The exchange leaves nullptr behind, so the hook runs at most once even if this is reached
    // again, from the hook itself or from another thread.
    if (const err_exit_hook hook = g_exit_hook.exchange(nullptr)) hook();
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructor runs: an unfinished dump is removed here, with its note.
    tk_unfinished_remove_all();
    // _Exit runs no destructors or atexit handlers, which is why the streams are flushed and
    // unfinished files removed just before.
    std::_Exit(err_fatal_exit_status);
}

// One message on standard output; control characters (from source names,
// server texts) are shown escaped, the message's own line ends kept.
static void write_line(const std::string& text)
{
    const auto console = tk_console_lock();
    tk_status_clear();
    std::fputs(tk_printable(text, true).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void agent_error_handler::handle(const tk_exception& e, int /*level_arg*/)
{
    tk_trace(2, "error_handler::handle");
    const int level = effective_level(e);
    // The lines of one error stay together; after an error that ends the
    // process nothing else is written.
    const auto console = tk_console_lock();
    // A level-2 error ends the process at once: no context is added and it is not counted.
    if (level == 2) {
        tk_trace(3, "Internal error:\n%s", e.message().c_str());
        // An assertion's message begins with these words itself.
        static const std::string prefix = "Internal error: ";
        const std::string& text = e.message();
        // rfind at position 0 tests for a prefix, so a message that already starts with "Internal
        // error: " is not given it twice.
        write_line(text.rfind(prefix, 0) == 0 ? text : prefix + text);
        err_exit_process();
    }
    const std::string message = compose_message(e);
    write_line("Error:");
    write_line(message);
    // Only level 0 is counted as a failure; a level-1 error ends the process right after its
    // lines.
    if (level == 0) count_failure();
    if (level == 1) {
        tk_trace(1, "Got 1-level error");
        err_exit_process();
    }
    tk_trace(1, "Got 0-level error");
}

void agent_error_handler::show_report(tk_loss kind, const std::string& text)
{
    // A notice is shown as "Note: ", every loss kind as "Warning: ".
    std::string line = (kind == tk_loss::notice ? "Note: " : "Warning: ") + text;
    for (char& c : line)
        if (c == '\n') c = ' ';
    write_line(line);
}

// ---- init_conversion ----------------------------------------------------

namespace {
std::mutex g_hook_mutex;
std::function<void()> g_start_hook;

void trace_stamp(const char* format)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
    tk_trace(3, format, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
             tm.tm_sec);
}
}  // namespace

void init_conversion::set_start_hook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_start_hook = std::move(hook);
}

init_conversion::init_conversion(std::atomic<bool>& finished, int started)
    : m_finished(finished), m_started(started)
{
    tk_trace(2, "init_conversion::ctor");
    trace_stamp("Conversion started on %02d/%02d/%04d at %02d:%02d:%02d\n");
    // No component model to start on this platform: ODBC handles are owned
    // by the objects that use them.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = g_start_hook;
    }
    // The hook is copied under the mutex and called outside it, so a hook that calls
    // set_start_hook does not deadlock.
    if (hook) hook();
}

init_conversion::~init_conversion()
{
    tk_trace(2, "init_conversion::dtor");
    trace_stamp("Conversion ended on %02d/%02d/%04d at %02d:%02d:%02d\n");
    // Set in the destructor, the flag is also raised when the scope is left by an exception.
    m_finished.store(true);
}
