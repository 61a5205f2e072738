// Verification of a MySQL destination against its source: counts, then a
// merge of both sides read in key order.
#include "common/tab_verify.h"

#include <mysql.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "MSS/mss_tab.h"
#include "MSS/odb_mdat.h"
#include "SQL/sql_conn.h"
#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_init.h"
#include "SQL/sql_util.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "UDB/udb_db.h"
#include "common/tab_conv.h"

// ---- normal texts -------------------------------------------------------------

verify_class verify_class_of(int type, unsigned int flags, unsigned int charsetnr) noexcept
{
    constexpr unsigned int binary_charset = 63;
    switch (type) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24: case MYSQL_TYPE_YEAR:
        return verify_class::integer;
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: return verify_class::decimal;
    case MYSQL_TYPE_FLOAT: return verify_class::real4;
    case MYSQL_TYPE_DOUBLE: return verify_class::real8;
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATETIME: return verify_class::datetime;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return verify_class::date;
    case MYSQL_TYPE_TIME: return verify_class::time;
    case MYSQL_TYPE_BIT: return verify_class::binary;
    default: break;
    }
    return (flags & sql_flag_binary) != 0 && charsetnr == binary_charset ? verify_class::binary
                                                                         : verify_class::text;
}

namespace {

std::string decimal_normal(std::string t)
{
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    bool negative = !t.empty() && t[0] == '-';
    if (negative) t.erase(0, 1);
    const std::size_t first = t.find_first_not_of('0');
    t.erase(0, first == std::string::npos ? t.size() : first);
    const std::size_t point = t.find('.');
    if (point != std::string::npos) {
        while (!t.empty() && t.back() == '0') t.pop_back();
        if (!t.empty() && t.back() == '.') t.pop_back();
    }
    if (t.empty() || t[0] == '.') t.insert(0, "0");
    if (t == "0") negative = false;
    return negative ? "-" + t : t;
}

template <class Real>
std::string real_normal(const std::string& t)
{
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end == t.c_str()) return t;  // no number: compared as written
    const Real r = static_cast<Real>(d);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, r);
    return std::string(buf, res.ptr);
}

// A fraction of zeros is no fraction.
std::string drop_zero_fraction(std::string t)
{
    const std::size_t point = t.rfind('.');
    if (point == std::string::npos || t.find(':') == std::string::npos || point < t.rfind(':'))
        return t;
    std::size_t end = t.size();
    while (end > point + 1 && t[end - 1] == '0') --end;
    t.erase(end == point + 1 ? point : end);
    return t;
}

std::string hex_upper(std::string t)
{
    for (char& c : t)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (t.size() >= 2 && t[0] == '0' && t[1] == 'X') t[1] = 'x';
    return t;
}

}  // namespace

std::optional<std::string> verify_normal(verify_class cls, std::optional<std::string> text)
{
    if (!text) return text;
    std::string& t = *text;
    switch (cls) {
    case verify_class::integer: return decimal_normal(t);
    case verify_class::decimal: return decimal_normal(t);
    case verify_class::real4: return real_normal<float>(t);
    case verify_class::real8: return real_normal<double>(t);
    case verify_class::datetime:
        // A value at midnight may be written as its date alone; the server
        // gives it back with the time.
        if (t.size() == 10 && t[4] == '-' && t[7] == '-') t += " 00:00:00";
        return drop_zero_fraction(t);
    case verify_class::date: return t.size() > 10 && t[10] == ' ' ? t.substr(0, 10) : t;
    case verify_class::time: {
        const std::size_t space = t.find(' ');
        return drop_zero_fraction(space == std::string::npos ? t : t.substr(space + 1));
    }
    case verify_class::binary: return hex_upper(t);
    case verify_class::text: break;
    }
    return text;
}

std::optional<std::string> verify_unliteral(const std::string& literal)
{
    if (literal == "NULL") return std::nullopt;
    if (literal == "\"\"") return std::string();
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return literal;
    std::string out;
    out.reserve(literal.size());
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        char c = literal[i];
        if (c == '\\' && i + 2 < literal.size()) {
            c = literal[++i];
            if (c == '0') c = '\0';
            else if (c == 'r') c = '\r';
            else if (c == 'n') c = '\n';
            else if (c == 'Z') c = '\x1A';
        }
        out += c;
    }
    return out;
}

