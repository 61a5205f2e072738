// Identifier validators of the new and old rules, and the names maps.
#include "UDB/udb_vali.h"

#include <algorithm>
#include <cstdio>

#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_sche.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(std::uint32_t cp) { return cp >= '0' && cp <= '9'; }

// Letters, digits, "_" and "$" of the old rules: ASCII, plus the letters of
// the Western repertoire (Latin-1 and the Windows-1252 additions).
bool is_old_name_char(std::uint32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || is_digit(cp) ||
               cp == '_' || cp == '$';
    if (cp == 0xAA || cp == 0xB5 || cp == 0xBA) return true;
    if (cp >= 0xC0 && cp <= 0xFF) return cp != 0xD7 && cp != 0xF7;
    switch (cp) {
    case 0x152: case 0x153: case 0x160: case 0x161:
    case 0x178: case 0x17D: case 0x17E: case 0x192:
        return true;
    default:
        return false;
    }
}

// MySQL and MariaDB take identifiers of the Basic Multilingual Plane only:
// a 4-byte UTF-8 character (an emoji) or a malformed byte is refused.
bool is_identifier_char(std::uint32_t cp) { return cp != 0 && cp <= 0xFFFF; }

bool has_refused_char(std::string_view name)
{
    for (std::size_t pos = 0; pos < name.size();)
        if (!is_identifier_char(tk_utf8_next(name, pos))) return true;
    return false;
}

bool is_digits_only(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains_folded(const std::vector<std::string>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return tk_iequal(n, name); });
}

}  // namespace

// ---- udb_validator -------------------------------------------------------

udb_validator::udb_validator(std::uint32_t max_length, std::string_view invalid_chars)
    : m_max_length(max_length), m_invalid(invalid_chars)
{
    tk_trace(2, "udb_validator::ctor");
}

udb_validator::~udb_validator() = default;

bool udb_validator::is_acceptable(const std::string& name) const
{
    tk_trace(1, "udb_validator::is_acceptable(%s)", name.c_str());
    if (m_max_length != 0 && tk_utf8_length(name) > m_max_length) {
        tk_trace(1, "The name is too long");
        return false;
    }
    if (contains_folded(m_taken, name)) return false;
    return name.find_first_of(m_invalid) == std::string::npos;
}

bool udb_validator::is_duplicated(const std::string& name) const
{
    tk_trace(1, "udb_validator::is_duplicated(%s)", name.c_str());
    for (const std::string& used : m_in_use) {
        tk_trace(1, "Processing %s", used.c_str());
        if (tk_iequal(used, name)) return true;
    }
    return false;
}

std::string udb_validator::get_safe_name(const std::string& name) const
{
    tk_trace(1, "udb_validator::get_safe_name(%s)", name.c_str());
    std::string text = name;
    if (m_max_length != 0 && tk_utf8_length(text) > m_max_length)
        text = std::string(tk_utf8_prefix(text, m_max_length - 1));
    // The invalid characters are ASCII, so bytewise replacement never
    // touches a multi-byte character.
    for (char& c : text)
        if (m_invalid.find(c) != std::string::npos) c = '_';
    if (is_acceptable(text) && !is_duplicated(text)) return text;

    if (m_max_length > 5 && tk_utf8_length(text) > m_max_length - 5)
        text = std::string(tk_utf8_prefix(text, m_max_length - 6));
    char number[8];
    for (int i = 0; i <= 99999; ++i) {
        std::snprintf(number, sizeof number, "%05d", i);
        std::string candidate = text + number;
        if (is_acceptable(candidate) && !is_duplicated(candidate)) return candidate;
    }
    TK_FAIL("no free name is left for \"" + text + "\" (numbers 00000 to 99999 are taken)");
}

// ---- new rules -------------------------------------------------------------

sql_new_validator::sql_new_validator() : sql_new_validator(udb_invalid_chars) {}

