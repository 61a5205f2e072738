// tk_reg_key: a key of the current user's registry (kept in the hive file of
// tk_hive.h) with the registry's strict type and size checks, and the
// serialize helpers the settings use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TK/tk_hive.h"

// System error codes returned by the key operations (as the registry's).
// Failures of the hive file itself return the operating system's errno.
inline constexpr long tk_reg_ok = 0;               // ERROR_SUCCESS
inline constexpr long tk_reg_not_found = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr long tk_reg_invalid_handle = 6;   // ERROR_INVALID_HANDLE (key not open)
inline constexpr long tk_reg_invalid_param = 87;   // ERROR_INVALID_PARAMETER
inline constexpr long tk_reg_more_data = 234;      // ERROR_MORE_DATA
inline constexpr long tk_reg_bad_db = 1009;        // ERROR_BADDB (hive file unreadable)

// Registry value types.
inline constexpr std::uint32_t tk_reg_sz = 1;
inline constexpr std::uint32_t tk_reg_expand_sz = 2;
inline constexpr std::uint32_t tk_reg_binary = 3;
inline constexpr std::uint32_t tk_reg_dword = 4;
inline constexpr std::uint32_t tk_reg_multi_sz = 7;

// A root key. Only the current user's root exists here.
struct tk_reg_root {
    const char* name;
};
inline constexpr tk_reg_root tk_hkey_current_user_root{"HKEY_CURRENT_USER"};
inline constexpr const tk_reg_root* tk_hkey_current_user = &tk_hkey_current_user_root;

enum class tk_reg_disposition { created_new_key = 1, opened_existing_key = 2 };

class tk_reg_key {
public:
    // Keeps the key path (e.g. "Software\\Quillmarch\\Tabulon"); opens nothing.
    explicit tk_reg_key(std::string path);
    ~tk_reg_key();
    tk_reg_key(const tk_reg_key&) = delete;
    tk_reg_key& operator=(const tk_reg_key&) = delete;

    const std::string& path() const { return m_path; }
    bool is_open() const { return !m_key.empty(); }

    // Creates or opens parent\subkey with full access. A null parent raises
    // tk_mail_assertion. On failure returns the error and keeps any
    // previous key open; on success replaces it and returns 0.
    long create(const tk_reg_root* parent, const std::string& subkey,
                tk_reg_disposition* disposition = nullptr);
    // Opens parent\subkey only when it exists (RegOpenKeyEx): a missing
    // file or key returns tk_reg_not_found and nothing is written. On
    // failure any previous key stays open.
    long open(const tk_reg_root* parent, const std::string& subkey);
    // Closes the key; values written through it are flushed to the disk
    // first. Returns 0 or the error of the flush. Values of an uncommitted
    // batch are dropped.
    long close();

    // Gathers the following writes (and the creation of a missing key by
    // create()) in memory until commit_batch(), which writes the file once,
    // and only when a value (or the key) is new or differs from what the
    // file holds then. Reads see the gathered values meanwhile.
    void begin_batch();
    // Returns 0 or the error of the one write.
    long commit_batch();

    // The type and size of a stored value, whatever they are (no type
    // check): 0, or tk_reg_not_found / tk_reg_invalid_handle.
    long query_info(const std::string& name, std::uint32_t& type, std::uint32_t& size) const;
    // The file that holds the open key ("" when not open).
    const std::string& file() const { return m_file; }

    // Reads at most 4 bytes: a longer value returns tk_reg_more_data, a
    // missing one tk_reg_not_found (value unchanged). A value read whose type
    // is not REG_DWORD or whose size is not 4 raises tk_mail_assertion.
    long read_dword(std::uint32_t& value, const std::string& name) const;
    // RegQueryValueEx for strings: size is required (else tk_mail_assertion);
    // with a null buffer only the size is reported; a buffer smaller than
    // the value returns tk_reg_more_data with the needed size. A value whose
    // type is not REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ raises
    // tk_mail_assertion.
    long read_string(char* buffer, const std::string& name, std::uint32_t* size) const;
    // Write REG_DWORD (4 bytes) / REG_SZ (text and its zero). The key must be
    // open and the text given (else tk_mail_assertion).
    long write_dword(std::uint32_t value, const std::string& name);
    long write_string(const char* text, const std::string& name);
    // Writes a value of any type and content (tools and tests).
    long write_raw(const std::string& name, std::uint32_t type,
                   const std::vector<std::uint8_t>& data);

    // Load (store = false) or store one value; true on success. All return
    // false at once when the key is not open; a failed load leaves the
    // setting untouched. Booleans are stored as 0/1 and any non-zero DWORD
    // loads as true. A string of size 0 loads as missing.
    bool serialize_dword(const std::string& name, std::uint32_t& value, bool store);
    bool serialize_bool(const std::string& name, bool& flag, bool store);
    bool serialize_string(const std::string& name, std::string& text, bool store);

private:
    long query(const std::string& name, std::uint32_t& type, std::vector<std::uint8_t>& data) const;

    std::string m_path;
    std::string m_file;  // hive file of the open key
    std::string m_key;   // full key name of the open key; empty = not open
    tk_hive m_hive;      // the hive as read at opening, with this key's own writes
    bool m_dirty = false;  // written since opened: close() flushes
    bool m_batching = false;
    bool m_new_key = false;                // created during the batch, not yet written
    std::vector<tk_reg_value> m_pending;   // the batch's writes, in order
};
