// Date column analysis and post-processing: which MySQL type each date
// column's values fit, and the ALTER TABLE statements that change it.
#include "common/type_map.h"

#include "SQL/sql_engi.h"

#include <exception>

#include "OLE/ole_date.h"
#include "SQL/sql_util.h"
#include "TK/tk_errco.h"
#include "TK/tk_singl.h"
#include "UDB/udb_db.h"

const char* tm_kind_type(std::int32_t kind) noexcept
{
    switch (kind) {
    case tm_kind_char: return "CHAR(19)";
    case tm_kind_datetime: return "DATETIME";
    case tm_kind_date: return "DATE";
    case tm_kind_time: return "TIME";
    default: return "";
    }
}

types_map::types_map(std::string table) : m_table(std::move(table))
{
    tk_trace(2, "types_map::ctor(%s)", m_table.c_str());
}

types_map::~types_map() = default;

dates_map::dates_map(std::string table, const udb_schema& source_schema,
                     std::int32_t created_kind)
    : types_map(std::move(table))
{
    tk_trace(2, "dates_map::ctor(size=%d)", static_cast<int>(source_schema.size()));
    for (std::size_t i = 0; i < source_schema.size(); ++i) {
        const t_ftd& field = source_schema[i];
        tk_trace(1, "Field #%d has type %d", static_cast<int>(i), field.vartype);
        if (field.vartype != VT_DATE) continue;
        // On today's servers a column typed from the source's own type
        // (datetime is DATETIME(3)) keeps that type whatever its values.
        if (!field.src_type.empty() && sql_engine::exists() && sql_engine::instance().modern()) continue;
        tk_trace(1, "Add map entry for field #%d", static_cast<int>(i));
        types_map_entry entry;
        entry.column = static_cast<std::int32_t>(i);
        entry.name = field.name;
        entry.kind = tm_kind_char;
        entry.created_kind = created_kind;
        m_entries.push_back(std::move(entry));
    }
}

// Folds the kind of one value into a seen entry.
static void merge_kind(types_map_entry& entry, std::int32_t value_kind)
{
    if (entry.kind == tm_kind_char) {
        tk_trace(1, "skip mapping CHAR(19)");
        return;
    }
    const bool value_time = value_kind == tm_kind_time;
    if ((entry.kind == tm_kind_datetime && value_time) || (entry.kind == tm_kind_date && value_time) ||
        (entry.kind == tm_kind_time && !value_time)) {
        tk_trace(1, "switch to char(19)");
        entry.kind = tm_kind_char;
    }
    if (entry.kind == tm_kind_date && value_kind == tm_kind_datetime) {
        tk_trace(1, "switch to datetime");
        entry.kind = tm_kind_datetime;
    }
}

void dates_map::add_rec_stat(const udb_record& record)
{
    tk_trace(1, "dates_map::add_rec_stat(map size=%d)", static_cast<int>(m_entries.size()));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        types_map_entry& entry = m_entries[i];
        tk_trace(1, "Process %d item, n_field=%d", static_cast<int>(i), entry.column);
        const std::string text = record[static_cast<std::size_t>(entry.column)].to_string();
        tk_trace(1, "Got string representation: '%s'", text.c_str());
        if (text.empty()) continue;
        const std::int32_t value_kind = ole_date(text).kind();
        if (entry.seen) {
            merge_kind(entry, value_kind);
            continue;
        }
        switch (value_kind) {
        case tm_kind_datetime: entry.kind = value_kind; tk_trace(1, "got datetime"); break;
        case tm_kind_date: entry.kind = value_kind; tk_trace(1, "got date"); break;
        case tm_kind_time: entry.kind = value_kind; tk_trace(1, "got time"); break;
        default: break;
        }
        entry.seen = true;
    }
    tk_trace(1, "End of dates_map::add_rec_stat");
}

// Highest version word that still writes names bare (3.23.5).
static constexpr std::uint32_t tm_last_bare_version = 202501;

static std::string grave(const std::string& name)
{
    return "`" + name + "`";
}

// The statement for one entry, or "" when the column keeps its type.
static std::string date_post_statement(const udb_schema& dest_schema, types_map_entry& entry,
                                       const std::string& table, std::uint32_t version)
{
    if (!entry.seen && entry.kind == tm_kind_char) entry.kind = tm_kind_datetime;
    if (entry.kind == entry.created_kind) return {};
    const t_ftd& column = dest_schema[static_cast<std::size_t>(entry.column)];
    std::string sql;
    if (version <= tm_last_bare_version)
        sql = "ALTER TABLE " + table + " CHANGE " + column.name + " " + column.name + " ";
    else
        sql = "ALTER TABLE " + grave(table) + " CHANGE " + grave(column.name) + " " +
              grave(column.name) + " ";
    sql += tm_kind_type(entry.kind);
    if (column.not_null) sql += " NOT NULL";
    const std::string def = make_mysql_def_val(column);
    if (!def.empty()) sql += " DEFAULT " + def;
    return sql;
}

std::vector<std::string> date_post_statements(const udb_schema& dest_schema, dates_map& map,
                                              std::uint32_t version)
{
    std::vector<std::string> statements;
    for (types_map_entry& entry : map.entries()) {
        std::string sql = date_post_statement(dest_schema, entry, map.table(), version);
        if (!sql.empty()) statements.push_back(std::move(sql));
    }
    return statements;
}

void date_post_process(udb_database& database, const udb_schema& dest_schema, dates_map& map,
                       std::uint32_t version)
{
    tk_trace(2, "mysql_converter_impl::date_post_process(map size=%d)",
             static_cast<int>(map.entries().size()));
    for (types_map_entry& entry : map.entries()) {
        try {
            const std::string sql = date_post_statement(dest_schema, entry, map.table(), version);
            if (sql.empty()) continue;
            tk_trace(3, "Run SQL query: %s\n", sql.c_str());
            database.query(sql);
        } catch (const tk_exception& e) {
            // A refused statement (a recoverable error) leaves the column as
            // it was created; stopping and internal errors end the table.
            if (e.level() == 1 || e.level() == 2) throw;
            tk_trace(3, "Got exception: %s", e.what());
        } catch (const tk_final_exception&) {
            throw;
        } catch (const std::exception& e) {
            tk_trace(3, "Got exception: %s", e.what());
        }
    }
}