int verify_compare(verify_class cls, const std::optional<std::string>& a,
                   const std::optional<std::string>& b)
{
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    switch (cls) {
    case verify_class::integer: case verify_class::decimal: case verify_class::real4:
    case verify_class::real8: {
        const long double x = std::strtold(a->c_str(), nullptr);
        const long double y = std::strtold(b->c_str(), nullptr);
        if (x != y) return x < y ? -1 : 1;
        break;
    }
    default: break;
    }
    const int c = a->compare(*b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- the tables -----------------------------------------------------------------

namespace {

std::string shown(const std::optional<std::string>& v)
{
    return v ? "'" + *v + "'" : std::string("NULL");
}

std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string verify_table::line() const
{
    std::string head = "Table '" + source + "'";
    if (!name.empty() && name != source) head += " -> '" + name + "'";
    head += ": ";
    switch (result) {
    case state::no_table: return head + "not in the destination";
    case state::failed: return head + "not verified: " + message;
    case state::match:
        return head + "match (" + plural(source_rows, "row", "rows") +
               (values_compared ? ", every value" : "") + ")";
    case state::differs: break;
    }
    std::string text = head;
    const bool rules_only = values_compared && missing + extra + changed == 0 && dest_rows == source_rows;
    if (rules_only)
        return text + "differs: every value matches (" + plural(source_rows, "row", "rows") +
               "), but the case or accent rules of " + plural(static_cast<std::int64_t>(rule_differences.size()), "column", "columns") +
               " differ";
    if (dest_rows != source_rows)
        text += "row counts differ: source " + std::to_string(source_rows) + ", destination " +
                std::to_string(dest_rows);
    else
        text += "differs";
    if (!values_compared) return text;
    text += " (" + plural(missing, "row", "rows") + " missing, " + plural(extra, "row", "rows") +
            " extra, " + plural(changed, "row", "rows") + " changed); first at " + first_key + ": " +
            first_what;
    if (first_what.rfind("column", 0) == 0)
        text += ": source " + shown(source_value) + ", destination " + shown(dest_value);
    return text;
}

std::vector<std::string> verify_table::lines() const
{
    std::vector<std::string> out{line()};
    for (const std::string& d : rule_differences) out.push_back("  " + d);
    return out;
}

int verify_result::exit_status() const
{
    if (!completed) return 255;
    for (const verify_table& t : tables)
        if (t.result != verify_table::state::match) return 1;
    return 0;
}

std::string verify_result::summary() const
{
    std::int64_t match = 0;
    for (const verify_table& t : tables)
        if (t.result == verify_table::state::match) ++match;
    const std::int64_t other = static_cast<std::int64_t>(tables.size()) - match;
    if (!completed) return "Verification stopped after " + plural(static_cast<std::int64_t>(tables.size()), "table.", "tables.");
    return "Verification: " + plural(static_cast<std::int64_t>(tables.size()), "table", "tables") + ", " +
           std::to_string(match) + " match, " + std::to_string(other) +
           (other == 0 ? " differ: the destination holds what the source holds."
                       : " differ or could not be verified.");
}

namespace {

// FNV-1a, 64 bits, over a row's normal values (each with its length, NULL
// marked apart from the empty text).
class row_hash {
public:
    void add(const std::optional<std::string>& v)
    {
        if (!v) {
            byte(0xFF);
            return;
        }
        const std::uint64_t n = v->size();
        for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(n >> (8 * i)));
        for (char c : *v) byte(static_cast<unsigned char>(c));
    }
    std::uint64_t value() const { return m_h; }

private:
    void byte(unsigned char b)
    {
        m_h ^= b;
        m_h *= 1099511628211ull;
    }
    std::uint64_t m_h = 14695981039346656037ull;
};

using normal_row = std::vector<std::optional<std::string>>;

// The destination's rows of one query, one at a time (mysql_use_result).
class dest_reader {
public:
    dest_reader(st_mysql* handle, const std::string& sql) : m_handle(handle)
    {
        m_result = sql_send_for_rows(handle, sql);
        if (!m_result) throw sql_exception(m_handle);
        m_count = ::mysql_num_fields(m_result.get());
        m_fields = ::mysql_fetch_fields(m_result.get());
    }
    unsigned int count() const { return m_count; }
    const MYSQL_FIELD& field(unsigned int i) const { return m_fields[i]; }
    // The next row's texts, or false at the end.
    bool next(normal_row& row, const std::vector<verify_class>& classes)
    {
        MYSQL_ROW r = ::mysql_fetch_row(m_result.get());
        if (!r) {
            if (::mysql_errno(m_handle) != 0) throw sql_exception(m_handle);
            return false;
        }
        const unsigned long* lengths = ::mysql_fetch_lengths(m_result.get());
        row.resize(m_count);
        for (unsigned int i = 0; i < m_count; ++i) {
            if (!r[i]) {
                row[i].reset();
                continue;
            }
            std::string text(r[i], lengths[i]);
            if (classes[i] == verify_class::binary) {
                static const char digits[] = "0123456789ABCDEF";
                std::string hex = text.empty() ? std::string() : std::string("0x");
                for (unsigned char c : text) {
                    hex += digits[c >> 4];
                    hex += digits[c & 0xF];
                }
                text = std::move(hex);
            }
            row[i] = verify_normal(classes[i], std::move(text));
        }
        return true;
    }

private:
    st_mysql* m_handle;
    sql_result m_result;
    unsigned int m_count = 0;
    MYSQL_FIELD* m_fields = nullptr;
};

std::string mysql_quoted(const std::string& name) { return sql_engine::instance().quote_identifier(name); }

std::int64_t dest_count(st_mysql* handle, const std::string& table)
{
    dest_reader r(handle, "SELECT COUNT(*) FROM " + mysql_quoted(table));
    normal_row row;
    if (!r.next(row, {verify_class::integer}) || !row[0]) return -1;
    normal_row rest;
    while (r.next(rest, {verify_class::integer})) {
    }
    return std::atoll(row[0]->c_str());
}

// Whether SQL Server can order by the column (not text, ntext, image).
bool orderable(const t_ftd& f)
{
    if (f.vartype == VT_BLOB || f.vartype == VT_BLOB_OBJECT) return f.size != 0;
    if (f.vartype == VT_BSTR) return f.size != 0 && f.size <= 4000;
    return true;
}

// A uniqueidentifier: SQL Server orders it by its byte groups in an order
// of its own, MySQL its bytes in text order, so the two sides would not
// meet in a merge.
bool is_guid(const t_ftd& f)
{
    return (f.vartype == VT_BLOB && f.detail == 1) || f.source_type == "uniqueidentifier";
}

bool has_guid(const udb_schema& schema, const udb_index& index)
{
    for (const std::string& name : index.fields)
        for (const t_ftd* f : schema)
            if (tk_iequal(f->name, name) && is_guid(*f)) return true;
    return false;
}

// The positions of the columns the rows are ordered and matched by: the
// primary key, else the first unique key, else every column that can be
// ordered (keys over a uniqueidentifier are passed over).
std::vector<std::size_t> key_positions(const udb_schema& schema, const udb_indexes& indexes)
{
    const udb_index* chosen = nullptr;
    for (const udb_index& i : indexes)
        if (i.primary && !has_guid(schema, i)) chosen = &i;
    if (!chosen)
        for (const udb_index& i : indexes)
            if (i.unique && !chosen && !has_guid(schema, i)) chosen = &i;
    std::vector<std::size_t> out;
    if (chosen) {
        for (const std::string& f : chosen->fields)
            for (std::size_t p = 0; p < schema.size(); ++p)
                if (tk_iequal(schema[p].name, f)) out.push_back(p);
        if (out.size() == chosen->fields.size()) return out;
        out.clear();
    }
    for (std::size_t p = 0; p < schema.size(); ++p)
        if (orderable(schema[p]) && !is_guid(schema[p])) out.push_back(p);
    return out;
}

class table_verifier {
public:
    table_verifier(tabulon_convertor& conv, udb_database& source, verify_table& out)
        : m_conv(conv), m_source(source), m_out(out)
    {
    }

    void run(bool counts_only, const std::string& dest_table)
    {
        st_mysql* handle = sql_engine::instance().handle();
        std::string sql_name;
        {
            std::unique_ptr<udb_recordset> table = m_source.get_table(m_out.source, udb_mode_read_only);
            TK_ASSERT(table != nullptr);
            m_schema = table->schema();
            m_indexes = table->indexes();
            m_out.source_rows = table->record_count();
            if (auto* mss = dynamic_cast<odb_table*>(table.get())) sql_name = mss->sql_name();
        }
        m_conv.table_rec_count = static_cast<std::int32_t>(m_out.source_rows);
        m_out.dest_rows = dest_count(handle, dest_table);
        if (counts_only || sql_name.empty()) {
            m_out.result = m_out.dest_rows == m_out.source_rows ? verify_table::state::match
                                                                : verify_table::state::differs;
            return;
        }
        compare_rows(handle, sql_name, dest_table);
        compare_rules(handle, dest_table);
    }

private:
    void compare_rows(st_mysql* handle, const std::string& sql_name, const std::string& dest_table)
    {
        // The destination's columns, by position (the conversion keeps the
        // source's order).
        std::vector<std::string> dest_names;
        std::vector<verify_class> classes;
        {
            dest_reader shape(handle, "SELECT * FROM " + mysql_quoted(dest_table) + " LIMIT 0");
            for (unsigned int i = 0; i < shape.count(); ++i) {
                dest_names.emplace_back(shape.field(i).name, shape.field(i).name_length);
                classes.push_back(verify_class_of(shape.field(i).type, shape.field(i).flags,
                                                  shape.field(i).charsetnr));
            }
            normal_row none;
            while (shape.next(none, classes)) {
            }
        }
        if (dest_names.size() != m_schema.size()) {
            m_out.result = verify_table::state::failed;
            m_out.message = "the destination table has " + std::to_string(dest_names.size()) +
                            " columns, the source " + std::to_string(m_schema.size());
            return;
        }
        const std::vector<std::size_t> keys = key_positions(m_schema, m_indexes);
        std::string src_sql = "SELECT ";
        std::string dst_sql = "SELECT ";
        for (std::size_t i = 0; i < m_schema.size(); ++i) {
            src_sql += (i ? ", " : "") + mss_quote_name(m_schema[i].name);
            // A FLOAT is read as the double it holds: its text form would
            // show six digits only.
            const std::string column = mysql_quoted(dest_names[i]);
            dst_sql += (i ? ", " : "") + (classes[i] == verify_class::real4 ? column + " + 0e0" : column);
        }
        src_sql += " FROM " + sql_name;
        dst_sql += " FROM " + mysql_quoted(dest_table);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::size_t p = keys[k];
            const bool text = classes[p] == verify_class::text;
            src_sql += (k ? ", " : " ORDER BY ") + mss_quote_name(m_schema[p].name) +
                       (text ? " COLLATE Latin1_General_BIN2" : "");
            dst_sql += (k ? ", " : " ORDER BY ") +
                       (text ? "CAST(" + mysql_quoted(dest_names[p]) + " AS BINARY)"
                             : mysql_quoted(dest_names[p]));
        }
        m_out.values_compared = true;

        std::unique_ptr<udb_recordset> src = m_source.query(src_sql);
        TK_ASSERT(src != nullptr);
        dest_reader dst(handle, dst_sql);
        src->reset();
        normal_row s, d;
        bool has_s = read_source(*src, s, classes);
        bool has_d = dst.next(d, classes);
        row_hash src_hash, dst_hash;
        std::int64_t dest_read = 0;
        while (has_s || has_d) {
            if (m_conv.stop_requested()) throw tk_final_exception();
            int order = 0;
            if (!has_s) order = 1;
            else if (!has_d) order = -1;
            else
                for (std::size_t p : keys)
                    if ((order = verify_compare(classes[p], s[p], d[p])) != 0) break;
            if (order == 0) {
                for (std::size_t i = 0; i < s.size(); ++i) {
                    if (s[i] == d[i]) continue;
                    if (m_out.changed + m_out.missing + m_out.extra == 0) {
                        m_out.first_key = key_text(s, keys, classes);
                        m_out.first_what = "column '" + m_schema[i].name + "'";
                        m_out.source_value = s[i];
                        m_out.dest_value = d[i];
                    }
                    ++m_out.changed;
                    break;
                }
            } else if (m_out.changed + m_out.missing + m_out.extra == 0) {
                m_out.first_key = key_text(order < 0 ? s : d, keys, classes);
                m_out.first_what = order < 0 ? "missing in the destination" : "only in the destination";
            }
            if (order < 0) ++m_out.missing;
            if (order > 0) ++m_out.extra;
            if (order <= 0) {
                for (const auto& v : s) src_hash.add(v);
                src->next();
                m_conv.rec_index = m_conv.rec_index + 1;
                has_s = read_source(*src, s, classes);
            }
            if (order >= 0) {
                for (const auto& v : d) dst_hash.add(v);
                ++dest_read;
                has_d = dst.next(d, classes);
            }
        }
        m_out.source_hash = src_hash.value();
        m_out.dest_hash = dst_hash.value();
        const bool same = m_out.changed + m_out.missing + m_out.extra == 0 &&
                          m_out.dest_rows == m_out.source_rows;
        m_out.result = same ? verify_table::state::match : verify_table::state::differs;
    }

    // Each text column's case and accent sensitivity against the source
    // collation's (columns by position, as the conversion keeps them).
    void compare_rules(st_mysql* handle, const std::string& dest_table)
    {
        dest_reader columns(handle, "SHOW FULL COLUMNS FROM " + mysql_quoted(dest_table));
        const std::vector<verify_class> classes(columns.count(), verify_class::text);
        normal_row row;
        for (std::size_t i = 0; columns.next(row, classes); ++i) {
            if (i >= m_schema.size() || row.size() < 3 || !row[2]) continue;
            const std::string& source = m_schema[i].collation;
            const std::optional<sql_text_rules> src = sql_source_text_rules(source);
            const std::optional<sql_text_rules> dst = sql_dest_text_rules(*row[2]);
            if (!src || !dst || *src == *dst) continue;
            m_out.rule_differences.push_back("column '" + m_schema[i].name + "': source " + source + " (" +
                                             sql_text_rules_text(*src) + "), destination " + *row[2] + " (" +
                                             sql_text_rules_text(*dst) + ")");
        }
        if (!m_out.rule_differences.empty()) m_out.result = verify_table::state::differs;
    }

    // The current source row as the conversion writes it, in normal texts.
    bool read_source(udb_recordset& src, normal_row& row, const std::vector<verify_class>& classes)
    {
        if (src.is_eof()) return false;
        const udb_record* record = src.get_item();
        if (!record) return false;
        row.resize(m_schema.size());
        for (std::size_t i = 0; i < m_schema.size() && i < record->size(); ++i) {
            std::optional<std::string> text;
            try {
                text = verify_unliteral(get_fld_append_str((*record)[i], m_schema[i]));
            } catch (const tk_exception&) {
                text = "(a value the conversion cannot write)";
            }
            row[i] = verify_normal(classes[i], std::move(text));
        }
        return true;
    }

    std::string key_text(const normal_row& row, const std::vector<std::size_t>& keys,
                         const std::vector<verify_class>& classes) const
    {
        std::string out;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::size_t p = keys[k];
            const bool bare = classes[p] == verify_class::integer || classes[p] == verify_class::decimal;
            out += (k ? ", " : "") + m_schema[p].name + "=" +
                   (row[p] && bare ? *row[p] : shown(row[p]));
        }
        return out;
    }

    tabulon_convertor& m_conv;
    udb_database& m_source;
    verify_table& m_out;
    udb_schema m_schema;
    udb_indexes m_indexes;
};

}  // namespace

