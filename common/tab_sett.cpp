// The converter's settings: the registry value table, load and store.
#include "common/tab_conv.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <variant>

#include "TK/tk_errco.h"
#include "TK/tk_report.h"

namespace {
using setting_ref = std::variant<std::uint32_t*, bool*, std::string*>;

// One registry value: name, default when loading, where it lives.
struct setting_row {
    const char* name;
    std::uint32_t number_default;  // DWORD and flag rows
    const char* text_default;      // text rows; nullptr = no default (keeps the current value)
    bool agent;                    // loaded and stored by the agent too
    bool secret;                   // never stored in the clear: written as ""
    setting_ref (*get)(tabulon_convertor&);
};

using C = tabulon_convertor;
// Registry order. "dmp_modern" follows "dmp_ins_tab".
constexpr setting_row k_settings[] = {
    {"dmp_line_br", 0, nullptr, true, false, [](C& c) -> setting_ref { return &c.dump.line_break; }},
    {"dmp_new_ver", 1, nullptr, true, false, [](C& c) -> setting_ref { return &c.dump.new_version; }},
    {"dmp_loc_wri", 1, nullptr, true, false, [](C& c) -> setting_ref { return &c.dump.write_lock; }},
    {"dmp_ins_com", 1, nullptr, true, false, [](C& c) -> setting_ref { return &c.dump.comments; }},
    {"dmp_ins_db", 0, nullptr, true, false, [](C& c) -> setting_ref { return &c.dump.database; }},
    {"dmp_ins_tab", 1, nullptr, true, false, [](C& c) -> setting_ref { return &c.dump.tables; }},
    {"dmp_modern", 1, nullptr, true, false, [](C& c) -> setting_ref { return &c.dump.modern; }},
    {"direct", 1, nullptr, false, false, [](C& c) -> setting_ref { return &c.direct; }},
    {"skip_idx", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.skip_idx; }},
    {"tab_def", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.tab_def; }},
    {"sec_log", 1, nullptr, false, false, [](C& c) -> setting_ref { return &c.sec_log; }},
    {"port", 0, "3306", false, false, [](C& c) -> setting_ref { return &c.mysql_port; }},
    {"host", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.mysql_host; }},
    {"src", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.src; }},
    {"dest", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.dest; }},
    {"user", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.mysql_user; }},
    {"pswd", 0, nullptr, false, true, [](C& c) -> setting_ref { return &c.mysql_pswd; }},
    {"mssqlh", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.mssql_host; }},
    {"mssqlp", 0, nullptr, false, true, [](C& c) -> setting_ref { return &c.mssql_pswd; }},
    {"mssqlu", 0, nullptr, false, false, [](C& c) -> setting_ref { return &c.mssql_user; }},
};

// What a stored value is, in words ("a text", "a number of 2 bytes").
std::string stored_as(std::uint32_t type, std::uint32_t size)
{
    switch (type) {
    case tk_reg_sz:
    case tk_reg_expand_sz:
    case tk_reg_multi_sz: return "a text";
    case tk_reg_dword: return "a number of " + std::to_string(size) + " bytes";
    case tk_reg_binary: return "binary data";
    default: return "a value of type " + std::to_string(type);
    }
}

// A stored value of the wrong type or size for its row is told to the user
// (the file and the value named) and then treated as absent, as the row's
// default. Returns true when the value may be read.
bool stored_value_fits(const tk_reg_key& key, const setting_row& row, bool number)
{
    std::uint32_t type = 0, size = 0;
    if (key.query_info(row.name, type, size) != tk_reg_ok) return true;  // absent: the default
    const bool fits = number ? (type == tk_reg_dword && size == 4)
                             : (type == tk_reg_sz || type == tk_reg_expand_sz || type == tk_reg_multi_sz);
    if (fits) return true;
    tk_report(tk_loss::notice, "Settings file " + key.file() + ": the value \"" + row.name + "\" is " +
                                   stored_as(type, size) + ", not " +
                                   (number ? "a 4-byte number" : "a text") + "; it is ignored");
    return false;
}

// A setting's value as text, to tell whether it changed.
std::string value_text(const setting_ref& ref)
{
    if (auto* value = std::get_if<std::uint32_t*>(&ref)) return std::to_string(**value);
    if (auto* flag = std::get_if<bool*>(&ref)) return **flag ? "1" : "0";
    return *std::get<std::string*>(ref);
}

