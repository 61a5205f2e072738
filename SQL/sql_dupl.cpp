// Duplicate resolution statements: ALTER TABLE ... CHANGE (or MODIFY) to drop
// AUTO_INCREMENT, DROP PRIMARY KEY / DROP INDEX and ADD INDEX.
#include "SQL/sql_dupl.h"

#include <string>

#include "SQL/sql_engi.h"
#include "SQL/sql_util.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "UDB/udb_db.h"

// MySQL's duplicate-key error number.
static constexpr int sql_err_duplicate_key = 1062;

namespace {

// "(a, b)": the key's columns for the console.
std::string column_list_text(const udb_index& index)
{
    std::string text = "(";
    // For fields a and b this builds "(a, b)". A key with no fields gives "()".
    for (std::size_t i = 0; i < index.fields.size(); ++i) text += (i ? ", " : "") + index.fields[i];
    return text + ")";
}

}  // namespace

mysql_resolve_duplicates::mysql_resolve_duplicates(udb_database& database,
                                                   udb_recordset& recordset)
    : m_recordset(recordset), m_database(database)
{
    tk_trace(2, "mysql_resolve_duplicates::ctor");
    const udb_schema& schema = recordset.schema();
    for (std::size_t i = 0; i < schema.size(); ++i) {
        // Only the first auto-increment column is kept. When there is none, m_auto_pos stays
        // negative, and each repair below then does nothing.
        if (schema[i].auto_increment) {
            m_auto_pos = static_cast<std::int32_t>(i);
            break;
        }
    }
}

void mysql_resolve_duplicates::check_1st_rec(const udb_record& record)
{
    tk_trace(2, "mysql_resolve_duplicates::check_1st_rec");
    if (m_auto_pos < 0) {
        tk_trace(2, "There's no auto_increment field");
        return;
    }
    const udb_field& value = record[static_cast<std::size_t>(m_auto_pos)];
    // Only a non-null 0 matters. Without NO_AUTO_VALUE_ON_ZERO, MySQL stores a newly generated
    // value in place of an inserted 0, so the row's identity would change unless AUTO_INCREMENT is
    // removed first.
    if (value.is_null() || value.to_long() != 0) return;
    tk_trace(2, "Got 0-value for auto_increment field");
    if (sql_engine::instance().keeps_zero_identity()) {
        tk_trace(2, "NO_AUTO_VALUE_ON_ZERO keeps the 0 and AUTO_INCREMENT");
        return;
    }
    remove_auto_increment("the first row's identity value is 0");
}

bool mysql_resolve_duplicates::handle_if(const tk_exception& e)
{
    tk_trace(2, "mysql_resolve_duplicates::handle_if");
    // Only the low 16 bits of the code are compared, so a code of 0x00010426 matches 1062 (0x426).
    // After two repairs any duplicate is handed back to the caller unhandled.
    if (m_repairs >= 2 || (e.code() & 0xFFFF) != sql_err_duplicate_key) return false;
    // With NO_AUTO_VALUE_ON_ZERO every identity value is stored as given, so
    // AUTO_INCREMENT cannot be what collides: it is kept and the keys are
    // relaxed at once.
    if (m_repairs == 0 && sql_engine::instance().keeps_zero_identity()) m_repairs = 1;
    // The first handled duplicate removes AUTO_INCREMENT and the second relaxes the unique keys. A
    // true return tells the caller the error was dealt with.
    if (m_repairs == 0)
        remove_auto_increment("rows collided on a unique key");
    else
        update_indexes();
    ++m_repairs;
    return true;
}

void mysql_resolve_duplicates::remove_auto_increment(const std::string& reason)
{
    tk_trace(2, "mysql_resolve_duplicates::remove_auto_increment");
    if (m_auto_pos < 0) return;
    const t_ftd& c = m_recordset.schema()[static_cast<std::size_t>(m_auto_pos)];
    tk_trace(2, "Got auto_increment field '%s'", c.name.c_str());
    const sql_engine& engine = sql_engine::instance();
    const std::string type = get_native_type(c.vartype, c.size, c.detail);
    std::string sql;
    // CHANGE names the column twice, as its old and new name, with the identifiers quoted. Older
    // servers get MODIFY with the names unquoted.
    if (engine.new_syntax()) {
        const std::string col = engine.quote_identifier(c.name);
        sql = "ALTER TABLE " + engine.quote_identifier(m_recordset.name()) + " CHANGE " + col +
              " " + col + " " + type;
    } else {
        sql = "ALTER TABLE " + m_recordset.name() + " MODIFY " + c.name + " " + type;
    }
    // CHANGE and MODIFY replace the whole column definition, so NOT NULL and the default are
    // restated. Only AUTO_INCREMENT is left out.
    if (c.not_null) sql += " NOT NULL";
    const std::string def = make_mysql_def_val(c);
    if (!def.empty()) sql += " DEFAULT " + def;
    // ALTER TABLE returns no rows, so the null recordset is dropped. A refusal is raised as an
    // exception.
    m_database.query(sql);
    tk_report(tk_loss::column, "Table '" + m_recordset.name() + "': AUTO_INCREMENT removed from column '" +
                                   c.name + "' (" + reason + ")");
}

void mysql_resolve_duplicates::update_indexes()
{
    tk_trace(2, "mysql_resolve_duplicates::update_indexes");
    const sql_engine& engine = sql_engine::instance();
    const udb_indexes& indexes = m_recordset.indexes();
    tk_trace(2, "Got %d indexes", static_cast<int>(indexes.size()));
    const std::string table = engine.quote_identifier(m_recordset.name());
    for (const udb_index& index : indexes) {
        bool has_auto = false;
        for (const std::string& field : index.fields)
            if (m_recordset.schema().is_field_auto(field)) has_auto = true;
        // A key over the auto-increment column keeps its uniqueness and is not touched.
        if (has_auto) {
            tk_trace(2, "Skip index '%s', it contains auto increment field", index.name.c_str());
            continue;
        }
        // A primary key is dropped without a name. A non-unique index has nothing to relax, and a
        // unique one is dropped by its quoted name.
        if (index.primary) {
            tk_trace(2, "Update primary key '%s'", index.name.c_str());
            m_database.query("ALTER TABLE " + table + " DROP PRIMARY KEY");
        } else if (!index.unique) {
            tk_trace(2, "Skip non-unique index '%s'", index.name.c_str());
            continue;
        } else {
            tk_trace(2, "Update unique index '%s'", index.name.c_str());
            m_database.query("ALTER TABLE " + table + " DROP INDEX " +
                             engine.quote_identifier(index.name));
        }
        // The same columns come back as a plain, non-unique index, so lookups keep an index while
        // duplicates are allowed. For fields a and b this gives "ADD INDEX (a,b)" with each name
        // quoted.
        std::string sql = "ALTER TABLE " + table + " ADD INDEX (";
        for (std::size_t i = 0; i < index.fields.size(); ++i) {
            if (i) sql += ",";
            sql += engine.quote_identifier(index.fields[i]);
        }
        sql += ")";
        tk_trace(2, "Updating query: %s", sql.c_str());
        m_database.query(sql);
        const std::string key =
            index.primary ? "primary key " : "unique key '" + index.name + "' ";
        tk_report(tk_loss::index, "Table '" + m_recordset.name() + "': " + key + column_list_text(index) +
                                      " relaxed to a plain index: rows that are distinct in the source "
                                      "collide on it in the destination");
    }
}