sql_new_validator::sql_new_validator(std::string_view invalid_chars)
    : udb_validator(udb_max_name_length, invalid_chars)
{
    tk_trace(2, "sql_new_validator::ctor");
}

bool sql_new_validator::is_acceptable(const std::string& name) const
{
    tk_trace(2, "sql_new_validator::is_acceptable(%s)", name.c_str());
    const std::size_t length = tk_utf8_length(name);
    if (length < 1 || length > udb_max_name_length) return false;
    if (is_blank(name.front()) || is_blank(name.back())) return false;
    if (has_refused_char(name)) {
        tk_trace(2, "Name contains a character outside the identifier range");
        return false;
    }
    return udb_validator::is_acceptable(name);
}

std::string sql_new_validator::get_safe_name(const std::string& name) const
{
    tk_trace(2, "sql_new_validator::get_safe_name(%s)", name.c_str());
    std::size_t first = 0;
    std::size_t last = name.size();
    while (first < last && is_blank(name[first])) ++first;
    while (last > first && is_blank(name[last - 1])) --last;
    std::string text;
    text.reserve(last - first);
    const std::string_view trimmed(name.data() + first, last - first);
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const std::uint32_t cp = tk_utf8_next(trimmed, pos);
        if (is_identifier_char(cp))
            tk_utf8_append(text, cp);
        else
            text.push_back('_');
    }
    return udb_validator::get_safe_name(text);
}

sql_new_tn_validator::sql_new_tn_validator(const std::vector<std::string>& tables_to_convert,
                                           const std::vector<std::string>& destination_tables)
{
    tk_trace(2, "sql_new_tn_validator::ctor");
    for (const std::string& t : tables_to_convert) add_name_in_use(t);
    for (const std::string& t : destination_tables) add_name_in_use(t);
}

sql_new_fn_validator::sql_new_fn_validator(const udb_schema& schema)
    : sql_new_validator(udb_invalid_chars.substr(0, udb_column_invalid_count))
{
    tk_trace(2, "sql_new_fn_validator::ctor");
    for (const t_ftd* f : schema) add_name_in_use(f->name);
}

sql_new_in_validator::sql_new_in_validator(const udb_indexes& indexes)
    : sql_new_validator(udb_invalid_chars.substr(0, udb_column_invalid_count))
{
    tk_trace(2, "sql_new_in_validator::ctor");
    for (const udb_index& i : indexes) add_name_in_use(i.name);
}

sql_new_in_validator::sql_new_in_validator(const std::vector<std::string>& names)
    : sql_new_validator(udb_invalid_chars.substr(0, udb_column_invalid_count))
{
    tk_trace(2, "sql_new_in_validator::ctor");
    for (const std::string& n : names) add_name_in_use(n);
}

// ---- old rules -------------------------------------------------------------

sql_old_validator::sql_old_validator() : udb_validator(udb_max_name_length, {})
{
    tk_trace(2, "sql_old_validator::ctor");
    for (std::string_view w : udb_reserved_words) add_taken_name(std::string(w));
}

bool sql_old_validator::is_acceptable(const std::string& name) const
{
    tk_trace(2, "sql_old_validator::is_acceptable(%s)", name.c_str());
    if (!udb_validator::is_acceptable(name)) return false;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t start = pos;
        if (!is_old_name_char(tk_utf8_next(name, pos))) {
            const std::string symbol = name.substr(start, pos - start);
            tk_trace(2, "Name contains invalid symbol: '%s'", symbol.c_str());
            return false;
        }
    }
    if (is_digits_only(name)) {
        tk_trace(2, "Name consists of digits only");
        return false;
    }
    return true;
}

std::string sql_old_validator::get_safe_name(const std::string& name) const
{
    tk_trace(2, "sql_old_validator::get_safe_name(%s)", name.c_str());
    std::string text;
    text.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const std::uint32_t cp = tk_utf8_next(name, pos);
        if (is_old_name_char(cp))
            tk_utf8_append(text, cp);
        else
            text.push_back('_');
    }
    if (!text.empty() && is_digits_only(text)) text[0] = '_';
    return udb_validator::get_safe_name(text);
}

