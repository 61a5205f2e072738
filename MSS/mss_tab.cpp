// SQL Server source tables: rows, count, column details, keys and indexes.
#include "MSS/mss_tab.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "MSS/odb_mdat.h"
#include "OLE/ole_date.h"
#include "OLE/ole_numtext.h"
#include "TK/tk_fold.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"

std::string mss_type_text(const std::string& type_name, const std::string& precision,
                          const std::string& scale)
{
    // The system type is the first word ("int identity" keeps its suffix).
    const std::string base = type_name.substr(0, type_name.find(' '));
    const std::string suffix = type_name.substr(base.size());
    static const char* const sized[] = {"char", "varchar", "nchar", "nvarchar", "binary", "varbinary"};
    for (const char* s : sized) {
        if (base != s) continue;
        const long n = std::atol(precision.c_str());
        return base + "(" + (n <= 0 || n > 8000 ? std::string("max") : std::to_string(n)) + ")" + suffix;
    }
    if (base == "decimal" || base == "numeric")
        return base + "(" + precision + "," + (scale.empty() ? "0" : scale) + ")" + suffix;
    return type_name;
}

std::pair<std::string, std::string> mss_split_tab_name(const std::string& qualified)
{
    TK_ASSERT(qualified.size() > 2 && qualified.front() == '[' && qualified.back() == ']');
    const std::string inner = qualified.substr(1, qualified.size() - 2);
    const auto pos = inner.find("].[");
    if (pos == std::string::npos) return {std::string(), inner};
    return {inner.substr(0, pos), inner.substr(pos + 3)};
}

odb_table::odb_table(const std::string& qualified_name, odb_session_ptr session, std::int32_t mode,
                     udb_relationships& relationships)
    : odb_recordset(qualified_name), m_session(std::move(session)), m_relationships(relationships)
{
    tk_trace(2, "odb_table::odb_table(%s)", qualified_name.c_str());
    internal_initialize(mode);
    m_record_count = get_records_cnt();
    tk_trace(2, "Got %d records", m_record_count);
}

std::string odb_table::sql_name() const
{
    auto [owner, table] = mss_split_tab_name(m_name);
    return owner.empty() ? mss_quote_name(table) : mss_quote_name(owner) + "." + mss_quote_name(table);
}

void odb_table::internal_initialize(std::int32_t mode)
{
    tk_trace(2, "odb_table::internal_initialize");
    TK_ASSERT(m_session != nullptr);
    if (mode & udb_mode_read_only) tk_trace(2, "Open rowset in read_only mode");
    // The rows stream on a connection of their own, so the catalogue can be
    // read on the database's connection while they are pending.
    open(m_session->sibling(), "SELECT * FROM " + sql_name());
}

bool odb_table::is_eof()
{
    tk_trace(1, "odb_recordset::is_eof(%d)", static_cast<int>(cache_count()));
    return absolute_position() >= m_record_count || cache_count() == 0;
}

std::int32_t odb_table::get_records_cnt()
{
    tk_trace(2, "odb_table::get_records_cnt");
    odb_recordset rs(m_session, "SELECT COUNT(*) FROM " + sql_name());
    rs.reset();
    if (rs.is_eof()) return 0;
    return static_cast<std::int32_t>(std::atol(rs.text(0).c_str()));
}

std::string mss_key_after_condition(const std::vector<std::string>& quoted_columns,
                                    const std::vector<std::string>& literals)
{
    TK_ASSERT(quoted_columns.size() == literals.size());
    std::string where;
    for (std::size_t i = 0; i < quoted_columns.size(); ++i) {
        std::string term;
        for (std::size_t j = 0; j < i; ++j) term += quoted_columns[j] + " = " + literals[j] + " AND ";
        term += quoted_columns[i] + " > " + literals[i];
        where += (where.empty() ? "(" : " OR (") + term + ")";
    }
    return where;
}

