// tk_reg_key over the hive file: create/open, typed reads and writes, and the
// serialize helpers.
#include "TK/tk_regk.h"

#include <cstring>
#include <utility>

#include "TK/tk_errco.h"
#include "TK/tk_hive.h"
#include "TK/tk_singl.h"

tk_reg_key::tk_reg_key(std::string path) : m_path(std::move(path)) {}

tk_reg_key::~tk_reg_key()
{
    // A destructor cannot return the flush error, so a failure of close() only reaches the
    // journal, at level 2.
    if (long e = close()) tk_trace(2, "tk_reg_key::dtor: flush failed (%ld)", e);
}

long tk_reg_key::close()
{
    // Only a key whose values reached the file since it was opened is synced; an open-only key, or
    // one whose batch was never committed, closes without touching the disk.
    long err = m_dirty ? tk_hive_sync(m_file) : 0;
    m_dirty = false;
    m_batching = false;
    m_new_key = false;
    m_pending.clear();
    // Clearing m_key is what makes is_open() false.
    m_key.clear();
    m_file.clear();
    m_hive = tk_hive{};
    return err;
}

long tk_reg_key::create(const tk_reg_root* parent, const std::string& subkey,
                        tk_reg_disposition* disposition)
{
    TK_ASSERT(parent != nullptr);
    tk_trace(1, "tk_reg_key::create(%s)", subkey.c_str());
    std::string file = tk_hive_path();
    std::string key = std::string(parent->name) + "\\" + subkey;
    // The lock is held until return, across both the load and the save, so no other process
    // sharing the file can write between them.
    tk_hive_lock lock(file);
    tk_hive hive;
    // Returning before close() leaves any previously open key as it was.
    if (long e = tk_hive_load(file, hive)) return e;
    bool created = hive.find(key) == nullptr;
    if (created) {
        hive.sections.push_back({key, {}});
        // During a batch the new section exists only in the in-memory hive; commit_batch() writes
        // it, guided by m_new_key.
        if (!m_batching)
            if (long e = tk_hive_save(file, hive)) return e;
    }
    // close() resets m_batching and clears m_pending. The flag is carried over so that a
    // begin_batch() called before create() still applies, while writes gathered for the previous
    // key are dropped.
    const bool batching = m_batching;
    close();
    m_batching = batching;
    m_new_key = created && batching;
    // A key created outside a batch was already saved, so close() must sync it.
    m_dirty = created && !batching;
    m_file = std::move(file);
    m_key = std::move(key);
    m_hive = std::move(hive);  // reads use this copy: one parse per open
    if (disposition)
        *disposition = created ? tk_reg_disposition::created_new_key
                               : tk_reg_disposition::opened_existing_key;
    return tk_reg_ok;
}

long tk_reg_key::open(const tk_reg_root* parent, const std::string& subkey)
{
    TK_ASSERT(parent != nullptr);
    tk_trace(1, "tk_reg_key::open(%s)", subkey.c_str());
    std::string file = tk_hive_path();
    std::string key = std::string(parent->name) + "\\" + subkey;
    tk_hive hive;
    {
        // Only the load needs the lock; nothing is written here, so the lock is released before
        // the key is checked.
        tk_hive_lock lock(file);
        if (long e = tk_hive_load(file, hive)) return e;
    }
    // A missing file loads as an empty hive, so it ends here too; the previous key stays open.
    if (hive.find(key) == nullptr) return tk_reg_not_found;
    // close() also ends any batch begun before open().
    close();
    m_file = std::move(file);
    m_key = std::move(key);
    m_hive = std::move(hive);
    return tk_reg_ok;
}

void tk_reg_key::begin_batch()
{
    m_batching = true;
    m_pending.clear();
}