sql_old_dn_validator::sql_old_dn_validator() { tk_trace(2, "sql_old_dn_validator::ctor"); }

bool sql_old_dn_validator::is_acceptable(const std::string& name) const
{
    tk_trace(2, "sql_old_dn_validator::is_acceptable(%s)", name.c_str());
    return sql_old_validator::is_acceptable(name) && !name.empty() && !is_digit(name[0]);
}

sql_old_tn_validator::sql_old_tn_validator(const std::vector<std::string>& tables_to_convert,
                                           const std::vector<std::string>& destination_tables)
{
    tk_trace(2, "sql_old_tn_validator::ctor");
    for (const std::string& t : tables_to_convert) add_name_in_use(t);
    for (const std::string& t : destination_tables) add_name_in_use(t);
}

sql_old_fn_validator::sql_old_fn_validator(const udb_schema& schema)
{
    tk_trace(2, "sql_old_fn_validator::ctor");
    for (const t_ftd* f : schema) add_name_in_use(f->name);
}

sql_old_in_validator::sql_old_in_validator(const udb_indexes& indexes)
{
    tk_trace(2, "sql_old_in_validator::ctor");
    for (const udb_index& i : indexes) add_name_in_use(i.name);
}

sql_old_in_validator::sql_old_in_validator(const std::vector<std::string>& names)
{
    tk_trace(2, "sql_old_in_validator::ctor");
    for (const std::string& n : names) add_name_in_use(n);
}

// ---- names maps -------------------------------------------------------------

void t_names_map::add(const std::string& source, const std::string& destination)
{
    tk_trace(1, "t_names_map::add(%s,%s)", source.c_str(), destination.c_str());
    m_map.emplace(source, destination);
}

std::string t_names_map::get_mapped_name(const std::string& name, bool case_sensitive) const
{
    tk_trace(1, "t_names_map::get_mapped_name(%s)", name.c_str());
    // An exact key wins over one that differs only in case (T and t may be
    // two source tables).
    if (const auto exact = m_map.find(name); exact != m_map.end()) {
        tk_trace(1, "Got mapped name: %s", exact->second.c_str());
        return exact->second;
    }
    for (const auto& [source, destination] : m_map) {
        if (case_sensitive ? source == name : tk_iequal(source, name)) {
            tk_trace(1, "Got mapped name: %s", destination.c_str());
            return destination;
        }
    }
    return name;
}

std::optional<std::string> t_names_map::source_of(const std::string& destination) const
{
    for (const auto& [source, mapped] : m_map)
        if (mapped == destination) return source;
    return std::nullopt;
}

std::string udb_names_map::get_tn_mapped_name(const std::string& table, bool case_sensitive) const
{
    tk_trace(1, "udb_names_map::get_tn_mapped_name(%s)", table.c_str());
    return m_tables.get_mapped_name(table, case_sensitive);
}

std::string udb_names_map::get_fn_mapped_name(const std::string& table, const std::string& column,
                                              bool case_sensitive) const
{
    tk_trace(1, "udb_names_map::get_fn_mapped_name(%s,%s)", table.c_str(), column.c_str());
    const auto it = m_columns.find(table);
    if (it == m_columns.end()) return column;
    return it->second.get_mapped_name(column, case_sensitive);
}

void udb_names_map::add_fn_map(const std::string& table, const t_names_map& columns)
{
    tk_trace(2, "udb_names_map::add_fn_map(%s)", table.c_str());
    m_columns[table] = columns;
}

const t_names_map* udb_names_map::fn_map(const std::string& table) const
{
    const auto it = m_columns.find(table);
    return it == m_columns.end() ? nullptr : &it->second;
}
