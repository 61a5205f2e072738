// Column and index definitions of one CREATE TABLE.
#include "SQL/sql_init.h"

#include <cctype>

#include "SQL/sql_engi.h"
#include "SQL/sql_expr.h"
#include "SQL/sql_modern.h"
#include "SQL/sql_util.h"
#include "TK/tk_fold.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "UDB/udb_db.h"

namespace {

// Bytes of a DECIMAL of that many digits as servers from 5.0.3 pack it:
// 4 bytes for every 9 digits, fewer for the rest.
std::uint32_t packed_decimal_bytes(int digits)
{
    static constexpr std::uint32_t rest[9] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    return static_cast<std::uint32_t>(digits / 9) * 4 + rest[digits % 9];
}

std::uint32_t decimal_bytes(int precision, int scale)
{
    // Older servers keep a DECIMAL as its text: digits, sign and point.
    if (sql_engine::instance().version() < sql_ver_bool_tinyint)
        return static_cast<std::uint32_t>(precision + 2);
    return packed_decimal_bytes(precision - scale) + packed_decimal_bytes(scale);
}

// "index 'IX_a'", "unique key 'UX_b'", "primary key 'PK_c'" for the console.
std::string index_text(const udb_index& index)
{
    const char* kind = index.primary ? "primary key '" : index.unique ? "unique key '" : "index '";
    return kind + index.name + "'";
}

}  // namespace

std::uint32_t sql_key_bytes(const t_ftd& field)
{
    switch (field.vartype) {
    case VT_I1: case VT_UI1: case VT_BOOL: return 1;
    case VT_I2: case VT_UI2: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_R8: return 8;
    case VT_CY: return decimal_bytes(19, 4);
    case VT_DECIMAL: {
        const int precision = (field.detail >> 8) & 0xFF;
        if (precision == 0) return 8;  // written as DOUBLE
        return decimal_bytes(precision, field.detail & 0xFF);
    }
    case VT_DATE:
        switch (field.detail) {
        case 0: return 19;  // CHAR(19)
        case 1: return 8;   // DATETIME
        default: return 3;  // DATE, TIME
        }
    default: return field.size;  // characters of a character column
    }
}

std::vector<std::string> sql_check_chunks(const std::string& table, const udb_schema& source,
                                          const t_names_map& columns, std::vector<sql_check_trigger>& triggers)
{
    tk_trace(2, "sql_check_chunks(%s)", table.c_str());
    std::vector<std::string> chunks;
    const sql_engine& engine = sql_engine::instance();
    if (!engine.modern()) {
        // The older syntaxes write none: each is said, as today's refusals are.
        for (const udb_check& check : source.checks)
            tk_report(tk_loss::other, "Table '" + table + "': CHECK constraint '" + check.name + "' " +
                                          check.definition + " not created: " +
                                          engine.older_syntax_reason("CHECK constraints"));
        return chunks;
    }
    // A dump is written for the servers that enforce them; a server below
    // MariaDB 10.2 or MySQL 8.0.16 would take a CHECK and ignore it.
    const bool enforced = !engine.connected() || sql_enforces_checks(engine.target());
    for (const udb_check& check : source.checks) {
        std::string reason;
        sql_expr_result r;
        if (check.enforced)
            r = sql_translate_expression(check.definition, source, columns, engine.target(), sql_expr_use::check);
        if (r.translated && r.clock) {
            // No server takes the clock in a CHECK; every one of the modern
            // gates runs triggers.
            const sql_expr_result t =
                sql_translate_expression(check.definition, source, columns, engine.target(), sql_expr_use::trigger);
            if (t.translated) {
                triggers.push_back({table, check.name, check.definition, t.text});
                continue;
            }
            reason = t.reason;
        } else if (!enforced) {
            reason = "the server does not enforce CHECK constraints (MariaDB 10.2 and MySQL 8.0.16 do)";
        } else if (!check.enforced) {
            reason = "it is disabled in the source, whose rows may break it";
        } else if (!r.translated) {
            reason = r.reason;
        }
        if (!reason.empty()) {
            tk_report(tk_loss::other, "Table '" + table + "': CHECK constraint '" + check.name + "' " +
                                          check.definition + " not created: " + reason);
            continue;
        }
        // Longer names than MySQL takes: the server names the constraint.
        chunks.push_back((check.name.size() <= 64 ? "CONSTRAINT " + engine.quote_identifier(check.name) + " " : "") +
                         "CHECK (" + r.text + ")");
    }
    return chunks;
}

