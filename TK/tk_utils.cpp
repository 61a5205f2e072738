// Toolkit utilities: text helpers, file and folder tests, directory guard,
// program path, library version query.
#include "TK/tk_utils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"

std::string tk_trim_left(std::string_view text)
{
    // Empty or all-blank text has no non-blank character and yields an empty string.
    std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string tk_trim_right(std::string_view text)
{
    std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string tk_trim(std::string_view text) { return tk_trim_left(tk_trim_right(text)); }

std::vector<std::string> tk_split(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    // Returns before the loop, which would otherwise yield one empty piece for empty text.
    if (text.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t stop = text.find(separator, start);
        if (stop == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, stop - start));
        // A separator at the very end leaves start equal to the size, and the next pass adds an
        // empty last piece.
        start = stop + 1;
    }
}

void tk_to_hex(std::size_t count, const void* bytes, char* out)
{
    TK_ASSERT(out != nullptr);
    static const char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(bytes);
    // High nibble first: the byte 0xAB gives 'A' then 'B'.
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = digits[p[i] >> 4];
        *out++ = digits[p[i] & 15];
    }
    *out = '\0';
}

std::string tk_to_hex(const void* bytes, std::size_t count)
{
    // One extra character for the zero the pointer form always writes; the resize then drops it.
    std::string out(2 * count + 1, '\0');
    tk_to_hex(count, bytes, out.data());
    out.resize(2 * count);
    return out;
}

namespace {
// Decodes one UTF-8 sequence at s[i]; returns the code point or -1.
long decode_utf8(std::string_view s, std::size_t& i)
{
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra;
    long cp;
    long min;
    // The lead byte gives the count of continuation bytes, its own payload bits and the smallest
    // code point that needs this length.
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // i + extra is the index of the last continuation byte, which must lie inside the text.
    if (i + extra >= s.size()) return -1;
    for (int k = 1; k <= extra; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below 0x80. i is left unchanged on every
    // failure.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += extra + 1;
    return cp;
}
}  // namespace

bool tk_is_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
        if (decode_utf8(text, i) < 0) return false;
    return true;
}

std::string tk_printable(std::string_view text, bool keep_line_feeds)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](std::string_view bytes) {
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const long cp = decode_utf8(text, i);
        // An invalid sequence escapes only its first byte and resumes after it, so the valid
        // characters that follow are kept.
        if (cp < 0) {
            escape(text.substr(start, 1));  // not UTF-8: one byte at a time
            i = start + 1;
        } else if ((cp < 0x20 && !(cp == '\n' && keep_line_feeds)) || (cp >= 0x7F && cp < 0xA0)) {
            escape(text.substr(start, i - start));  // C0, DEL and C1 controls
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

bool tk_to_wide(const char* narrow, std::u16string& out)
{
    if (!narrow) return false;
    std::string_view s(narrow);
    // Built in a local string, so out is untouched when a later byte fails to decode.
    std::u16string wide;
    wide.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        long cp = decode_utf8(s, i);
        if (cp < 0) return false;
        // Code points from U+10000 up become a pair: U+1F600 - 0x10000 = 0xF600, high 0xD800 +
        // 0x3D = 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (cp >> 10));
            wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    out = std::move(wide);
    return true;
}

bool tk_to_narrow(const char16_t* wide, std::size_t length, std::string& out)
{
    if (!wide) return false;
    std::string narrow;
    narrow.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        unsigned long cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed by a low one; D83D DE00 recombines to 0x10000 +
            // (0x3D << 10) + 0x200 = U+1F600.
            if (i + 1 >= length || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        // One to four UTF-8 bytes by range: below 0x80, below 0x800, below 0x10000, then the rest.
        if (cp < 0x80) {
            narrow += static_cast<char>(cp);
        } else if (cp < 0x800) {
            narrow += static_cast<char>(0xC0 | (cp >> 6));
            narrow += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            narrow += static_cast<char>(0xE0 | (cp >> 12));
            narrow += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            narrow += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            narrow += static_cast<char>(0xF0 | (cp >> 18));
            narrow += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            narrow += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            narrow += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    out = std::move(narrow);
    return true;
}

bool tk_to_narrow(std::u16string_view wide, std::string& out)
{
    // An empty view may have a null data pointer, which the pointer form rejects; u"" turns it
    // into an empty success.
    return tk_to_narrow(wide.data() ? wide.data() : u"", wide.size(), out);
}

bool tk_is_file_exist(const std::string& path, int mode)
{
    tk_trace(1, "tk_is_file_exist(%s)", path.c_str());
    bool write = mode == tk_open_read_write;
    // O_NONBLOCK keeps opening something like a FIFO from waiting for its other end.
    int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    bool ok = false;
    if (fd >= 0) {
        struct stat st {};
        ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) &&
             (!write || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0);
        ::close(fd);
    }
    if (!ok) tk_trace(1, "File not exists!");
    return ok;
}

bool tk_is_path_exist(const std::string& path)
{
    tk_trace(1, "tk_is_path_exist(%s)", path.c_str());
    tk_dir_guard guard(path);
    // The guard puts the previous directory back when this function returns.
    return guard.changed();
}

tk_dir_guard::tk_dir_guard(const std::string& path)
{
    char buf[PATH_MAX];
    // Without the current directory nothing could be restored, so no change is tried and changed()
    // stays false.
    if (!::getcwd(buf, sizeof buf)) return;
    m_saved = buf;
    std::string target = path;
    if (target.empty()) {
        try {
            std::string self = tk_module_path();
            // Keeps the text up to and including the last '/': /opt/tool/bin/run becomes
            // /opt/tool/bin/.
            target = self.substr(0, self.rfind('/') + 1);
        } catch (const tk_exception&) {
            return;
        }
    }
    m_changed = ::chdir(target.c_str()) == 0;
}

tk_dir_guard::~tk_dir_guard()
{
    // Restores only a change this guard made; a failed return is traced, not raised.
    if (m_changed && ::chdir(m_saved.c_str()) != 0)
        tk_trace(1, "tk_dir_guard: cannot return to %s", m_saved.c_str());
}

std::string tk_module_path()
{
    char buf[PATH_MAX];
    // readlink adds no terminating zero; the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    TK_ASSERT(n > 0);
    return std::string(buf, static_cast<std::size_t>(n));
}

namespace {
// The version record a DllGetVersion entry point fills.
struct dll_version_info {
    std::uint32_t size;
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t build;
    std::uint32_t platform;
};
using dll_get_version_fn = long (*)(dll_version_info*);
}  // namespace

std::uint32_t get_dll_version(const std::string& library)
{
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        tk_trace(1, "get_dll_version failed to load DLL");
        return 0;
    }
    void* entry = ::dlsym(handle, "DllGetVersion");
    if (!entry) {
        tk_trace(1, "get_dll_version failed to obtain DllGetVersion");
        ::dlclose(handle);
        return 0;
    }
    dll_version_info info{};
    // The entry point is given the record's size in its first field.
    info.size = sizeof info;
    std::uint32_t result = 0;
    if (reinterpret_cast<dll_get_version_fn>(entry)(&info) >= 0)
        result = (info.major << 16) + (info.minor & 0xFFFF);
    ::dlclose(handle);
    return result;
}