// Loads or stores one row's value; true on success.
bool serialize_value(tk_reg_key& key, const setting_row& row, setting_ref& ref, bool store)
{
    if (auto* value = std::get_if<std::uint32_t*>(&ref)) {
        if (!store) **value = row.number_default;
        return key.serialize_dword(row.name, **value, store);
    }
    if (auto* flag = std::get_if<bool*>(&ref)) {
        if (!store) **flag = row.number_default != 0;
        return key.serialize_bool(row.name, **flag, store);
    }
    std::string& text = *std::get<std::string*>(ref);
    if (store && row.secret) {
        std::string blank;
        return key.serialize_string(row.name, blank, true);
    }
    if (!store && row.text_default) text = row.text_default;
    return key.serialize_string(row.name, text, store);
}

enum class row_result { done, failed, ignored };

// Loads or stores one row.
row_result serialize_row(tk_reg_key& key, const setting_row& row, C& conv, bool store)
{
    setting_ref ref = row.get(conv);
    const bool number = !std::holds_alternative<std::string*>(ref);
    if (!store && !stored_value_fits(key, row, number)) {
        if (auto* value = std::get_if<std::uint32_t*>(&ref)) **value = row.number_default;
        if (auto* flag = std::get_if<bool*>(&ref)) **flag = row.number_default != 0;
        if (auto* text = std::get_if<std::string*>(&ref); text && row.text_default) **text = row.text_default;
        return row_result::ignored;
    }
    return serialize_value(key, row, ref, store) ? row_result::done : row_result::failed;
}
}  // namespace

tabulon_convertor::tabulon_convertor(tab_settings_scope scope) : m_scope(scope)
{
    tk_trace(2, "tabulon_convertor::ctor");
    serialize(false);
    if (m_scope == tab_settings_scope::dump_options) direct = true;
}

tabulon_convertor::~tabulon_convertor()
{
    tk_trace(2, "tabulon_convertor::dtor");
    try {
        serialize(true);
    } catch (const std::exception& e) {
        // A destructor cannot report; the journal keeps what was lost.
        tk_trace(3, "tabulon_convertor::dtor: settings not stored: %s", e.what());
    }
}

bool tabulon_convertor::serialize(bool store)
{
    tk_trace(1, "serialize( %d )", store ? 1 : 0);
    if (m_key.create(tk_hkey_current_user, m_key.path()) != tk_reg_ok) return false;
    bool all = true;
    bool new_ver_read = false, modern_absent = false;
    if (!store) m_ignored_settings.clear();
    for (const setting_row& row : k_settings) {
        if (m_scope == tab_settings_scope::dump_options && !row.agent) continue;
        if (store) {
            // A value ignored on loading stays as it is in the file while the
            // setting keeps the default it took.
            const auto ignored = std::find_if(m_ignored_settings.begin(), m_ignored_settings.end(),
                                              [&](const auto& i) { return i.first == row.name; });
            if (ignored != m_ignored_settings.end() && ignored->second == value_text(row.get(*this))) continue;
        }
        const row_result result = serialize_row(m_key, row, *this, store);
        if (result != row_result::done) all = false;
        if (result == row_result::ignored) m_ignored_settings.emplace_back(row.name, value_text(row.get(*this)));
        if (std::string_view(row.name) == "dmp_new_ver") new_ver_read = result == row_result::done;
        if (std::string_view(row.name) == "dmp_modern") modern_absent = result == row_result::failed;
    }
    // Settings stored before the modern syntax existed keep their choice
    // (old or new): the modern syntax is only the default of a fresh start.
    // A "dmp_modern" that is there but ignored is no such setting.
    if (!store && new_ver_read && modern_absent) dump.modern = false;
    if (m_key.close() != tk_reg_ok) all = false;  // stored values must reach the disk
    return all;
}

void tabulon_convertor::set_timeouts(const tab_timeouts& timeouts)
{
    tk_trace(2, "tabulon_convertor::set_timeouts(%u,%u,%u)", timeouts.connect_s, timeouts.read_s, timeouts.lock_s);
    m_timeouts = timeouts;
    mysql_engine().set_timeouts(timeouts.connect_s, timeouts.read_s, timeouts.lock_s);
    mssql_engine().set_timeouts(timeouts.connect_s, timeouts.read_s);
}
