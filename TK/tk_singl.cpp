// The trace journal object and its installation from the environment.
#include "TK/tk_singl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "TK/tk_utils.h"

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

tk_trace_log::~tk_trace_log()
{
    tk_detail::g_trace_log.store(nullptr);
    if (m_fd >= 0) ::close(m_fd);
}

void tk_trace_log::open_file()
{
    // Private from its creation: the journal tells hosts, names and statements.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd >= 0) return;
    const int error = errno;
    const std::string warning = "Warning: the journal " + tk_printable(m_path) +
                                " cannot be written (" + std::strerror(error) +
                                "); no journal is kept\n";
    std::fputs(warning.c_str(), stderr);
    std::fflush(stderr);
}

void tk_trace_log::write(int level, const char* format, va_list args)
{
    if (!m_enabled) return;
    // The file is emptied and opened once, by the first line that passes
    // here, and stays open: each line is one write, so it is on the disk's
    // side of the process even if the process ends abruptly.
    std::call_once(m_open_once, [this] { open_file(); });
    if (level < m_min_level || m_fd < 0) return;
    char stack[1024];
    std::string line;
    if (m_time_stamp) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::snprintf(stack, sizeof stack, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        line = stack;
    }
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (size < 0) return;
    if (static_cast<std::size_t>(size) < sizeof stack) {
        line.append(stack, static_cast<std::size_t>(size));
    } else {
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.pop_back();
        line += text;
    }
    if (m_line_end) line += "\r\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses journal lines, nothing else
        done += static_cast<std::size_t>(n);
    }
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
