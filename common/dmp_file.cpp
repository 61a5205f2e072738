// The dump file: buffered output whose every failure is reported.
#include "common/dmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

std::string system_text(int error_number)
{
    char buf[256];
    buf[0] = '\0';
    const char* text = ::strerror_r(error_number, buf, sizeof buf);
    return text ? text : "Unknown error";
}

}  // namespace

dmp_file::dmp_file(std::string path) : m_path(std::move(path))
{
    tk_trace(1, "dmp_file::open(%s)", m_path.c_str());
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        const int e = errno;
        throw tk_exception("Cannot create the dump file '" + m_path + "': " + system_text(e), e, 1);
    }
    struct stat st {};
    m_regular = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    m_buffer.reserve(buffer_size);
}

dmp_file::~dmp_file()
{
    if (m_fd < 0) return;
    try {
        close();
    } catch (const tk_exception& e) {
        tk_trace(3, "dmp_file::dtor: the dump file was not written whole: %s", e.what());
    }
}

void dmp_file::write(std::string_view text)
{
    if (m_failed) throw tk_exception(m_error, m_error_code, 1);
    TK_ASSERT(m_fd >= 0);
    if (m_buffer.size() + text.size() > buffer_size) {
        flush();
        if (text.size() >= buffer_size) {
            write_all(text.data(), text.size());
            return;
        }
    }
    m_buffer.append(text);
}

void dmp_file::flush()
{
    if (m_buffer.empty()) return;
    write_all(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void dmp_file::write_all(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        if (n == 0) fail("write", EIO);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void dmp_file::close()
{
    tk_trace(1, "dmp_file::close(%s)", m_path.c_str());
    if (m_failed) throw tk_exception(m_error, m_error_code, 1);
    TK_ASSERT(m_fd >= 0);
    flush();
    // Delayed write errors (a full disk, a lost network share) surface here.
    if (m_regular && ::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) fail("write", errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail("close", errno);
}

void dmp_file::fail(const char* action, int error_number)
{
    m_failed = true;
    m_buffer.clear();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // What is on disk is not the whole dump: it must not stay behind
    // looking like one.
    if (m_regular) ::unlink(m_path.c_str());
    m_error = "Failed to " + std::string(action) + " the dump file '" + m_path +
              "': " + system_text(error_number);
    m_error_code = error_number;
    tk_trace(3, "%s", m_error.c_str());
    throw tk_exception(m_error, m_error_code, 1);
}