namespace {

enum class key_kind { none, integer, narrow, wide };

// How a key column's values are written back to the server: integers as
// digits, strings (not of a max type) quoted; none for other types.
key_kind key_kind_of(const t_ftd& column)
{
    static const char* const integers[] = {"tinyint", "smallint", "int", "bigint"};
    for (const char* n : integers)
        if (column.src_type == n) return key_kind::integer;
    if (column.size == 0 || column.size > 8000) return key_kind::none;
    if (column.src_type == "char" || column.src_type == "varchar") return key_kind::narrow;
    if (column.src_type == "nchar" || column.src_type == "nvarchar") return key_kind::wide;
    return key_kind::none;
}

// A key value as a T-SQL literal of its column's kind; none for a value
// that cannot be given back exactly.
std::optional<std::string> key_literal(key_kind kind, const ole_variant& value)
{
    if (kind == key_kind::integer) {
        switch (value.vartype()) {
        case VT_I1: case VT_I2: case VT_I4: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
        case VT_I8: case VT_UI8: break;
        default: return std::nullopt;
        }
        const std::string digits = value.to_string();
        if (digits.empty() || digits == "-") return std::nullopt;
        for (std::size_t i = 0; i < digits.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(digits[i])) && !(i == 0 && digits[i] == '-'))
                return std::nullopt;
        return digits;
    }
    // A NUL would end the text sent.
    if (kind == key_kind::none || value.vartype() != VT_BSTR || value.bstr().find('\0') != std::string::npos)
        return std::nullopt;
    const std::string literal = mss_string_literal(value.bstr());  // N'...', quotes doubled
    // A varchar key compares in its own code page: no N prefix.
    return kind == key_kind::wide ? literal : literal.substr(1);
}

}  // namespace

bool odb_table::read_in_key_order(const std::vector<std::string>& key, const std::vector<ole_variant>& after)
{
    tk_trace(2, "odb_table::read_in_key_order(%s, %d columns, %d values)", m_name.c_str(),
             static_cast<int>(key.size()), static_cast<int>(after.size()));
    if (key.empty() || (!after.empty() && after.size() != key.size())) return false;
    std::vector<std::string> quoted;
    std::vector<std::string> literals;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const t_ftd* column = nullptr;
        for (std::size_t c = 0; c < m_schema.size(); ++c)
            if (tk_iequal(m_schema[c].name, key[i])) column = &m_schema[c];
        // Every column is checked, from the first row on too: a key that
        // could not be continued is not read in its order at all.
        if (column == nullptr || key_kind_of(*column) == key_kind::none) return false;
        quoted.push_back(mss_quote_name(column->name));
        if (after.empty()) continue;
        const std::optional<std::string> literal = key_literal(key_kind_of(*column), after[i]);
        if (!literal) return false;
        literals.push_back(*literal);
    }
    std::string order;
    for (const std::string& q : quoted) order += (order.empty() ? "" : ", ") + q;
    const std::string where = after.empty() ? std::string() : " WHERE " + mss_key_after_condition(quoted, literals);
    // From the first row on, the rows are those counted at the opening.
    std::int32_t count = m_record_count;
    if (!where.empty()) {
        odb_recordset rs(m_session, "SELECT COUNT(*) FROM " + sql_name() + where);
        rs.reset();
        count = rs.is_eof() ? 0 : static_cast<std::int32_t>(std::atol(rs.text(0).c_str()));
    }
    reopen("SELECT * FROM " + sql_name() + where + " ORDER BY " + order);
    m_record_count = count;
    return true;
}

