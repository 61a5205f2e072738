// REGEDIT4 text form of the registry hive: parsing, formatting, atomic save.
#include "TK/tk_hive.h"

#include "TK/tk_rfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace {
// Must be the first line that is neither empty nor a comment, matched exactly and
// case-sensitively.
const char k_header[] = "REGEDIT4";
// Returned by tk_hive_load when the text does not parse.
constexpr long k_error_baddb = 1009;
constexpr long k_error_bad_file_type = tk_hive_not_regular;
constexpr long k_error_file_too_large = tk_hive_too_large;

// Compares only the ASCII letters case-insensitively; other bytes must match exactly. Texts of
// different length are never equal.
bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Returns -1 for any character that is not a hex digit; callers check for a negative result.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text with \\ and \" escapes starting at s[i] == '"'.
std::optional<std::string> read_quoted(std::string_view s, std::size_t& i)
{
    // On success i ends just past the closing quote. A backslash takes the next character
    // literally, whatever it is. An unterminated text, or one ending in a lone backslash, gives
    // nullopt.
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c == '\\') {
            if (++i >= s.size()) return std::nullopt;
            c = s[i];
        }
        out += c;
    }
    return std::nullopt;
}

// The inverse of read_quoted: only backslash and quote are escaped, so quote("a\"b") gives
// "a\\\"b" in quotes.
std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Accepts pairs of hex digits separated by commas, with spaces or tabs around them. Example: "0a,
// ff,1" fails on the single digit, while "0a,ff," passes with a trailing comma. An empty list is
// valid.
bool parse_hex_list(std::string_view s, std::vector<std::uint8_t>& out)
{
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        if (i + 1 >= s.size()) return false;
        int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        // Text that is neither a comma nor the end after a pair rejects the list. At the end, ++i
        // moves past size, which ends the loop.
        if (i < s.size() && s[i] != ',') return false;
        ++i;
    }
    return true;
}

// Parses the data part of a value line (after '=').
bool parse_data(std::string_view s, tk_reg_value& v)
{
    // The quoted form must fill the whole data part. It is stored as type 1 with a terminating
    // zero byte, which printable_text looks for later.
    if (!s.empty() && s[0] == '"') {
        std::size_t i = 0;
        auto text = read_quoted(s, i);
        if (!text || i != s.size()) return false;
        v.type = 1;
        v.data.assign(text->begin(), text->end());
        v.data.push_back(0);
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        std::string_view digits = s.substr(6);
        // From one to eight hex digits, so the value always fits 32 bits.
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t n = 0;
        for (char c : digits) {
            int d = hex_digit(c);
            if (d < 0) return false;
            n = n * 16 + static_cast<std::uint32_t>(d);
        }
        v.type = 4;
        // Stored low byte first. Example: "dword:0000002a" gives {0x2a, 0, 0, 0}.
        v.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        v.type = 3;
        return parse_hex_list(s.substr(4), v.data);
    }
    if (s.substr(0, 4) == "hex(") {
        std::size_t close = s.find("):");
        // close == 4 means "hex():" with no type digits.
        if (close == std::string_view::npos || close == 4) return false;
        std::uint32_t t = 0;
        for (char c : s.substr(4, close - 4)) {
            int d = hex_digit(c);
            if (d < 0) return false;
            t = t * 16 + static_cast<std::uint32_t>(d);
        }
        v.type = t;
        return parse_hex_list(s.substr(close + 2), v.data);
    }
    return false;
}

// True only for data that ends in a single zero byte and has no control bytes before it. An inner
// zero or a newline sends the value to the hex form, which round-trips it exactly.
bool printable_text(const std::vector<std::uint8_t>& data)
{
    if (data.empty() || data.back() != 0) return false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] < 0x20 || data[i] == 0x7F) return false;
    return true;
}

std::string format_value(const tk_reg_value& v)
{
    // An empty name is written as @, which the parser reads back as the empty name.
    std::string line = v.name.empty() ? "@=" : quote(v.name) + "=";
    if (v.type == 1 && printable_text(v.data)) {
        return line + quote(std::string(v.data.begin(), v.data.end() - 1));
    }
    char buf[32];
    // Uses the dword form only for exactly four bytes; any other size falls back to hex(4).
    if (v.type == 4 && v.data.size() == 4) {
        std::uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                          (static_cast<std::uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        return line + buf;
    }
    if (v.type == 3) {
        line += "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        line += buf;
    }
    // width tracks the current output column. When it passes 76 after a comma, the line is broken
    // with a backslash and two spaces, which the parser's continuation join and its space skipping
    // undo.
    std::size_t width = line.size();
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
        line += buf;
        width += 2;
        if (i + 1 < v.data.size()) {
            line += ',';
            if (++width > 76) {
                line += "\\\n  ";
                width = 2;
            }
        }
    }
    return line;
}
}  // namespace

