// The resumption state of a direct run in the destination database.
#include "common/tab_resume.h"

#include <cstdlib>
#include <memory>

#include "SQL/sql_util.h"
#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "UDB/udb_db.h"

namespace {

constexpr long long k_run_entry = -1;  // the row of the run itself

// Bytes as a MySQL hexadecimal literal (X'' for none): exact, and nothing
// in them can change the statement.
std::string hex_literal(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "X'";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "'";
}

std::string unhex(const std::string& hex)
{
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) throw tk_exception("The resumption state is damaged (an odd hexadecimal text).", 1);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) throw tk_exception("The resumption state is damaged (no hexadecimal text).", 1);
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string table_name() { return sql_quote_name(tab_resume_table); }

const char* state_word(tab_resume_entry::state_t state)
{
    switch (state) {
    case tab_resume_entry::state_t::done: return "done";
    case tab_resume_entry::state_t::kept: return "kept";
    case tab_resume_entry::state_t::copying: break;
    }
    return "copying";
}

std::vector<ole_variant> texts(const std::vector<std::string>& names)
{
    std::vector<ole_variant> out;
    for (const std::string& n : names) out.emplace_back(n);
    return out;
}

// The value of a line "name=value" of an options text, and whether it is there.
std::map<std::string, std::string> option_lines(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> tab_resume_key(const udb_recordset& table)
{
    for (const udb_index& index : table.indexes())
        if (index.primary && !index.fields.empty()) return index.fields;
    for (const udb_index& index : table.indexes()) {
        if (!index.unique || index.fields.empty()) continue;
        // A NULL compares to nothing: such a key cannot say where to go on.
        bool not_null = true;
        for (const std::string& f : index.fields) {
            bool found = false;
            for (std::size_t c = 0; c < table.schema().size(); ++c)
                if (tk_iequal(table.schema()[c].name, f)) {
                    found = true;
                    not_null = not_null && table.schema()[c].not_null;
                }
            not_null = not_null && found;
        }
        if (not_null) return index.fields;
    }
    return {};
}

std::string tab_resume_definition(const udb_recordset& table)
{
    std::string out;
    for (std::size_t c = 0; c < table.schema().size(); ++c) {
        const t_ftd& f = table.schema()[c];
        out += "column " + f.name + " " + std::to_string(f.vartype) + " " + f.src_type + " " +
               std::to_string(f.size) + " " + std::to_string(f.src_precision) + " " + std::to_string(f.src_scale) +
               (f.not_null ? " not null " : " null ") + f.collation + "\n";
    }
    for (const udb_index& index : table.indexes()) {
        out += std::string(index.primary ? "primary " : index.unique ? "unique " : "index ") + index.name + " (";
        for (std::size_t i = 0; i < index.fields.size(); ++i) out += (i ? ", " : "") + index.fields[i];
        out += ")\n";
    }
    return out;
}

std::string tab_resume_encode(const std::vector<ole_variant>& values)
{
    std::string out;
    for (const ole_variant& v : values) {
        const bool text = v.vartype() == VT_BSTR;
        const std::string body = text ? v.bstr() : v.to_string();
        out += (text ? 's' : 'i') + std::to_string(body.size()) + ':' + body;
    }
    return out;
}

std::vector<ole_variant> tab_resume_decode(const std::string& bytes)
{
    const auto damaged = [] { return tk_exception("The resumption state is damaged (a key that cannot be read).", 1); };
    std::vector<ole_variant> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const char kind = bytes[at++];
        const std::size_t colon = bytes.find(':', at);
        if ((kind != 's' && kind != 'i') || colon == std::string::npos || colon == at) throw damaged();
        std::size_t length = 0;
        for (std::size_t i = at; i < colon; ++i) {
            if (bytes[i] < '0' || bytes[i] > '9' || length > bytes.size()) throw damaged();
            length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
        }
        at = colon + 1;
        if (length > bytes.size() - at) throw damaged();
        const std::string body = bytes.substr(at, length);
        at += length;
        if (kind == 's') {
            out.emplace_back(body);
            continue;
        }
        char* end = nullptr;
        const long long n = std::strtoll(body.c_str(), &end, 10);
        if (body.empty() || end != body.c_str() + body.size()) throw damaged();
        out.emplace_back(n);
    }
    return out;
}

std::string tab_resume_options_change(const std::string& before, const std::string& now)
{
    const std::map<std::string, std::string> a = option_lines(before);
    const std::map<std::string, std::string> b = option_lines(now);
    for (const auto& [name, value] : b) {
        const auto was = a.find(name);
        if (was == a.end() || was->second != value) return name;
    }
    for (const auto& [name, value] : a)
        if (!b.contains(name)) return name;
    return {};
}