void odb_table::init_indexes(const std::string& table, const std::string& owner)
{
    tk_trace(2, "odb_table::init_indexes(%s,%s)", table.c_str(), owner.c_str());
    std::string pk_name;
    {
        odb_pk_meta_data pk(m_session, table, owner);
        udb_index key;
        for (pk.reset(); !pk.is_eof(); pk.next()) {
            if (key.fields.empty()) {
                key = udb_index(pk.pk_name(), true, true);
                tk_trace(2, "Got pr.key: %s", key.name.c_str());
            }
            TK_ASSERT(pk.pk_name() == key.name);
            key.fields.push_back(pk.column_name());
        }
        if (!key.fields.empty()) {
            pk_name = key.name;
            m_indexes.add(std::move(key));
        }
    }
    {
        odb_fk_meta_data fk(m_session, table, owner);
        for (fk.reset(); !fk.is_eof(); fk.next()) {
            const std::string name = fk.fk_name();
            const std::string child = listed(fk.fk_table_owner(), fk.fk_table_name());
            const std::string parent = listed(fk.pk_table_owner(), fk.pk_table_name());
            // A key's further column pairs join it; a key of the same name
            // between other tables (another owner's) is a key of its own.
            udb_relationship* known = nullptr;
            for (udb_relationship& rel : m_relationships)
                if (tk_iequal(rel.name, name) && rel.table == child && rel.referenced_table == parent) known = &rel;
            if (!known) {
                tk_trace(2, "GOT FOREIGN KEY: %s", name.c_str());
                udb_relationship rel(name, fk.pk_name(), child, parent, {fk.fk_column_name()},
                                     {fk.pk_column_name()}, "");
                rel.on_delete = fk.delete_rule();
                rel.on_update = fk.update_rule();
                m_relationships.add(std::move(rel));
            } else {
                known->fields.push_back(fk.fk_column_name());
                known->referenced_fields.push_back(fk.pk_column_name());
            }
        }
    }
    odb_id_meta_data ix(m_session, table, owner, pk_name);
    for (ix.reset(); !ix.is_eof(); ix.next()) {
        const std::string name = ix.index_name();
        if (m_indexes.is_acceptable_name(name)) {
            tk_trace(2, "Got index: %s", name.c_str());
            m_indexes.add(udb_index(name, ix.unique(), ix.primary_key(), {ix.column_name()}));
            continue;
        }
        auto& index = m_indexes.get_index(name);
        if (index.primary) {
            tk_trace(2, "Skip Primary Key DoubleInitialization");
            continue;
        }
        index.fields.push_back(ix.column_name());
    }
}

std::string odb_table::listed(const std::string& owner, const std::string& table) const
{
    return m_lookup ? m_lookup(owner, table) : table;
}

mss_table::mss_table(const std::string& qualified_name, odb_session_ptr session, std::int32_t mode,
                     udb_relationships& relationships, mss_name_lookup lookup)
    : odb_table(qualified_name, std::move(session), mode, relationships)
{
    m_lookup = std::move(lookup);
    tk_trace(2, "mss_table::mss_table(%s)", qualified_name.c_str());
    init_schema();
    auto [owner, table] = split_tab_name();
    init_indexes(table, owner);
}

std::pair<std::string, std::string> mss_table::split_tab_name() const
{
    tk_trace(1, "mss_table::split_tab_name");
    auto parts = mss_split_tab_name(m_name);
    tk_trace(1, "tab_name=%s, owner=%s", parts.second.c_str(), parts.first.c_str());
    return parts;
}

void mss_table::init_schema()
{
    tk_trace(2, "mss_table::init_schema");
    auto [owner, table] = split_tab_name();
    // sp_columns reads both names as LIKE patterns: without escaping, a '['
    // in a name would match other tables or none at all.
    std::string sql = "EXEC sp_columns @table_name=" + mss_quote_name(mss_like_literal(table));
    if (!owner.empty()) sql += ", @table_owner=" + mss_quote_name(mss_like_literal(owner));
    read_columns(sql, table, owner);
    std::string version;
    {
        odb_recordset v(m_session, "SELECT @@VERSION");
        v.reset();
        if (!v.is_eof()) version = v.text(0);
    }
    const bool views = mss_has_catalog_views(version);
    read_collations(views);
    read_computed(views);
    read_checks(views);
    // The seed is asked once the column list is read: one statement at a
    // time on the database's connection.
    for (t_ftd* field : m_schema)
        if (field->auto_increment) field->identity_seed = read_identity_seed();
}