namespace {
// Sets the value in the section; true when it was missing or differed.
bool set_value(tk_reg_section& section, const tk_reg_value& value)
{
    // An existing name keeps its place and is changed in place; a new one is appended, so the file
    // order follows the order of first writes. An identical type and content returns false, which
    // lets callers skip the save.
    if (tk_reg_value* v = tk_hive::find_value(section, value.name)) {
        if (v->type == value.type && v->data == value.data) return false;
        v->type = value.type;
        v->data = value.data;
        return true;
    }
    section.values.push_back(value);
    return true;
}

tk_reg_section& section_of(tk_hive& hive, const std::string& key)
{
    // A section missing from the file, for example one removed by another process, is recreated at
    // the end on the next write.
    if (tk_reg_section* section = hive.find(key)) return *section;
    hive.sections.push_back({key, {}});
    return hive.sections.back();
}
}  // namespace

long tk_reg_key::commit_batch()
{
    tk_trace(1, "tk_reg_key::commit_batch(%zu)", m_pending.size());
    TK_ASSERT(is_open());
    // The batch state is reset before the file is touched, so a failed load or save still ends the
    // batch, and its values are dropped from the file's side.
    m_batching = false;
    std::vector<tk_reg_value> pending = std::move(m_pending);
    m_pending.clear();
    const bool new_key = std::exchange(m_new_key, false);
    tk_hive_lock lock(m_file);
    tk_hive hive;
    // The file is loaded again rather than written from m_hive, so values that other processes
    // wrote since opening are kept; only the gathered values are applied on top.
    if (long e = tk_hive_load(m_file, hive)) return e;
    // A key created during the batch counts as a change only if the file still lacks it; another
    // process may have added it since.
    bool changed = new_key && hive.find(m_key) == nullptr;
    tk_reg_section& section = section_of(hive, m_key);
    // set_value comes first, so every pending value is applied even after changed is already true;
    // with the operands swapped, short-circuiting would skip them.
    for (const tk_reg_value& value : pending) changed = set_value(section, value) || changed;
    if (!changed) return tk_reg_ok;  // the file holds every value already: not written
    if (long e = tk_hive_save(m_file, hive)) return e;
    m_dirty = true;
    m_hive = std::move(hive);
    return tk_reg_ok;
}

long tk_reg_key::query(const std::string& name, std::uint32_t& type,
                       std::vector<std::uint8_t>& data) const
{
    if (!is_open()) return tk_reg_invalid_handle;
    // Reads use only the copy held in memory: changes that other processes made after the last
    // open or write are not seen.
    const tk_reg_section* section = m_hive.find(m_key);
    if (!section) return tk_reg_not_found;
    const tk_reg_value* v = tk_hive::find_value(*section, name);
    if (!v) return tk_reg_not_found;
    type = v->type;
    data = v->data;
    return tk_reg_ok;
}

long tk_reg_key::query_info(const std::string& name, std::uint32_t& type, std::uint32_t& size) const
{
    std::vector<std::uint8_t> data;
    if (long e = query(name, type, data)) return e;
    // The size is the stored byte count; a string counts its zero, so "ab" gives 3.
    size = static_cast<std::uint32_t>(data.size());
    return tk_reg_ok;
}

long tk_reg_key::read_dword(std::uint32_t& value, const std::string& name) const
{
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (long e = query(name, type, data)) return e;
    // The size test comes before the assertion, so an 8-byte value returns tk_reg_more_data, while
    // a shorter value or a non-DWORD value of 4 bytes raises.
    if (data.size() > 4) return tk_reg_more_data;
    TK_ASSERT_MSG(type == tk_reg_dword && data.size() == 4,
                  "the settings value \"" + name + "\" in " + m_file + " is not a 4-byte number");
    // The bytes are little-endian: 2a 00 00 00 gives 42. The top byte is widened first because a
    // uint8_t promotes to int, and shifting 0x80 or more by 24 would overflow it.
    value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    return tk_reg_ok;
}

