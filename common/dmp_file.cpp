// The dump file: buffered output under an unfinished name, put in place by
// rename only when it is whole.
#include "common/dmp_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TK/tk_errco.h"
#include "TK/tk_fname.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "TK/tk_unfin.h"

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

constexpr const char* msg_folder = "Destination name should specify a file, not folder.";
constexpr const char* msg_special =
    "Destination name specifies a device, pipe or socket, not a regular file.";

std::string system_text(int error_number)
{
    char buf[256];
    buf[0] = '\0';
    const char* text = ::strerror_r(error_number, buf, sizeof buf);
    return text ? text : "Unknown error";
}

// What the destination's name stands for: the file a symbolic link names
// (so the link stays a link), else the name itself.
std::string replaced_file(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;  // a dangling link is replaced
    return resolved;
}

// Makes a rename in the file's folder durable. A failure is only traced:
// the dump itself is complete and in place.
void sync_folder(const std::string& file)
{
    const std::string folder = tk_file_name(file).folder_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) tk_trace(2, "dmp_file: folder of '%s' not synced: %s", file.c_str(), system_text(errno).c_str());
    ::close(fd);
}

}  // namespace

void dmp_refuse_special_file(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
    tk_trace(3, "Refused dump destination '%s' (mode %o)", path.c_str(), static_cast<unsigned>(st.st_mode));
    throw tk_exception(S_ISDIR(st.st_mode) ? msg_folder : msg_special, 1);
}

dmp_file::dmp_file(std::string path) : m_path(std::move(path))
{
    tk_trace(1, "dmp_file::open(%s)", m_path.c_str());
    dmp_refuse_special_file(m_path);
    m_target = replaced_file(m_path);
    struct stat st {};
    if (::stat(m_target.c_str(), &st) == 0) m_mode = static_cast<unsigned>(st.st_mode & 07777);
    m_temp = m_target + dmp_unfinished_suffix;
    open_locked();
    // The line as the console shows a notice.
    m_ticket = tk_unfinished_add(m_temp, "Note: " + removed_note());
    m_buffer.reserve(buffer_size);
}

void dmp_file::open_locked()
{
    const auto cannot_create = [this](int e) {
        return tk_exception("Cannot create the dump file '" + m_temp + "': " + system_text(e), e, 1);
    };
    // Another run may finish (rename) or fail (unlink) between our open and
    // our lock: the lock counts only on the file the name still holds.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st {};
        if (::lstat(m_temp.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw tk_exception("'" + m_temp + "' exists and is not a regular file; it is left as it is.", 1);
        const int fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) throw cannot_create(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK)
                throw tk_exception("The dump file '" + m_path + "' is being written by another conversion ('" +
                                       m_temp + "'). Try again when it has finished.",
                                   1);
            throw cannot_create(e);
        }
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) != 0 || ::stat(m_temp.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
            mine.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        // A killed run may have left text here.
        if (::ftruncate(fd, 0) != 0) {
            const int e = errno;
            ::close(fd);
            throw cannot_create(e);
        }
        if (m_mode != 0) ::fchmod(fd, m_mode);  // the replaced file's permissions, where allowed
        m_fd = fd;
        return;
    }
    throw cannot_create(EAGAIN);
}

dmp_file::~dmp_file()
{
    if (m_fd < 0) return;
    // Not completed: a stop or a failure elsewhere ended the dump.
    tk_trace(3, "dmp_file::dtor: the dump '%s' was not completed", m_path.c_str());
    discard();
    tk_report(tk_loss::notice, removed_note());
}

std::string dmp_file::removed_note() const
{
    std::string note = "The unfinished dump '" + m_temp + "' was removed; ";
    if (m_mode != 0) return note + "the previous '" + m_path + "' was left as it was.";
    return note + "nothing was written at '" + m_path + "'.";
}