void mss_table::read_columns(const std::string& sql, const std::string& table, const std::string& owner)
{
    odb_recordset cols(m_session, sql);
    cols.reset();
    for (std::size_t i = 0; i < m_schema.size(); ++i, cols.next()) {
        // Rows of other tables (a server that still reads a wildcard) are passed over.
        while (!cols.is_eof() && (cols.text(2) != table || (!owner.empty() && cols.text(1) != owner))) cols.next();
        TK_ASSERT(!cols.is_eof());
        const std::string name = cols.text(3);
        const std::string type_name = cols.text(5);
        tk_trace(1, "Got field name/type: %s/%s", name.c_str(), type_name.c_str());
        t_ftd& field = m_schema.get_field(name);
        const std::string def = cols.text(12);
        if (!def.empty()) {
            tk_trace(1, "Got default string: %s", def.c_str());
            field.default_value = get_def_value(field.vartype, def);
            if (tk_trace_on()) tk_trace(1, "Got default variant: %s", field.default_value.to_string().c_str());
            report_lost_default(field, def, listed(owner, table));
        }
        const std::string suffix = "identity";
        field.auto_increment = type_name.size() >= suffix.size() &&
                               type_name.compare(type_name.size() - suffix.size(), suffix.size(), suffix) == 0;
        field.source_type = mss_type_text(type_name, cols.text(6), cols.text(8));
        field.src_type = mss_base_type_name(type_name);
        {
            udb_record* row = cols.get_item();
            const udb_field& precision = (*row)[6];
            const udb_field& scale = (*row)[8];
            if (!precision.is_null()) field.src_precision = precision.to_long();
            if (!scale.is_null()) field.src_scale = scale.to_long();
        }
        if (field.vartype == VT_DECIMAL) {
            udb_record* row = cols.get_item();
            field.detail = (*row)[7].to_long() * 256 + (*row)[8].to_long();
        }
        tk_trace(1, ">>> reserved=%d", field.detail);
    }
}

// A default that did not become a value the destination can take is left
// out and reported: an expression, or a value longer than its column.
void mss_table::report_lost_default(t_ftd& field, const std::string& stored, const std::string& table)
{
    const mss_default d = mss_read_default(stored);
    std::string reason;
    if (d.kind == mss_default::kind_t::none) return;
    if (d.kind == mss_default::kind_t::expression) {
        // The destination decides: today's servers take some expressions
        // (getdate() on a date and time column); it reports the others.
        field.default_expr = stored;
        return;
    } else if (field.default_value.is_null()) {
        reason = "no value of the column's type";
    } else if (field.vartype == VT_BSTR && field.size != 0 &&
               field.size < tk_utf8_length(field.default_value.to_string())) {
        // Column sizes count characters, so the value is measured in characters too.
        tk_trace(2, "Def.value '%s' is out of range", stored.c_str());
        field.default_value = ole_variant();
        reason = "longer than the column";
    } else {
        return;
    }
    tk_report(tk_loss::default_value, "Table '" + table + "': default " + stored + " of column '" +
                                          field.name + "' left out: " + reason);
}

bool mss_has_catalog_views(const std::string& version_text)
{
    // "Microsoft SQL Server 2019 (RTM) ...", "Microsoft SQL Server  2000 - 8.00..."
    static const std::string product = "Microsoft SQL Server";
    if (version_text.compare(0, product.size(), product) != 0) return false;
    std::size_t i = product.size();
    while (i < version_text.size() && version_text[i] == ' ') ++i;
    int year = 0, digits = 0;
    for (; i < version_text.size() && std::isdigit(static_cast<unsigned char>(version_text[i])) && digits < 5; ++i, ++digits)
        year = year * 10 + (version_text[i] - '0');
    return digits == 4 && year >= 2005;
}

