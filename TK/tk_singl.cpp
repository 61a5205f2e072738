// The trace journal object and its installation from the environment.
#include "TK/tk_singl.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tk_detail {
std::atomic<tk_trace_log*> g_trace_log{nullptr};

void trace_write(tk_trace_log* log, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log->write(level, format, args);
    va_end(args);
}
}  // namespace tk_detail

tk_trace_log::tk_trace_log(std::string path, int min_level, bool line_end, bool time_stamp,
                           bool enabled)
    : m_path(std::move(path)),
      m_min_level(min_level),
      m_line_end(line_end),
      m_enabled(enabled),
      m_time_stamp(time_stamp)
{
    tk_detail::g_trace_log.store(this);
}

tk_trace_log::~tk_trace_log() { tk_detail::g_trace_log.store(nullptr); }

void tk_trace_log::write(int level, const char* format, va_list args)
{
    if (!m_enabled) return;
    if (!m_truncated) {
        if (std::FILE* f = std::fopen(m_path.c_str(), "wb")) std::fclose(f);
        m_truncated = true;
    }
    if (level < m_min_level) return;
    std::FILE* f = std::fopen(m_path.c_str(), "ab");
    if (!f) return;
    if (m_time_stamp) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::fprintf(f, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    std::vfprintf(f, format, args);
    if (m_line_end) std::fputs("\r\n", f);
    std::fclose(f);
}

bool tk_install_trace_from_env()
{
    const char* path = std::getenv("TABULON_TRACE");
    if (!path || !*path || tk_trace_log::exists()) return false;
    int level = 1;
    if (const char* lv = std::getenv("TABULON_TRACE_LEVEL"); lv && *lv) level = std::atoi(lv);
    // Lives until the end of the process, as a diagnostic journal should.
    static tk_trace_log journal(path, level, true, true);
    return true;
}