long tk_reg_key::read_string(char* buffer, const std::string& name, std::uint32_t* size) const
{
    TK_ASSERT(size != nullptr);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (long e = query(name, type, data)) return e;
    auto needed = static_cast<std::uint32_t>(data.size());
    // The size is checked only when a buffer is given, and before the type assertion, so a
    // too-small buffer returns tk_reg_more_data even for a value that is not text.
    if (buffer && needed > *size) {
        *size = needed;
        return tk_reg_more_data;
    }
    TK_ASSERT_MSG(type == tk_reg_sz || type == tk_reg_expand_sz || type == tk_reg_multi_sz,
                  "the settings value \"" + name + "\" in " + m_file + " is not a text");
    // The stored bytes are copied as they are, including their zero; no zero is added when the
    // data lacks one.
    if (buffer && needed) std::memcpy(buffer, data.data(), needed);
    *size = needed;
    return tk_reg_ok;
}

long tk_reg_key::write_raw(const std::string& name, std::uint32_t type,
                           const std::vector<std::uint8_t>& data)
{
    TK_ASSERT(is_open());
    // A name containing any control character below 0x20, such as a newline, is refused before any
    // state changes.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return tk_reg_invalid_param;
    if (m_batching) {
        // The value is applied to m_hive so reads see it at once. A name written twice is queued
        // twice; at commit the writes are applied in order, so the last one wins.
        set_value(section_of(m_hive, m_key), {name, type, data});
        m_pending.push_back({name, type, data});
        return tk_reg_ok;
    }
    tk_hive_lock lock(m_file);
    tk_hive hive;
    if (long e = tk_hive_load(m_file, hive)) return e;
    if (!set_value(section_of(hive, m_key), {name, type, data})) {
        // m_hive is still refreshed from the file, so later reads see other processes' values even
        // though nothing was written.
        m_hive = std::move(hive);  // the file holds the value already: not written
        return tk_reg_ok;
    }
    long err = tk_hive_save(m_file, hive);
    // When the save fails, m_hive keeps its earlier content, and reads do not see the value.
    if (!err) {
        m_dirty = true;
        m_hive = std::move(hive);
    }
    return err;
}

long tk_reg_key::write_dword(std::uint32_t value, const std::string& name)
{
    TK_ASSERT(is_open());
    // The value is stored little-endian: 42 becomes 2a 00 00 00.
    return write_raw(name, tk_reg_dword,
                     {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

long tk_reg_key::write_string(const char* text, const std::string& name)
{
    TK_ASSERT(text != nullptr && is_open());
    // The zero is stored too: "ab" becomes 61 62 00.
    std::vector<std::uint8_t> data(text, text + std::strlen(text) + 1);
    return write_raw(name, tk_reg_sz, data);
}

bool tk_reg_key::serialize_dword(const std::string& name, std::uint32_t& value, bool store)
{
    if (!is_open()) return false;
    if (store) return write_dword(value, name) == tk_reg_ok;
    std::uint32_t read = 0;
    if (read_dword(read, name) != tk_reg_ok) return false;
    value = read;
    return true;
}

bool tk_reg_key::serialize_bool(const std::string& name, bool& flag, bool store)
{
    if (!is_open()) return false;
    if (store) return write_dword(flag ? 1 : 0, name) == tk_reg_ok;
    std::uint32_t read = 0;
    if (read_dword(read, name) != tk_reg_ok) return false;
    flag = read != 0;
    return true;
}

bool tk_reg_key::serialize_string(const std::string& name, std::string& text, bool store)
{
    if (!is_open()) return false;
    if (store) return write_string(text.c_str(), name) == tk_reg_ok;
    std::uint32_t size = 0;
    // The first call passes a null buffer and learns only the size.
    if (read_string(nullptr, name, &size) != tk_reg_ok || size == 0) return false;
    std::vector<char> buffer(size);
    if (read_string(buffer.data(), name, &size) != tk_reg_ok) return false;
    // strnlen stops at the first zero, so the terminator and anything after it, such as the later
    // strings of a REG_MULTI_SZ, are dropped. It is bounded by size when no zero was stored.
    text.assign(buffer.data(), ::strnlen(buffer.data(), size));
    return true;
}