void dmp_file::discard() noexcept
{
    tk_unfinished_forget(m_ticket);
    m_ticket = -1;
    m_buffer.clear();
    if (m_fd < 0) return;
    // Removed while still locked, so no other run can have taken the name.
    ::unlink(m_temp.c_str());
    ::close(m_fd);
    m_fd = -1;
}

void dmp_file::write(std::string_view text)
{
    if (m_failed) throw tk_exception(m_error, m_error_code, 1);
    TK_ASSERT(m_fd >= 0);
    if (m_buffer.size() + text.size() > buffer_size) {
        flush();
        if (text.size() >= buffer_size) {
            write_all(m_fd, text.data(), text.size());
            return;
        }
    }
    m_buffer.append(text);
}

void dmp_file::flush()
{
    if (m_buffer.empty()) return;
    write_all(m_fd, m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void dmp_file::write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        if (n == 0) fail("write", EIO);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void dmp_file::close(const std::string& head)
{
    tk_trace(1, "dmp_file::close(%s)", m_path.c_str());
    if (m_failed) throw tk_exception(m_error, m_error_code, 1);
    TK_ASSERT(m_fd >= 0);
    flush();
    if (head.empty()) {
        // Delayed write errors (a full disk, a lost network share) surface here.
        if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) fail("write", errno);
        put_in_place(m_temp);
        return;
    }
    // The head goes before the whole text: the dump is copied behind it
    // into a second unfinished file, which then takes the destination.
    const std::string with_head = m_temp + ".1";
    const int fd = ::open(with_head.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) fail("write", errno);
    const int ticket = tk_unfinished_add(with_head, "Note: " + removed_note());
    try {
        if (m_mode != 0) ::fchmod(fd, m_mode);
        write_all(fd, head.data(), head.size());
        copy_behind(fd, head.size());
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail("write", errno);
    } catch (...) {
        tk_unfinished_forget(ticket);
        ::unlink(with_head.c_str());
        ::close(fd);
        throw;
    }
    tk_unfinished_forget(ticket);
    try {
        put_in_place(with_head);
    } catch (...) {
        ::unlink(with_head.c_str());
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void dmp_file::copy_behind(int to_fd, std::size_t head_size)
{
    struct reader {
        int fd;
        ~reader()
        {
            if (fd >= 0) ::close(fd);
        }
    } from{::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC)};
    if (from.fd < 0) fail("read", errno);
    loff_t in = 0;
    loff_t out = static_cast<loff_t>(head_size);
    for (;;) {
        const ssize_t n = ::copy_file_range(from.fd, &in, to_fd, &out, std::size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) fail("write", errno);
        break;
    }
    // No copy in the kernel here: the rest through a buffer.
    if (::lseek(to_fd, out, SEEK_SET) < 0) fail("write", errno);
    std::string chunk(buffer_size, '\0');
    for (;;) {
        const ssize_t r = ::pread(from.fd, chunk.data(), chunk.size(), in);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail("read", errno);
        if (r == 0) return;
        in += r;
        write_all(to_fd, chunk.data(), static_cast<std::size_t>(r));
    }
}

void dmp_file::put_in_place(const std::string& from)
{
    // From here a stop leaves the file under its unfinished name rather
    // than removing a dump that may already stand at the destination.
    tk_unfinished_forget(m_ticket);
    m_ticket = -1;
    if (::rename(from.c_str(), m_target.c_str()) != 0) fail("rename", errno);
    if (from != m_temp) ::unlink(m_temp.c_str());
    sync_folder(m_target);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        // The text was synced and renamed: the dump is whole.
        tk_trace(2, "dmp_file: closing '%s' failed: %s", m_path.c_str(), system_text(errno).c_str());
    }
}

void dmp_file::fail(const char* action, int error_number)
{
    m_failed = true;
    discard();
    m_error = "Failed to " + std::string(action) + " the dump file '" + m_path + "': " +
              system_text(error_number) + ". " + removed_note();
    m_error_code = error_number;
    tk_trace(3, "%s", m_error.c_str());
    throw tk_exception(m_error, m_error_code, 1);
}