namespace {

// The source's objects of the kinds the run converts, which verification
// leaves to the user: views and routines compute, sequences move on.
std::vector<std::string> not_compared_objects(udb_database& source, const obj_scope& scope)
{
    std::vector<std::string> out;
    if (!scope.any()) return out;
    udb_source_objects objects;
    try {
        objects = source.objects();
    } catch (const tk_exception& e) {
        if (e.level() >= 1) throw;
        out.push_back("Not compared: the objects other than tables (not read: " + e.message() + ")");
        return out;
    }
    static const char* const kinds[] = {"view", "procedure", "function", "trigger", "sequence", "synonym"};
    for (const udb_object& o : objects.objects) {
        const char* kind = kinds[static_cast<int>(o.kind)];
        if (scope.takes(kind)) out.push_back(std::string("Not compared: ") + kind + " '" + o.name + "'");
    }
    if (scope.takes("comment") && !objects.descriptions.empty())
        out.push_back("Not compared: " + std::to_string(objects.descriptions.size()) +
                      (objects.descriptions.size() == 1 ? " description (COMMENT)" : " descriptions (COMMENTs)"));
    return out;
}

}  // namespace

verify_result tab_verify(tabulon_convertor& conv, bool counts_only,
                         const std::function<void(const verify_table&)>& on_table)
{
    tk_trace(2, "tab_verify(%s, counts_only=%d)", conv.src.c_str(), counts_only ? 1 : 0);
    verify_result result;
    sql_engine& engine = sql_engine::instance();
    sql_refuse_system_schema(conv.dest);
    if (!engine.is_db_exist(conv.dest))
        throw tk_exception("The MySQL database '" + conv.dest + "' does not exist.", 1);
    const std::vector<std::string> dest_tables = engine.open_db(conv.dest, udb_mode_read_only)->tables();
    std::unique_ptr<udb_database> source = conv.open_source_base();
    TK_ASSERT(source != nullptr);
    std::vector<std::string> tables = conv.tables.empty() ? source->tables() : conv.tables;
    // Renames were told when the run made them: the names are found again
    // quietly.
    const tk_report_sink sink = tk_set_report_sink([](tk_loss, const std::string&) {});
    std::unique_ptr<udb_validator> validator = engine.create_tn_validator(tables, {});
    conv.num_tables = static_cast<std::int32_t>(tables.size());
    try {
        for (std::size_t i = 0; i < tables.size(); ++i) {
            conv.table_index = static_cast<std::int32_t>(i);
            conv.rec_index = 0;
            conv.set_current_table(tables[i]);
            verify_table t;
            t.source = tables[i];
            if (!source->is_table_exist(tables[i])) {
                t.result = verify_table::state::failed;
                t.message = "not in the source database";
            } else {
                const std::string dest = tab_take_dest_name(*validator, tables[i]);
                t.name = dest;
                std::optional<std::string> listed;
                for (const std::string& d : dest_tables)
                    if (d == dest) listed = d;
                if (!listed)
                    for (const std::string& d : dest_tables)
                        if (!listed && tk_iequal(d, dest)) listed = d;
                if (!listed) {
                    t.result = verify_table::state::no_table;
                } else {
                    try {
                        table_verifier(conv, *source, t).run(counts_only, *listed);
                    } catch (const sql_exception& e) {
                        if (e.level() != 0) throw;
                        t.result = verify_table::state::failed;
                        t.message = e.what();
                    }
                }
            }
            if (on_table) on_table(t);
            result.tables.push_back(std::move(t));
        }
        result.not_compared = not_compared_objects(*source, conv.objects);
        result.completed = true;
    } catch (...) {
        tk_set_report_sink(sink);
        conv.num_tables = 0;
        throw;
    }
    tk_set_report_sink(sink);
    conv.num_tables = 0;
    conv.table_index = 0;
    return result;
}
