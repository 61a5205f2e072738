// Toolkit utilities: text helpers (trim, split, hex, UTF-8/UTF-16), file and
// folder tests, the current-directory guard, the program's own path and the
// version query of a shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Copies of the text without leading / trailing / both kinds of blanks.
// Only the character 0x20 counts as a blank; tabs and line ends stay.
std::string tk_trim_left(std::string_view text);
std::string tk_trim_right(std::string_view text);
std::string tk_trim(std::string_view text);

// Splits the text at every separator: "a,,b" -> {"a", "", "b"}, "a," -> {"a", ""},
// "" -> {}.
std::vector<std::string> tk_split(std::string_view text, char separator);

// Writes two upper-case hex digits per byte and a terminating zero into out,
// which must hold 2 * count + 1 characters. A null out is an internal error.
void tk_to_hex(std::size_t count, const void* bytes, char* out);
// The same as a string: {0x00, 0xAB, 0x7F} -> "00AB7F".
std::string tk_to_hex(const void* bytes, std::size_t count);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool tk_is_utf8(std::string_view text);

// The text as it may be shown on a terminal: control characters (C0, DEL
// and the C1 range U+0080..U+009F) and bytes that are not UTF-8 become
// "\x1b"-style escapes of their bytes; everything else, backslashes
// included, is unchanged. Line feeds are kept when asked for.
std::string tk_printable(std::string_view text, bool keep_line_feeds = false);

// UTF-8 <-> UTF-16 at the ODBC wide boundary, lossless. A null input, text
// that is not valid UTF-8, or UTF-16 with an unpaired surrogate returns false
// and leaves out unchanged.
bool tk_to_wide(const char* narrow, std::u16string& out);
bool tk_to_narrow(const char16_t* wide, std::size_t length, std::string& out);
bool tk_to_narrow(std::u16string_view wide, std::string& out);

// Mode of tk_is_file_exist: 1 asks for reading and writing, any other value
// (callers pass tk_open_read) for reading only.
inline constexpr int tk_open_read_write = 1;
inline constexpr int tk_open_read = 0x4000;

// True when the path is an existing file that can be opened in the mode.
// A folder is not a file. A file without any write permission bit counts as
// read-only even for a user who could override it (as the read-only
// attribute does). Never raises.
bool tk_is_file_exist(const std::string& path, int mode);

// True when the process could make the path its current directory (an
// empty path: the program's folder); the current directory is unchanged
// afterwards. Never raises.
bool tk_is_path_exist(const std::string& path);

// Changes the current directory for its lifetime and restores it after.
// An empty path stands for the program's own folder. Never raises: a failed
// change leaves the directory as it was and nothing is restored.
class tk_dir_guard {
public:
    explicit tk_dir_guard(const std::string& path);
    ~tk_dir_guard();
    tk_dir_guard(const tk_dir_guard&) = delete;
    tk_dir_guard& operator=(const tk_dir_guard&) = delete;

    bool changed() const noexcept { return m_changed; }

private:
    bool m_changed = false;
    std::string m_saved;
};

// Full path of the running program's file. Raises tk_mail_assertion when
// the system cannot tell it.
std::string tk_module_path();

// Version of a shared library that exports DllGetVersion:
// major * 65536 + (minor mod 65536); 0 when the library cannot be loaded,
// has no such entry point or the call fails.
std::uint32_t get_dll_version(const std::string& library);