void mss_table::read_collations(bool views)
{
    tk_trace(2, "mss_table::read_collations");
    const std::string object = mss_string_literal(sql_name());
    // The catalog views from 2005 on, the system tables before.
    const std::string sql =
        views
            ? "SELECT name, collation_name FROM sys.columns WHERE object_id = OBJECT_ID(" + object + ") ORDER BY column_id"
            : "SELECT name, collation FROM syscolumns WHERE id = OBJECT_ID(" + object + ") ORDER BY colid";
    odb_recordset rows(m_session, sql);
    for (rows.reset(); !rows.is_eof(); rows.next()) {
        const std::string name = rows.text(0);
        if (!m_schema.find_field(name)) continue;
        m_schema.get_field(name).collation = rows.text(1);
        tk_trace(1, "Collation of '%s': %s", name.c_str(), rows.text(1).c_str());
    }
}

namespace {

// A flag column: bit (1/0, or a text of it) or int.
bool flag_text(const std::string& text) { return !text.empty() && text != "0" && text != "False" && text != "false"; }

}  // namespace

void mss_table::read_computed(bool views)
{
    tk_trace(2, "mss_table::read_computed");
    const std::string object = mss_string_literal(sql_name());
    const std::string sql =
        views ? "SELECT name, definition, is_persisted FROM sys.computed_columns WHERE object_id = OBJECT_ID(" + object +
                    ") ORDER BY column_id"
              : "SELECT c.name, m.text, 0 FROM syscolumns c JOIN syscomments m ON m.id = c.id AND m.number = c.colid "
                "WHERE c.id = OBJECT_ID(" + object + ") AND c.iscomputed = 1 ORDER BY c.colid, m.colid";
    odb_recordset rows(m_session, sql);
    for (rows.reset(); !rows.is_eof(); rows.next()) {
        const std::string name = rows.text(0);
        if (!m_schema.find_field(name)) continue;
        t_ftd& field = m_schema.get_field(name);
        // A long definition comes in pieces, one row each (the system tables).
        field.computed += rows.text(1);
        field.computed_persisted = flag_text(rows.text(2));
        tk_trace(1, "Computed column '%s': %s", name.c_str(), field.computed.c_str());
    }
}

void mss_table::read_checks(bool views)
{
    tk_trace(2, "mss_table::read_checks");
    const std::string object = mss_string_literal(sql_name());
    const std::string sql =
        views ? "SELECT name, definition, is_disabled, is_not_trusted FROM sys.check_constraints "
                "WHERE parent_object_id = OBJECT_ID(" + object + ") ORDER BY name"
              : "SELECT o.name, m.text, OBJECTPROPERTY(o.id, 'CnstIsDisabled'), OBJECTPROPERTY(o.id, 'CnstIsNotTrusted') "
                "FROM sysobjects o JOIN syscomments m ON m.id = o.id WHERE o.parent_obj = OBJECT_ID(" + object +
                    ") AND o.xtype = 'C' ORDER BY o.name, m.colid";
    odb_recordset rows(m_session, sql);
    for (rows.reset(); !rows.is_eof(); rows.next()) {
        const std::string name = rows.text(0);
        // Disabled: the source takes rows that break it. An enabled one the
        // source has not checked its rows against (is_not_trusted) is still
        // enforced on every write, and a row that breaks it is refused by
        // the destination and reported with the other refused rows.
        const bool enforced = !flag_text(rows.text(2));
        if (!m_schema.checks.empty() && m_schema.checks.back().name == name) {
            m_schema.checks.back().definition += rows.text(1);
            continue;
        }
        m_schema.checks.push_back({name, rows.text(1), enforced});
        tk_trace(1, "CHECK constraint '%s': %s", name.c_str(), rows.text(1).c_str());
    }
}

// The first value of the table's identity column (SQL Server's IDENT_SEED);
// 1 when the server does not tell.
std::int64_t mss_table::read_identity_seed()
{
    odb_recordset seed(m_session, "SELECT IDENT_SEED(" + mss_string_literal(sql_name()) + ")");
    seed.reset();
    if (seed.is_eof()) return 1;
    const std::string text = seed.text(0);
    tk_trace(1, "Identity seed: %s", text.c_str());
    return text.empty() ? 1 : ole_atoi64(text);
}

namespace {

// The position of the ')' that closes the '(' at `open`, or npos. Quoted
// strings are passed over.
std::size_t closing_paren(const std::string& text, std::size_t open)
{
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') quoted = !quoted;  // '' inside a string toggles twice
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) return i;
    }
    return std::string::npos;
}

