// Trace journal and process-wide single instances.
//
// tk_trace writes one line to the diagnostic journal. While no journal object
// is installed a call costs two tests (the registration test in the inline
// wrapper and nothing else): arguments are evaluated by the caller, so keep
// expensive formatting out of trace arguments or guard it with tk_trace_on().
// Passwords never go to the journal: callers pass "***" in their place.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

#include "TK/tk_errco.h"

// Single instance base: one live object per class and process.
// Creating a second one, destroying an unregistered one or reaching a missing
// one raises tk_mail_assertion.
template <class T>
class tk_singleton {
public:
    tk_singleton(const tk_singleton&) = delete;
    tk_singleton& operator=(const tk_singleton&) = delete;

    static T& instance()
    {
        if (!s_instance) TK_FAIL("no " + type_name() + " exists yet, or it was already destroyed");
        return *static_cast<T*>(s_instance);
    }
    static bool exists() noexcept { return s_instance != nullptr; }

protected:
    tk_singleton()
    {
        if (s_instance) TK_FAIL("a second " + type_name() + " was created while the first one lives");
        // The base is registered; the downcast waits until instance() is
        // called on a fully constructed object.
        s_instance = this;
    }
    virtual ~tk_singleton()
    {
        // A destructor cannot report; the registration is simply cleared.
        s_instance = nullptr;
    }

private:
    // The class's name as the compiler spells it ("tabulon_convertor").
    static std::string type_name()
    {
        const std::string_view f = __PRETTY_FUNCTION__;  // "... [with T = name; ...]"
        const std::size_t start = f.find("T = ");
        if (start == std::string_view::npos) return "single instance";
        const std::size_t stop = f.find_first_of(";]", start);
        return std::string(f.substr(start + 4, stop - start - 4));
    }

    static inline tk_singleton* s_instance = nullptr;
};

// The journal object (one per process).
class tk_trace_log : public tk_singleton<tk_trace_log> {
public:
    tk_trace_log(std::string path, int min_level, bool line_end = false,
                 bool time_stamp = false, bool enabled = true);
    ~tk_trace_log() override;

    // Writes one formatted line with a single write to the file, which the
    // first line that passes the enabled test empties and opens once.
    void write(int level, const char* format, va_list args);

    const std::string& path() const { return m_path; }
    int min_level() const { return m_min_level; }
    void set_enabled(bool on) { m_enabled = on; }

private:
    // Empties and opens the file (mode 0600 when it is created); when it
    // cannot be written, one warning on standard error and no journal.
    void open_file();

    std::string m_path;
    int m_min_level;
    bool m_line_end;
    bool m_enabled;
    bool m_time_stamp;
    std::once_flag m_open_once;  // the file is emptied and opened once
    int m_fd = -1;
};

namespace tk_detail {
extern std::atomic<tk_trace_log*> g_trace_log;
void trace_write(tk_trace_log* log, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
}  // namespace tk_detail

inline bool tk_trace_on() noexcept
{
    return tk_detail::g_trace_log.load(std::memory_order_relaxed) != nullptr;
}

// Writes one trace line at the given level (1 details, 2 main operations,
// 3 events that matter to the user). Never fails.
#define tk_trace(level, ...)                                                        \
    do {                                                                            \
        if (tk_trace_log* tk_trace_log_p_ =                                         \
                tk_detail::g_trace_log.load(std::memory_order_relaxed))             \
            tk_detail::trace_write(tk_trace_log_p_, (level), __VA_ARGS__);          \
    } while (0)

// Installs the journal named by TABULON_TRACE (minimum level from
// TABULON_TRACE_LEVEL, default 1). Returns false when none is named.
// The object lives until the end of the process.
bool tk_install_trace_from_env();

// The text written in place of a password.
inline constexpr const char* tk_masked_secret = "***";
