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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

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

namespace {

// The longest file name the folder takes (NAME_MAX when it does not say).
std::size_t name_limit(const std::string& folder)
{
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The first `size` bytes of the text at most, never cutting a UTF-8 sequence.
std::string_view cut_text(std::string_view text, std::size_t size)
{
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
}

// The folder part of a path (with its slash, or empty) and its name.
std::pair<std::string, std::string> split_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// 64-bit FNV-1a of the text, as 16 hexadecimal digits.
std::string name_hash(std::string_view text)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// The lock file of a destination: ".<name>.tabulon-lock" beside it; a name
// too long for that keeps its start and adds a digest of the whole.
std::string lock_path_of(const std::string& target)
{
    const auto [folder, name] = split_path(target);
    constexpr std::string_view suffix = ".tabulon-lock";
    const std::size_t limit = name_limit(folder);
    if (1 + name.size() + suffix.size() <= limit) return folder + "." + name + std::string(suffix);
    const std::string tail = "~" + name_hash(name) + std::string(suffix);
    return folder + "." + std::string(cut_text(name, limit - 1 - tail.size())) + tail;
}

// The permission bits a new file gets here (0666 less the umask).
mode_t new_file_mode()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

dmp_name_lock::~dmp_name_lock() { release(); }

void dmp_name_lock::release() noexcept
{
    if (m_fd < 0) return;
    tk_unfinished_forget(m_ticket);
    m_ticket = -1;
    // Removed while still held, so the next run locks a file of its own.
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

void dmp_name_lock::take(const std::string& target, const std::string& shown)
{
    m_path = lock_path_of(target);
    tk_trace(1, "dmp_name_lock::take(%s)", m_path.c_str());
    // Another run may finish (unlink) between our open and our lock: the
    // lock counts only on the file the name still holds.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            const int e = errno;
            throw tk_exception("Cannot lock the dump file '" + shown + "' ('" + m_path + "'): " + system_text(e), e,
                               1);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK)
                throw tk_exception("The dump file '" + shown +
                                       "' is being written by another conversion. Try again when it has finished.",
                                   1);
            throw tk_exception("Cannot lock the dump file '" + shown + "': " + system_text(e), e, 1);
        }
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) == 0 && ::lstat(m_path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
            m_fd = fd;
            m_ticket = tk_unfinished_add(m_path, "");
            return;
        }
        ::close(fd);
    }
    throw tk_exception("Cannot lock the dump file '" + shown + "': " + system_text(EAGAIN), EAGAIN, 1);
}

bool dmp_is_unfinished_elsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool busy = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) != 0 &&
                      errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

dmp_file::dmp_file(std::string path) : m_path(std::move(path))
{
    tk_trace(1, "dmp_file::open(%s)", m_path.c_str());
    dmp_refuse_special_file(m_path);
    m_target = replaced_file(m_path);
    m_lock.take(m_target, m_path);
    // A file another conversion is writing (its unfinished dump, its lock)
    // is never taken as a destination.
    if (dmp_is_unfinished_elsewhere(m_target))
        throw tk_exception("'" + m_path + "' is a file another conversion is writing; it is left as it is.", 1);
    struct stat st {};
    if (::stat(m_target.c_str(), &st) == 0) m_mode = static_cast<unsigned>(st.st_mode & 07777);
    m_fd = create_unique(m_temp);
    // The line as the console shows a notice.
    m_ticket = tk_unfinished_add(m_temp, "Note: " + removed_note());
    m_buffer.reserve(buffer_size);
}

int dmp_file::create_unique(std::string& name)
{
    // "<destination>.XXXXXX.incomplete" in the destination's folder, made
    // exclusively under a name of its own; a long destination name is cut
    // so that the whole stays within the folder's name limit.
    const auto [folder, base] = split_path(m_target);
    constexpr std::string_view suffix = ".XXXXXX.incomplete";
    const std::size_t limit = name_limit(folder);
    std::string pattern = folder + std::string(cut_text(base, limit - suffix.size())) + std::string(suffix);
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(std::string_view(".incomplete").size()), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        throw tk_exception("Cannot create the dump file '" + pattern + "': " + system_text(e), e, 1);
    }
    // Held for the file's life: the name is refused as another run's destination.
    ::flock(fd, LOCK_EX | LOCK_NB);
    ::fchmod(fd, m_mode != 0 ? static_cast<mode_t>(m_mode) : new_file_mode());
    name = pattern;
    return fd;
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
    m_lock.release();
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
    std::string with_head;
    int fd = -1;
    try {
        fd = create_unique(with_head);
    } catch (const tk_exception& e) {
        fail("write", e.code());
    }
    const int ticket = tk_unfinished_add(with_head, "Note: " + removed_note());
    try {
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
    m_lock.release();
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