bool is_number_text(const std::string& t)
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    if (t.size() - i > 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        for (i += 2; i < t.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
        return true;
    }
    bool digits = false, point = false, exponent = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && digits && !exponent) {
            exponent = true;
            digits = false;
            if (i + 1 < t.size() && (t[i + 1] == '-' || t[i + 1] == '+')) ++i;
        } else {
            return false;
        }
    }
    return digits;
}

// A string literal 'x''y' or N'x''y' that makes up the whole text: its value.
std::optional<std::string> string_literal(const std::string& t)
{
    std::size_t i = (!t.empty() && (t[0] == 'N' || t[0] == 'n')) ? 1 : 0;
    if (t.size() < i + 2 || t[i] != '\'' || t.back() != '\'') return std::nullopt;
    std::string value;
    for (++i; i + 1 < t.size(); ++i) {
        if (t[i] == '\'') {
            if (t[i + 1] != '\'' || i + 2 >= t.size()) return std::nullopt;  // the string ended early
            ++i;
        }
        value += t[i];
    }
    return value;
}

// A money constant with a currency sign, as SQL Server takes it: $20.00,
// -$5 or $-5 (also the pound, euro and yen signs). Its number without the
// sign, or nothing when the text is not one.
std::optional<std::string> money_literal(const std::string& t)
{
    static const char* const signs[] = {"$", "\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA5"};
    std::size_t i = 0;
    std::string minus;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) minus = t[i++] == '-' ? "-" : "";
    bool sign = false;
    for (const char* c : signs) {
        const std::string_view s(c);
        if (t.compare(i, s.size(), s) == 0) {
            i += s.size();
            sign = true;
            break;
        }
    }
    if (!sign) return std::nullopt;
    if (minus.empty() && i < t.size() && (t[i] == '-' || t[i] == '+')) minus = t[i++] == '-' ? "-" : "";
    std::string number = tk_trim(t.substr(i));
    // Digits and at most one point: no exponent, no hexadecimal.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || number == ".")
        return std::nullopt;
    return minus + number;
}

}  // namespace

std::string mss_base_type_name(const std::string& type_name)
{
    std::string out = tk_trim(type_name);
    const std::string suffix = " identity";
    if (out.size() > suffix.size() && out.compare(out.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.resize(out.size() - suffix.size());
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

mss_default mss_read_default(const std::string& stored)
{
    std::string text = tk_trim(stored);
    while (!text.empty() && text.front() == '(' && closing_paren(text, 0) == text.size() - 1)
        text = tk_trim(text.substr(1, text.size() - 2));
    mss_default d;
    if (tk_iequal(text, "NULL")) return d;
    if (std::optional<std::string> value = string_literal(text)) {
        d.kind = mss_default::kind_t::literal;
        d.value = std::move(*value);
    } else if (is_number_text(text)) {
        d.kind = mss_default::kind_t::literal;
        d.value = text;
    } else if (std::optional<std::string> money = money_literal(text)) {
        d.kind = mss_default::kind_t::literal;
        d.value = std::move(*money);
    } else {
        d.kind = mss_default::kind_t::expression;
        d.value = text;
    }
    return d;
}

ole_variant mss_table::get_def_value(ole_vartype vartype, const std::string& text)
{
    tk_trace(1, "mss_table::get_def_value(type=0x%08X, src='%s')", static_cast<unsigned>(vartype), text.c_str());
    const mss_default d = mss_read_default(text);
    tk_trace(1, "mss_table::get_def_value - buf=[%s]", d.value.c_str());
    if (d.kind != mss_default::kind_t::literal) return ole_variant();
    if (vartype == VT_DATE) {
        ole_date date(d.value);
        return date.is_valid() ? date.to_variant() : ole_variant();
    }
    try {
        return ole_variant::from_string(d.value, vartype);
    } catch (const ole_type_exception&) {
        return ole_variant();
    }
}