// Linear search, ASCII case-insensitive; returns the first match or nullptr. The pointer is
// invalidated when sections grows.
tk_reg_section* tk_hive::find(std::string_view key)
{
    for (auto& s : sections)
        if (iequal(s.key, key)) return &s;
    return nullptr;
}

const tk_reg_section* tk_hive::find(std::string_view key) const
{
    // Shares the lookup with the non-const overload; the section is not modified.
    return const_cast<tk_hive*>(this)->find(key);
}

tk_reg_value* tk_hive::find_value(tk_reg_section& section, std::string_view name)
{
    for (auto& v : section.values)
        if (iequal(v.name, name)) return &v;
    return nullptr;
}

const tk_reg_value* tk_hive::find_value(const tk_reg_section& section, std::string_view name)
{
    return find_value(const_cast<tk_reg_section&>(section), name);
}

namespace {
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The hive while it is read: sections and values found by name through
// indexes, so that reading stays linear in the file's size however many
// keys and values it holds. A value deleted by a "name"=- line leaves a gap
// that finish() closes.
class hive_builder {
public:
    // Section keys match without ASCII case, so a repeated header reopens the earlier section and
    // keeps its first spelling and position.
    void open_section(const std::string& key)
    {
        // Maps the lowered key to the section's index in m_hive.sections. The matching m_values
        // and m_alive slots are added with it, so all three stay index-aligned.
        auto [at, added] = m_sections.try_emplace(ascii_lower(key), m_hive.sections.size());
        if (added) {
            m_hive.sections.push_back({key, {}});
            m_values.emplace_back();
            m_alive.emplace_back();
        }
        m_current = at->second;
    }
    bool has_section() const { return m_current != npos; }
    // A repeated live name overwrites the earlier value in place and keeps its position. A name
    // set again after erase gets a new slot at the end, because erase removed its index entry.
    void set(tk_reg_value v)
    {
        auto& index = m_values[m_current];
        auto& values = m_hive.sections[m_current].values;
        auto [at, added] = index.try_emplace(ascii_lower(v.name), values.size());
        if (added) {
            values.push_back(std::move(v));
            m_alive[m_current].push_back(true);
        } else {
            values[at->second] = std::move(v);
            m_alive[m_current][at->second] = true;
        }
    }
    // Marks the slot dead and drops it from the index. An unknown name is ignored.
    void erase(const std::string& name)
    {
        auto& index = m_values[m_current];
        auto at = index.find(ascii_lower(name));
        if (at == index.end()) return;
        m_alive[m_current][at->second] = false;
        index.erase(at);
    }
    // Compacts each section's values by dropping dead slots while keeping the order of the rest.
    // Call it only once, since it moves the hive out.
    tk_hive finish()
    {
        for (std::size_t s = 0; s < m_hive.sections.size(); ++s) {
            auto& values = m_hive.sections[s].values;
            std::size_t kept = 0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (!m_alive[s][i]) continue;
                if (kept != i) values[kept] = std::move(values[i]);
                ++kept;
            }
            values.resize(kept);
        }
        return std::move(m_hive);
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    tk_hive m_hive;
    std::unordered_map<std::string, std::size_t> m_sections;
    std::vector<std::unordered_map<std::string, std::size_t>> m_values;
    std::vector<std::vector<bool>> m_alive;
    // npos until the first section header. set and erase index by it, so the parser must check
    // has_section first.
    std::size_t m_current = npos;
};

// The next line of the text (without its LF and a CR before it); false at the end.
bool next_line(std::string_view& text, std::string_view& line)
{
    // A final line without LF is still returned. Text ending in LF yields no extra empty line.
    if (text.empty()) return false;
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}
}  // namespace

