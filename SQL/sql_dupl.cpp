// Duplicate resolution statements: ALTER TABLE ... CHANGE (or MODIFY) to drop
// AUTO_INCREMENT, DROP PRIMARY KEY / DROP INDEX and ADD INDEX.
#include "SQL/sql_dupl.h"

#include <string>

#include "SQL/sql_engi.h"
#include "SQL/sql_util.h"
#include "TK/tk_singl.h"
#include "UDB/udb_db.h"

// MySQL's duplicate-key error number.
static constexpr int sql_err_duplicate_key = 1062;

mysql_resolve_duplicates::mysql_resolve_duplicates(udb_database& database,
                                                   udb_recordset& recordset)
    : m_recordset(recordset), m_database(database)
{
    tk_trace(2, "mysql_resolve_duplicates::ctor");
    const udb_schema& schema = recordset.schema();
    for (std::size_t i = 0; i < schema.size(); ++i) {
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
    if (value.is_null() || value.to_long() != 0) return;
    tk_trace(2, "Got 0-value for auto_increment field");
    remove_auto_increment();
}

bool mysql_resolve_duplicates::handle_if(const tk_exception& e)
{
    tk_trace(2, "mysql_resolve_duplicates::handle_if");
    if (m_repairs >= 2 || (e.code() & 0xFFFF) != sql_err_duplicate_key) return false;
    if (m_repairs == 0)
        remove_auto_increment();
    else
        update_indexes();
    ++m_repairs;
    return true;
}

void mysql_resolve_duplicates::remove_auto_increment()
{
    tk_trace(2, "mysql_resolve_duplicates::remove_auto_increment");
    if (m_auto_pos < 0) return;
    const t_ftd& c = m_recordset.schema()[static_cast<std::size_t>(m_auto_pos)];
    tk_trace(2, "Got auto_increment field '%s'", c.name.c_str());
    const sql_engine& engine = sql_engine::instance();
    const std::string type = get_native_type(c.vartype, c.size, c.detail);
    std::string sql;
    if (engine.new_syntax()) {
        const std::string col = engine.quote_identifier(c.name);
        sql = "ALTER TABLE " + engine.quote_identifier(m_recordset.name()) + " CHANGE " + col +
              " " + col + " " + type;
    } else {
        sql = "ALTER TABLE " + m_recordset.name() + " MODIFY " + c.name + " " + type;
    }
    if (c.not_null) sql += " NOT NULL";
    const std::string def = make_mysql_def_val(c);
    if (!def.empty()) sql += " DEFAULT " + def;
    m_database.query(sql);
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
        if (has_auto) {
            tk_trace(2, "Skip index '%s', it contains auto increment field", index.name.c_str());
            continue;
        }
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
        std::string sql = "ALTER TABLE " + table + " ADD INDEX (";
        for (std::size_t i = 0; i < index.fields.size(); ++i) {
            if (i) sql += ",";
            sql += engine.quote_identifier(index.fields[i]);
        }
        sql += ")";
        tk_trace(2, "Updating query: %s", sql.c_str());
        m_database.query(sql);
    }
}
