// Column and index definitions of one CREATE TABLE.
#include "SQL/sql_init.h"

#include "SQL/sql_engi.h"
#include "SQL/sql_util.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "UDB/udb_db.h"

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
    for (std::size_t i = 0; i < m_schema.size(); ++i) {
        const t_ftd& field = m_schema[i];
        const std::string& source_name = m_source_schema[i].name;
        std::string chunk = engine.quote_identifier(field.name) + " ";
        if (udb_custom_conversion::is_acceptable1(field))
            chunk += udb_custom_conversion::handle1(field);
        else
            chunk += get_native_type(field.vartype, field.size, field.detail);

        bool not_null = field.not_null || field.auto_increment ||
                        m_source_indexes.is_idx_field(source_name, true);
        if (engine.version() < sql_ver_not_null_idx)
            not_null = not_null || m_source_indexes.is_idx_field(source_name, false);
        if (not_null) chunk += " NOT NULL";

        if (can_have_def_value(field)) {
            const std::string literal = make_mysql_def_val(field);
            tk_trace(1, "got def value: %s", literal.c_str());
            if (!literal.empty()) chunk += " DEFAULT " + literal;
        }
        if (field.auto_increment && can_have_auto_num(field)) {
            TK_ASSERT(m_auto_column.empty());
            m_auto_column = field.name;
            chunk += " AUTO_INCREMENT";
        }
        chunks.push_back(std::move(chunk));
    }
    return n;
}

sql_indexes_initializer::sql_indexes_initializer(const udb_schema& schema,
                                                 const udb_indexes& source_indexes,
                                                 const std::string& auto_column,
                                                 const t_names_map& column_map, int mode)
    : m_auto_column(auto_column),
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
        }
        m_validator->add_name_in_use(index.name);
        for (std::string& column : index.fields) column = m_column_map.get_mapped_name(column, false);
        m_indexes.add(std::move(index));
    }
}

sql_indexes_initializer::~sql_indexes_initializer() = default;

int sql_indexes_initializer::get_init_chunks(std::vector<std::string>& chunks)
{
    tk_trace(1, "sql_indexes_initializer::get_init_chunks(n_indexes=%d)",
             static_cast<int>(m_indexes.size()));
    const sql_engine& engine = sql_engine::instance();
    const bool new_syntax = engine.new_syntax();
    const int max_indexes = new_syntax ? sql_max_indexes_new : sql_max_indexes_old;
    const std::uint32_t max_key = new_syntax ? sql_max_key_size_new : sql_max_key_size_old;
    // An InnoDB table takes an AUTO_INCREMENT column only as the first column
    // of a key; MyISAM takes it at any position.
    const bool auto_must_lead = engine.fk_capable() && new_syntax;
    bool auto_covered = m_auto_column.empty();
    int considered = 0;
    int written = 0;

    for (const udb_index& index : m_indexes) {
        if (considered >= max_indexes) break;
        tk_trace(2, "Process index '%s'", index.name.c_str());
        if (index.fields.size() > sql_max_index_columns) {
            tk_trace(2, "Max number of indexes has been reached");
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
            const std::uint32_t size = m_schema.get_field_size(column);
            const ole_vartype kind = m_schema.get_field_type(column);
            if (kind == VT_BLOB || kind == VT_BLOB_OBJECT ||
                (kind == VT_BSTR && (size == 0 || size > 255))) {
                tk_trace(2, "Indexes on BLObs are not allowed");
                abandoned = true;
                break;
            }
            total += size;
            if (total > max_key) {
                tk_trace(2, "Index is too big");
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
