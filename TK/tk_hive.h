// The current user's registry hive as one text file in the REGEDIT4 export
// format: "[HKEY_CURRENT_USER\Software\...]" sections holding
// "name"="text", "name"=dword:0000002a and "name"=hex(N):.. values.
// Used only by tk_reg_key (tk_regk.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct tk_reg_value {
    std::string name;
    std::uint32_t type = 0;           // registry type: 1 REG_SZ, 4 REG_DWORD, ...
    std::vector<std::uint8_t> data;   // raw bytes (strings include their zero)
};

struct tk_reg_section {
    std::string key;                  // full key path, e.g. HKEY_CURRENT_USER\Software\X
    std::vector<tk_reg_value> values; // in file order
};

struct tk_hive {
    std::vector<tk_reg_section> sections;

    // Key and value names compare without regard to ASCII case, as the
    // registry's do. Null when missing.
    tk_reg_section* find(std::string_view key);
    const tk_reg_section* find(std::string_view key) const;
    static tk_reg_value* find_value(tk_reg_section& section, std::string_view name);
    static const tk_reg_value* find_value(const tk_reg_section& section, std::string_view name);
};

// Parses the file text; nullopt when it is not a REGEDIT4 file. An empty text
// is an empty hive.
std::optional<tk_hive> tk_hive_parse(std::string_view text);

// The REGEDIT4 text of the hive (LF line ends).
std::string tk_hive_format(const tk_hive& hive);

// The largest settings file read: 1 MiB (a whole wizard's settings take
// under 1 KiB).
inline constexpr std::size_t tk_hive_max_size = 1024 * 1024;
// The load's refusals, as the registry's error codes.
inline constexpr long tk_hive_not_regular = 222;  // ERROR_BAD_FILE_TYPE
inline constexpr long tk_hive_too_large = 223;    // ERROR_FILE_TOO_LARGE

// Reads the file into hive. A missing file is an empty hive. Returns 0, an
// errno value for an I/O failure, 1009 (corrupt registry) for a file that
// cannot be parsed, 222 (bad file type) for something that is not a regular
// file (a FIFO, a device: never read) and 223 (file too large) for a file
// over tk_hive_max_size.
long tk_hive_load(const std::string& path, tk_hive& hive);

// Replaces the file atomically (temporary file, rename) with mode 0600,
// creating its folder (mode 0700) when missing. Like the registry's own
// writes it does not wait for the disk; tk_hive_sync does. Returns 0 or errno.
long tk_hive_save(const std::string& path, const tk_hive& hive);

// Waits until the file's content is on the disk. Returns 0 or errno.
long tk_hive_sync(const std::string& path);

// Exclusive lock serialising read-modify-write cycles of processes sharing a
// hive file (flock on "<path>.lock"). Locking is best effort: when the lock
// file cannot be made the cycle runs unlocked.
class tk_hive_lock {
public:
    explicit tk_hive_lock(const std::string& path);
    ~tk_hive_lock();
    tk_hive_lock(const tk_hive_lock&) = delete;
    tk_hive_lock& operator=(const tk_hive_lock&) = delete;

private:
    int m_fd = -1;
};

// The hive file: $TABULON_HKCU, else $XDG_CONFIG_HOME/quillmarch/hkcu.reg,
// else ~/.config/quillmarch/hkcu.reg.
std::string tk_hive_path();