std::optional<tk_hive> tk_hive_parse(std::string_view text)
{
    // Three specific leading bytes are dropped before the header check, if present.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    hive_builder hive;
    bool header = false;
    std::string_view piece;
    while (next_line(text, piece)) {
        // Empty lines and ';' comments are skipped everywhere, even before the header.
        if (piece.empty() || piece[0] == ';') continue;
        if (!header) {
            if (piece != k_header) return std::nullopt;
            header = true;
            continue;
        }
        if (piece[0] == '[') {
            // "[]" and "[-...]" key-deletion lines are rejected as malformed.
            if (piece.back() != ']' || piece.size() < 3 || piece[1] == '-') return std::nullopt;
            hive.open_section(std::string(piece.substr(1, piece.size() - 2)));
            continue;
        }
        // A value line before any section header is malformed.
        if (!hive.has_section()) return std::nullopt;
        std::string line(piece);
        // Continuation lines of a hex list end with a backslash.
        while (line.back() == '\\' && next_line(text, piece)) {
            line.pop_back();
            line += piece;
        }
        tk_reg_value v;
        std::size_t i = 0;
        // '@' stands for the unnamed value; any other value line must start with a quoted name.
        if (line[0] == '@') {
            i = 1;
        } else {
            auto name = read_quoted(line, i);
            if (!name) return std::nullopt;
            v.name = *name;
        }
        if (i >= line.size() || line[i] != '=') return std::nullopt;
        std::string_view data = std::string_view(line).substr(i + 1);
        // The value is removed from the section if it exists; otherwise the line has no effect.
        if (data == "-") {  // a deletion mark: the value is absent
            hive.erase(v.name);
            continue;
        }
        // Any malformed value makes the whole parse fail; nothing partial is returned.
        if (!parse_data(data, v)) return std::nullopt;
        hive.set(std::move(v));
    }
    return hive.finish();
}

std::string tk_hive_format(const tk_hive& hive)
{
    // A blank line precedes each section header. Its output is accepted by tk_hive_parse.
    std::string out = std::string(k_header) + "\n";
    for (const auto& s : hive.sections) {
        out += "\n[" + s.key + "]\n";
        for (const auto& v : s.values) out += format_value(v) + "\n";
    }
    return out;
}

long tk_hive_load(const std::string& path, tk_hive& hive)
{
    std::string text;
    int error = 0;
    switch (tk_read_regular_file(path, tk_hive_max_size, text, error)) {
    case tk_read_result::ok: break;
    case tk_read_result::missing:
        // Only a file that does not exist counts as an empty hive. Any other error number is
        // returned, and the hive is left unchanged in that case and in every other failure.
        if (error != ENOENT) return error;
        hive = tk_hive{};
        return 0;
    case tk_read_result::not_regular: return k_error_bad_file_type;
    case tk_read_result::too_large: return k_error_file_too_large;
    case tk_read_result::failed: return error;
    }
    auto parsed = tk_hive_parse(text);
    // Parse failure leaves the hive passed in untouched.
    if (!parsed) return k_error_baddb;
    hive = std::move(*parsed);
    return 0;
}

namespace {
// Creates the missing folders of path's parent, mode 0700.
long make_parent(const std::string& path)
{
    // Starts past the leading slash and creates each prefix that ends at a slash, so the last
    // component is never created. Example: "/a/b/c.reg" creates "/a" and then "/a/b"; folders that
    // already exist are accepted.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// write may write less than asked, so the loop resumes from the byte count done so far, and it
// retries after EINTR.
long write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
}  // namespace

long tk_hive_save(const std::string& path, const tk_hive& hive)
{
    // The temporary file is made next to the target, so the rename stays within one file system.
    if (long e = make_parent(path)) return e;
    std::string tmp = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in place, and tmp then holds the real name.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return errno;
    long err = write_all(fd, tk_hive_format(hive));
    if (!err && ::fchmod(fd, 0600) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // rename replaces the target in one step, so readers see either the old or the new whole file.
    // The first error number is kept, and later steps are skipped once an error occurs.
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    // On failure the temporary file is removed and the target is left as it was.
    if (err) ::unlink(tmp.c_str());
    return err;
}

// Flushes the file's data and then its folder, which makes a rename into that folder durable. Only
// the file's fsync error is reported.
long tk_hive_sync(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    long err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (!err) {
        std::string dir = path.substr(0, path.rfind('/') + 1);
        // A path without a slash gives an empty folder part, so the current folder is used.
        int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);  // the rename itself; best effort
            ::close(dfd);
        }
    }
    return err;
}

// Locks a separate path + ".lock" file, never the hive file, so the lock survives tk_hive_save
// replacing the hive by rename. flock blocks until other holders release it.
tk_hive_lock::tk_hive_lock(const std::string& path)
{
    if (make_parent(path) != 0) return;
    m_fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        // The wait is restarted when a signal interrupts it; any other error leaves the descriptor
        // open but unlocked.
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

tk_hive_lock::~tk_hive_lock()
{
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

std::string tk_hive_path()
{
    // A non-empty TABULON_HKCU overrides every other source.
    if (const char* p = std::getenv("TABULON_HKCU"); p && *p) return p;
    std::string base;
    // XDG_CONFIG_HOME is used only when it is absolute; otherwise the base is HOME, then the
    // password database, then "/tmp", each followed by "/.config".
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    return base + "/quillmarch/hkcu.reg";
}