namespace {

// The first `chars` characters of UTF-8 text.
std::string utf8_prefix(const std::string& text, std::size_t chars)
{
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < chars; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

std::size_t utf8_length(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

bool name_taken(const std::vector<std::string>& taken, const std::string& name)
{
    for (const std::string& t : taken)
        if (tk_iequal(t, name)) return true;
    return false;
}

// A name of at most 64 characters ending in `suffix`, not yet taken.
std::string trigger_name(const std::string& constraint, const std::string& suffix, std::vector<std::string>& taken)
{
    std::string name;
    for (int n = 1;; ++n) {
        const std::string tail = (n > 1 ? "_" + std::to_string(n) : std::string()) + suffix;
        name = utf8_prefix(constraint, 64 - tail.size()) + tail;
        if (!name_taken(taken, name)) break;
    }
    taken.push_back(name);
    return name;
}

std::string message_literal(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

std::vector<sql_trigger_statement> sql_check_trigger_statements(const sql_check_trigger& check,
                                                                std::vector<std::string>& taken)
{
    tk_trace(2, "sql_check_trigger_statements(%s)", check.constraint.c_str());
    const sql_engine& engine = sql_engine::instance();
    // A condition message holds 128 characters.
    std::string message = "CONSTRAINT `" + check.constraint + "` failed for `" + check.table + "`";
    if (utf8_length(message) > 128) message = utf8_prefix(message, 128);
    std::vector<sql_trigger_statement> out;
    for (const char* event : {"INSERT", "UPDATE"}) {
        sql_trigger_statement t;
        t.name = trigger_name(check.constraint, std::string("_") + (event[0] == 'I' ? "insert" : "update"), taken);
        // Refused only when the condition is false: a CHECK takes a row whose
        // condition is unknown (NULL).
        t.sql = "CREATE TRIGGER " + engine.quote_identifier(t.name) + " BEFORE " + event + " ON " +
                engine.quote_identifier(check.table) + " FOR EACH ROW IF (" + check.condition +
                ") IS FALSE THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = " + message_literal(message) +
                "; END IF";
        out.push_back(std::move(t));
    }
    return out;
}

void sql_report_refused_trigger(const sql_check_trigger& check, const std::string& trigger, const std::string& reason)
{
    tk_report(tk_loss::other, "Table '" + check.table + "': CHECK constraint '" + check.constraint + "' " +
                                  check.definition + " not enforced: the server refused its trigger '" + trigger +
                                  "': " + reason);
}

std::vector<std::string> sql_created_types(const udb_schema& source, const udb_indexes& indexes)
{
    tk_trace(2, "sql_created_types");
    const sql_engine& engine = sql_engine::instance();
    std::vector<sql_type_choice> modern;
    if (engine.modern()) modern = sql_modern_types(source, indexes, engine.target());
    std::vector<std::string> types;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const t_ftd& field = source[i];
        if (udb_custom_conversion::is_acceptable1(field))
            types.push_back(udb_custom_conversion::handle1(field));
        else if (!modern.empty())
            types.push_back(modern[i].type);
        else
            types.push_back(get_native_type(field.vartype, field.size, field.detail));
    }
    return types;
}

namespace {

// The type text in lower case, blanks single, integer display widths out.
std::string plain_type(const std::string& text)
{
    std::string lower;
    for (char c : text) {
        const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (l == ' ' && (lower.empty() || lower.back() == ' ')) continue;
        lower += l;
    }
    while (!lower.empty() && lower.back() == ' ') lower.pop_back();
    for (const char* integer : {"tinyint(", "smallint(", "mediumint(", "bigint(", "int("}) {
        if (lower.rfind(integer, 0) != 0) continue;
        const std::size_t open = lower.find('(');
        const std::size_t close = lower.find(')', open);
        if (close != std::string::npos) lower.erase(open, close - open + 1);
        break;
    }
    return lower;
}

}  // namespace

bool sql_same_type(const std::string& a, const std::string& b)
{
    return plain_type(a) == plain_type(b);
}

std::string sql_auto_increment_option(std::int64_t seed)
{
    return seed > 1 ? " AUTO_INCREMENT=" + std::to_string(seed) : std::string();
}

sql_schema_initializer::sql_schema_initializer(std::string table, const udb_schema& source_schema,
                                               const udb_indexes& source_indexes,
                                               std::string& auto_column, int mode)
    : m_table(std::move(table)),
      m_schema(true),
      m_source_schema(source_schema),
      m_source_indexes(source_indexes),
      m_validator(sql_engine::instance().create_fn_validator(source_schema)),
      m_auto_column(auto_column),
      m_mode(mode)
{
    tk_trace(2, "sql_schema_initializer::ctor");
    for (const t_ftd* source : source_schema) {
        const bool renamed = !m_validator->is_acceptable(source->name);
        t_ftd field = *source;
        if (renamed) field.name = m_validator->get_safe_name(source->name);
        tk_trace(2, "GOT FIELD: name=%s, type=%d, flags=%d", field.name.c_str(), field.vartype,
                 field.detail);
        if (renamed) {
            tk_trace(2, "Store generated column name '%s'", field.name.c_str());
            m_names_map.add(source->name, field.name);
            tk_report(tk_loss::notice, "Column '" + source->name + "' of table '" + m_table + "' -> '" +
                                           field.name + "'");
        }
        m_validator->add_name_in_use(field.name);
        m_schema.add(std::move(field));
    }
}

sql_schema_initializer::~sql_schema_initializer() = default;

bool sql_schema_initializer::can_have_auto_num(const t_ftd& field)
{
    tk_trace(1, "sql_schema_initializer::can_have_auto_num");
    switch (field.vartype) {
    case VT_I2: case VT_I4: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool sql_schema_initializer::can_have_def_value(const t_ftd& field)
{
    tk_trace(1, "sql_schema_initializer::can_have_def_value");
    if (field.auto_increment) {
        tk_trace(2, "WARNING: auto_increment columns cannot have default value!");
        return false;
    }
    if (field.vartype == VT_BLOB || field.vartype == VT_BLOB_OBJECT) return false;
    if (field.vartype == VT_BSTR && (field.size == 0 || field.size > 255)) return false;
    return true;
}

int sql_schema_initializer::get_init_chunks(std::vector<std::string>& chunks)
{
    const int n = static_cast<int>(m_schema.size());
    tk_trace(2, "sql_schema_initializer::(n_columns=%d)", n);
    const sql_engine& engine = sql_engine::instance();
    const bool modern = engine.modern();
    std::vector<sql_type_choice> types;
    if (modern) types = sql_modern_types(m_source_schema, m_source_indexes, engine.target());
    const std::size_t first = chunks.size();
    for (std::size_t i = 0; i < m_schema.size(); ++i) {
        const t_ftd& field = m_schema[i];
        const std::string& source_name = m_source_schema[i].name;
        std::string chunk = engine.quote_identifier(field.name) + " ";
        if (udb_custom_conversion::is_acceptable1(field)) {
            chunk += udb_custom_conversion::handle1(field);
        } else if (modern) {
            chunk += types[i].type;
            if (types[i].text) {
                const std::string collate = sql_modern_collation(m_source_schema[i].collation, engine.target());
                if (!collate.empty()) chunk += " COLLATE " + collate;
            }
            if (!types[i].note.empty())
                tk_report(types[i].note_kind,
                          "Table '" + m_table + "': column '" + field.name + "': " + types[i].note);
        } else {
            chunk += get_native_type(field.vartype, field.size, field.detail);
        }

        if (!field.computed.empty()) {
            sql_expr_result r;
            if (modern) {
                r = sql_translate_expression(field.computed, m_source_schema, m_names_map, engine.target(),
                                             sql_expr_use::generated);
                if (r.translated) {
                    // Stored when the source stores the values or a key reads
                    // them (MySQL keys no virtual column of a primary key).
                    const bool stored =
                        field.computed_persisted || m_source_indexes.is_idx_field(source_name, false);
                    chunk += " GENERATED ALWAYS AS (" + r.text + ")" + (stored ? " STORED" : " VIRTUAL");
                    m_schema[i].generated = true;
                    chunks.push_back(std::move(chunk));
                    continue;
                }
            }
            tk_report(tk_loss::column, "Table '" + m_table + "': computed column '" + field.name + "' " +
                                           field.computed + " becomes a plain column holding the source's values: " +
                                           (modern ? r.reason : "the syntax has no generated columns"));
        }

        bool not_null = field.not_null || field.auto_increment ||
                        m_source_indexes.is_idx_field(source_name, true);
        if (engine.version() < sql_ver_not_null_idx)
            not_null = not_null || m_source_indexes.is_idx_field(source_name, false);
        if (not_null) chunk += " NOT NULL";

        std::string literal;
        const bool takes_default = modern ? !field.auto_increment && !types[i].long_type &&
                                                field.vartype != VT_BLOB && field.vartype != VT_BLOB_OBJECT
                                          : can_have_def_value(field);
        if (takes_default) {
            literal = make_mysql_def_val(field);
            if (literal.empty() && modern && field.default_value.is_null())
                literal = sql_default_expression(field.default_expr, types[i]);
            tk_trace(1, "got def value: %s", literal.c_str());
            if (!literal.empty()) chunk += " DEFAULT " + literal;
        }
        if (literal.empty() && field.default_value.is_null() && !field.default_expr.empty() &&
            !field.auto_increment) {
            tk_report(tk_loss::default_value, "Table '" + m_table + "': default " + field.default_expr +
                                                  " of column '" + field.name +
                                                  "' left out: an expression, which the destination "
                                                  "cannot take as a default");
        }
        if (literal.empty() && !field.default_value.is_null() && !field.auto_increment) {
            const bool long_type = field.vartype == VT_BLOB || field.vartype == VT_BLOB_OBJECT ||
                                   field.vartype == VT_BSTR;
            tk_report(tk_loss::default_value,
                      "Table '" + m_table + "': default '" + field.default_value.to_string() +
                          "' of column '" + field.name + "' left out: MySQL takes no default " +
                          (long_type && !can_have_def_value(field) ? "on a TEXT or BLOB column"
                                                                   : "of that form for the column's type"));
        }
        if (field.auto_increment && can_have_auto_num(field)) {
            TK_ASSERT(m_auto_column.empty());
            m_auto_column = field.name;
            m_auto_seed = field.identity_seed;
            chunk += " AUTO_INCREMENT";
        }
        chunks.push_back(std::move(chunk));
    }
    // The source's descriptions, on today's servers (the older syntaxes
    // leave them out, as their plan says).
    if (modern)
        for (std::size_t i = 0; i < m_schema.size(); ++i) chunks[first + i] += m_schema[i].comment;
    return n;
}

sql_indexes_initializer::sql_indexes_initializer(const udb_schema& schema,
                                                 const udb_indexes& source_indexes,
                                                 const std::string& auto_column,
                                                 const t_names_map& column_map, int mode,
                                                 std::string table)
    : m_table(std::move(table)),
      m_auto_column(auto_column),
      m_schema(schema),
      m_column_map(column_map),
      m_validator(sql_engine::instance().create_in_validator(source_indexes)),
      m_mode(mode)
{
    tk_trace(1, "sql_indexes_initializer::ctor");
    for (const udb_index& source : source_indexes) {
        udb_index index = source;
        if (!m_validator->is_acceptable(source.name)) {
            index.name = m_validator->get_safe_name(source.name);
            tk_trace(2, "Store generated index name '%s'", index.name.c_str());
            m_renames.add(source.name, index.name);
            tk_report(tk_loss::notice, "Index '" + source.name + "' of table '" + m_table + "' -> '" +
                                           index.name + "'");
        }
        m_validator->add_name_in_use(index.name);
        for (std::string& column : index.fields) column = m_column_map.get_mapped_name(column, false);
        m_indexes.add(std::move(index));
    }
}

sql_indexes_initializer::~sql_indexes_initializer() = default;

void sql_indexes_initializer::report_dropped(const udb_index& index, const std::string& reason) const
{
    tk_report(tk_loss::index, "Table '" + m_table + "': " + index_text(index) + " not created: " + reason);
}

void sql_indexes_initializer::report_accent_collisions(const udb_index& index, const sql_target& target) const
{
    std::string columns;
    for (const std::string& name : index.fields) {
        if (!m_schema.find_field(name)) continue;
        const t_ftd& field = m_schema.get_field(name);
        const sql_collation_choice choice = sql_modern_collation_choice(field.collation, target);
        if (!choice.accents_folded) continue;
        columns += std::string(columns.empty() ? "" : ", ") + "'" + name + "' (" + field.collation + " -> " +
                   choice.name + ")";
    }
    if (columns.empty()) return;
    tk_report(tk_loss::notice, "Table '" + m_table + "': " + index_text(index) +
                                   ": values that differ only by accents could now collide: the destination "
                                   "has no case-insensitive, accent-sensitive collation for column " +
                                   columns);
}

int sql_indexes_initializer::get_init_chunks(std::vector<std::string>& chunks)
{
    tk_trace(1, "sql_indexes_initializer::get_init_chunks(n_indexes=%d)",
             static_cast<int>(m_indexes.size()));
    const sql_engine& engine = sql_engine::instance();
    const bool new_syntax = engine.new_syntax();
    const bool modern = engine.modern();
    std::vector<sql_type_choice> types;
    if (modern) types = sql_modern_types(m_schema, m_indexes, engine.target());
    const int max_indexes = modern       ? sql_modern_max_indexes
                            : new_syntax ? sql_max_indexes_new
                                         : sql_max_indexes_old;
    const std::uint32_t max_key = new_syntax ? sql_max_key_size_new : sql_max_key_size_old;
    // An InnoDB table takes an AUTO_INCREMENT column only as the first column
    // of a key; MyISAM takes it at any position.
    const bool auto_must_lead = engine.fk_capable() && new_syntax;
    bool auto_covered = m_auto_column.empty();
    int considered = 0;
    int written = 0;

    for (const udb_index& index : m_indexes) {
        if (considered >= max_indexes) {
            report_dropped(index, "MySQL takes at most " + std::to_string(max_indexes) +
                                      " indexes in a table");
            continue;
        }
        tk_trace(2, "Process index '%s'", index.name.c_str());
        if (modern) {
            const sql_key_choice key = sql_modern_key(index.fields, index.unique || index.primary, m_schema,
                                                      types, engine.target());
            if (!key.created) {
                report_dropped(index, key.note);
                continue;
            }
            ++considered;
            if (!key.note.empty())
                tk_report(tk_loss::index, "Table '" + m_table + "': " + index_text(index) + ": " + key.note);
            if (key.unique) report_accent_collisions(index, engine.target());
            const bool primary = index.primary && key.unique;
            std::string chunk = primary      ? std::string("PRIMARY KEY")
                                : key.unique ? "UNIQUE " + engine.quote_identifier(index.name)
                                             : "INDEX " + engine.quote_identifier(index.name);
            chunk += " (";
            for (std::size_t i = 0; i < key.parts.size(); ++i) {
                if (i > 0) chunk += ", ";
                chunk += engine.quote_identifier(key.parts[i].column);
                if (key.parts[i].prefix) chunk += "(" + std::to_string(key.parts[i].prefix) + ")";
            }
            chunk += ")";
            if (!auto_covered && !key.parts.empty() && tk_iequal(key.parts[0].column, m_auto_column)) {
                tk_trace(2, "Got index for auto_increment field");
                auto_covered = true;
            }
            chunks.push_back(std::move(chunk));
            ++written;
            continue;
        }
        if (index.fields.size() > sql_max_index_columns) {
            tk_trace(2, "Max number of indexes has been reached");
            report_dropped(index, "it has " + std::to_string(index.fields.size()) +
                                      " columns; MySQL takes at most " +
                                      std::to_string(sql_max_index_columns));
            continue;
        }
        ++considered;
        std::string chunk = index.primary  ? std::string("PRIMARY KEY")
                            : index.unique ? "UNIQUE " + engine.quote_identifier(index.name)
                                           : "INDEX " + engine.quote_identifier(index.name);
        chunk += " (";
        bool holds_auto = false;
        bool abandoned = false;
        std::uint32_t total = 0;
        for (std::size_t i = 0; i < index.fields.size(); ++i) {
            const std::string& column = index.fields[i];
            if (i > 0) chunk += ", ";
            tk_trace(1, "Process idx.field %s", column.c_str());
            if (!auto_covered && tk_iequal(column, m_auto_column) && (i == 0 || !auto_must_lead))
                holds_auto = true;
            chunk += engine.quote_identifier(column);
            const t_ftd& field = m_schema.get_field(column);
            const std::uint32_t size = field.size;
            const ole_vartype kind = field.vartype;
            if (kind == VT_BLOB || kind == VT_BLOB_OBJECT ||
                (kind == VT_BSTR && (size == 0 || size > 255))) {
                tk_trace(2, "Indexes on BLObs are not allowed");
                report_dropped(index, "column '" + column +
                                          "' is a TEXT or BLOB column, which MySQL does not index whole");
                abandoned = true;
                break;
            }
            total += sql_key_bytes(field);
            if (total > max_key) {
                tk_trace(2, "Index is too big");
                report_dropped(index, "its key is longer than the " + std::to_string(max_key) +
                                          " bytes MySQL takes");
                abandoned = true;
                break;
            }
        }
        if (abandoned) continue;
        // Only an index that is written covers the auto-increment column.
        if (holds_auto) {
            tk_trace(2, "Got index for auto_increment field");
            auto_covered = true;
        }
        chunk += ")";
        chunks.push_back(std::move(chunk));
        ++written;
    }

    if (!auto_covered) {
        tk_trace(2, "Creating index for auto-field");
        std::string name = m_auto_column;
        if (!m_validator->is_acceptable(name) || m_validator->is_duplicated(name))
            name = m_validator->get_safe_name(name);
        chunks.push_back("INDEX " + engine.quote_identifier(name) + " (" +
                         engine.quote_identifier(m_auto_column) + ")");
        ++written;
    }
    return written;
}
