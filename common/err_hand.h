// The error handler and the conversion report: code-to-message tables
// (tk_error_converter), the process-wide error_handler that turns a failure
// into what the user reads and decides whether the run goes on, the agent's
// console presentation, and the conversion scope init_conversion that writes
// the start and end stamps.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "TK/tk_errco.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"

// Error code -> message text. Loading a code that is present keeps the
// first text.
class tk_error_converter {
public:
    // Traces "tk_error_converter::ctor (map size=%d)", then loads the table.
    template <class Entry>
    tk_error_converter(std::size_t count, const Entry* table)
    {
        trace_ctor();
        load_map(count, table);
    }
    tk_error_converter();

    // Adds `count` entries (members `code` and `text`) of the table in order.
    // A null table is tk_mail_assertion; count 0 loads nothing.
    template <class Entry>
    void load_map(std::size_t count, const Entry* table)
    {
        trace_load();
        TK_ASSERT(table != nullptr);
        for (std::size_t i = 0; i < count; ++i) add(table[i].code, table[i].text);
    }

    // The text for the code; "" when the code is not in the map.
    std::string convert(int code) const;

    std::size_t size() const noexcept { return m_map.size(); }

private:
    void trace_ctor() const;
    void trace_load() const;
    void add(int code, const char* text);

    std::map<std::int32_t, std::string> m_map;
};

// Context text for one record of a table: "<table>, record #<number>".
std::string err_record_context(const std::string& table, int record_number);

// The process's error handler. The base composes the message; the program
// (agent or wizard) decides how it is shown and what happens next.
class error_handler : public tk_singleton<error_handler> {
public:
    // Registers the single instance (a second one: tk_mail_assertion) and
    // loads the first message table. Traces "error_handler::ctor".
    template <class Entry>
    error_handler(std::size_t count, const Entry* table)
    {
        trace_ctor();
        m_messages.load_map(count, table);
        install_sink();
        clear_context();  // none left from an earlier handler
    }
    ~error_handler() override;

    // Adds a further message table (codes already present keep their text).
    template <class Entry>
    void load_err_map(std::size_t count, const Entry* table)
    {
        tk_trace(2, "error_handler::load_err_map");
        m_messages.load_map(count, table);
    }

    // Reports the failure. Returns when the run may go on; otherwise ends
    // the run (tk_final_exception) or the process. `level_arg` is 0 inside
    // the run's table loop and 1 outside it.
    virtual void handle(const tk_exception& e, int level_arg) = 0;

    // The text put before messages: a table name, a record context or "".
    // `kind` says what a recoverable error reported under this context
    // failed to carry over (a whole table by default for a table name).
    // The context belongs to the calling thread: threads that convert
    // tables at the same time report each under its own.
    void set_context(std::string context, tk_loss kind = tk_loss::table)
    {
        thread_context& c = context_slot();
        c.text = std::move(context);
        c.kind = kind;
    }
    void set_record_context(const std::string& table, int record_number)
    {
        thread_context& c = context_slot();
        c.text = err_record_context(table, record_number);
        c.kind = tk_loss::row;
    }
    void clear_context()
    {
        thread_context& c = context_slot();
        c.text.clear();
        c.kind = tk_loss::other;
    }
    tk_loss context_kind() const noexcept { return context_slot().kind; }

    // A report of the run (tk_report ends here): counts it unless it is a
    // notice, then shows it (show_report).
    void report(tk_loss kind, const std::string& text);

    // What the run failed to carry over so far: recoverable errors handled
    // (by their context's kind) and losses reported. Notices never count.
    int losses(tk_loss kind) const noexcept;
    int total_losses() const noexcept;
    // Counts a loss the caller has shown the user in its own way.
    void note_loss(tk_loss kind) noexcept { count(kind); }
    // Sets every count to 0 (the run does at its start).
    void reset_losses() noexcept;
    // "3 tables, 12 rows, 1 foreign key" style list of the non-zero counts
    // (singular for 1); "" when nothing was lost.
    std::string losses_text() const;
    // The one line that closes a run with losses: "Conversion incomplete: "
    // + losses_text() + " did not arrive as in the source."; "" when
    // nothing was lost.
    std::string summary_line() const;
    const std::string& context() const noexcept { return context_slot().text; }
    const tk_error_converter& messages() const noexcept { return m_messages; }

    // Context + ": " (when set) + the mapped text for e's code, or e's own
    // description; traces "Error:\n%s" and turns every line feed into a
    // blank.
    std::string compose_message(const tk_exception& e) const;

    // The level the handler acts on: 1 and 2 as given, anything else 0.
    static int effective_level(const tk_exception& e) noexcept;

protected:
    error_handler();
    // How a report reaches the user; the base shows nothing (journal only).
    virtual void show_report(tk_loss kind, const std::string& text);
    // Counts a recoverable error under the current context.
    void count_failure() noexcept { count(context_slot().kind); }

private:
    struct thread_context {
        std::string text;
        tk_loss kind = tk_loss::other;
    };
    // The calling thread's context.
    static thread_context& context_slot() noexcept;

    void trace_ctor() const;
    void install_sink();
    void count(tk_loss kind) noexcept;

    tk_error_converter m_messages;
    std::array<std::atomic<int>, tk_loss_kinds> m_losses{};
};

// The agent's presentation: everything on standard output; level 1 and 2
// end the process with status 255 (the level argument plays no part).
class agent_error_handler : public error_handler {
public:
    template <class Entry>
    agent_error_handler(std::size_t count, const Entry* table) : error_handler(count, table)
    {
    }
    void handle(const tk_exception& e, int level_arg) override;

protected:
    // "Warning: " + text for a loss, "Note: " + text for a notice, on
    // standard output.
    void show_report(tk_loss kind, const std::string& text) override;
};

// Exit status of a process that ends on a fatal or internal error.
inline constexpr int err_fatal_exit_status = 255;

// Flushes the standard streams, removes the unfinished files (with their
// notes, tk_unfinished_remove_all) and ends the process at once with status
// 255 (no destructors run, so the settings are not stored).
// A hook set by err_set_exit_hook runs first (a cluster run lock removed).
[[noreturn]] void err_exit_process();
using err_exit_hook = void (*)() noexcept;
void err_set_exit_hook(err_exit_hook hook) noexcept;

// The conversion scope: start stamp on construction; end stamp and the
// finished flag set on destruction, however the run ends.
class init_conversion {
public:
    // Traces "init_conversion::ctor" and the start stamp
    // "Conversion started on dd/mm/yyyy at hh:mm:ss". `started` 0 means the
    // scope owns the thread's component-model setup (nothing to set up here).
    init_conversion(std::atomic<bool>& finished, int started);
    // Traces "init_conversion::dtor" and the end stamp, then finished := true.
    ~init_conversion();
    init_conversion(const init_conversion&) = delete;
    init_conversion& operator=(const init_conversion&) = delete;

    // Called at the scope's start (the wizard starts its progress timer
    // here); empty by default. Set before the run starts.
    static void set_start_hook(std::function<void()> hook);

private:
    std::atomic<bool>& m_finished;
    int m_started;
};
