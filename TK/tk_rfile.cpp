// Whole files read with bounds: regular files only, up to a size.
#include "TK/tk_rfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "TK/tk_singl.h"

tk_read_result tk_read_regular_file(const std::string& path, std::size_t max_size, std::string& out, int& error)
{
    tk_trace(1, "tk_read_regular_file(%s)", path.c_str());
    error = 0;
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        // ENOTDIR, given when a component of the path is a file, also counts as missing.
        return error == ENOENT || error == ENOTDIR ? tk_read_result::missing : tk_read_result::failed;
    }
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    struct stat st {};
    // fstat on the opened descriptor checks the very object that is then read.
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return tk_read_result::failed;
    }
    if (!S_ISREG(st.st_mode)) return tk_read_result::not_regular;
    // The stated size is refused before any byte is read.
    if (static_cast<unsigned long long>(st.st_size) > max_size) return tk_read_result::too_large;
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return tk_read_result::failed;
        }
        if (n == 0) break;
        // The limit is tested again for each chunk, because the file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(n) > max_size) return tk_read_result::too_large;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // out is assigned only on success; on every refusal it keeps its earlier content.
    out = std::move(text);
    return tk_read_result::ok;
}