tab_resume_book::tab_resume_book(udb_database& dest, const std::string& options, bool resume) : m_resumed(resume)
{
    tk_trace(2, "tab_resume_book(%s)", resume ? "resume" : "new run");
    if (resume) {
        read(dest, options);
        return;
    }
    dest.query("CREATE TABLE IF NOT EXISTS " + table_name() +
               " (`entry` INT NOT NULL PRIMARY KEY, `state` VARCHAR(8) NOT NULL, `source_table` LONGBLOB NOT NULL,"
               " `dest_table` LONGBLOB NOT NULL, `key_columns` LONGBLOB NULL, `last_key` LONGBLOB NULL,"
               " `rows_done` BIGINT NOT NULL DEFAULT 0, `created` TINYINT NOT NULL DEFAULT 0,"
               " `fingerprint` LONGBLOB NOT NULL) ENGINE=InnoDB");
    dest.query("DELETE FROM " + table_name());
    dest.query("INSERT INTO " + table_name() + " (`entry`, `state`, `source_table`, `dest_table`, `fingerprint`) VALUES (" +
               std::to_string(k_run_entry) + ", 'run', X'', X'', " + hex_literal(options) + ")");
}

void tab_resume_book::read(udb_database& dest, const std::string& options)
{
    const std::string missing = "Nothing to resume in the MySQL database '" + dest.name() +
                                "': it holds no state of a stopped run (the table " + tab_resume_table +
                                " is removed when a run completes).";
    if (!dest.is_table_exist(tab_resume_table)) throw tk_exception(missing, 1);
    std::unique_ptr<udb_recordset> rows =
        dest.query("SELECT `entry`, `state`, HEX(`source_table`), HEX(`dest_table`), HEX(`key_columns`), "
                   "HEX(`last_key`), `rows_done`, HEX(`fingerprint`), `created` FROM " + table_name() + " ORDER BY `entry`");
    bool run_found = false;
    if (!rows) throw tk_exception(missing, 1);
    for (rows->reset(); !rows->is_eof(); rows->next()) {
        const udb_record& r = *rows->get_item();
        const long long entry = std::atoll(r[0].to_string().c_str());
        const std::string state = r[1].to_string();
        if (entry == k_run_entry) {
            run_found = true;
            const std::string changed = tab_resume_options_change(unhex(r[7].to_string()), options);
            if (!changed.empty())
                throw tk_exception("Cannot resume: " + changed +
                                       " is not what it was in the run that stopped. Resume with the same options, "
                                       "or start a new run.",
                                   1);
            continue;
        }
        if (entry < 0) continue;
        tab_resume_entry e;
        e.state = state == "done" ? tab_resume_entry::state_t::done
                  : state == "kept" ? tab_resume_entry::state_t::kept
                                    : tab_resume_entry::state_t::copying;
        e.source_table = unhex(r[2].to_string());
        e.dest_table = unhex(r[3].to_string());
        for (const ole_variant& v : tab_resume_decode(unhex(r[4].to_string())))
            e.key.push_back(v.vartype() == VT_BSTR ? v.bstr() : v.to_string());
        e.last_key = tab_resume_decode(unhex(r[5].to_string()));
        e.rows_done = std::atoll(r[6].to_string().c_str());
        e.definition = unhex(r[7].to_string());
        e.created = r[8].to_string() == "1";
        if (!e.last_key.empty() && e.last_key.size() != e.key.size())
            throw tk_exception("The resumption state is damaged (table " + e.source_table + ").", 1);
        m_entries[static_cast<std::size_t>(entry)] = std::move(e);
    }
    if (!run_found) throw tk_exception(missing, 1);
}

const tab_resume_entry* tab_resume_book::entry(std::size_t i) const
{
    const auto at = m_entries.find(i);
    return at == m_entries.end() ? nullptr : &at->second;
}

std::string tab_resume_book::started_sql(std::size_t i, const tab_resume_entry& e) const
{
    return "REPLACE INTO " + table_name() +
           " (`entry`, `state`, `source_table`, `dest_table`, `key_columns`, `last_key`, `rows_done`, `created`,"
           " `fingerprint`)"
           " VALUES (" + std::to_string(i) + ", '" + state_word(e.state) + "', " + hex_literal(e.source_table) + ", " +
           hex_literal(e.dest_table) + ", " + hex_literal(tab_resume_encode(texts(e.key))) + ", " +
           hex_literal(tab_resume_encode(e.last_key)) + ", " + std::to_string(e.rows_done) + ", " +
           (e.created ? "1" : "0") + ", " + hex_literal(e.definition) + ")";
}

std::string tab_resume_book::advanced_sql(std::size_t i, const std::vector<ole_variant>& last_key,
                                          long long rows_done) const
{
    return "UPDATE " + table_name() + " SET `last_key` = " + hex_literal(tab_resume_encode(last_key)) +
           ", `rows_done` = " + std::to_string(rows_done) + " WHERE `entry` = " + std::to_string(i);
}

std::string tab_resume_book::finished_sql(std::size_t i, tab_resume_entry::state_t state) const
{
    return "UPDATE " + table_name() + " SET `state` = '" + state_word(state) + "' WHERE `entry` = " + std::to_string(i);
}

void tab_resume_book::remove(udb_database& dest)
{
    tk_trace(2, "tab_resume_book::remove");
    dest.query("DROP TABLE IF EXISTS " + table_name());
}
