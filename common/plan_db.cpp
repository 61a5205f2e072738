// plan_database: the destination of a planning run. It builds every table's
// definition with the column and index builders the MySQL and dump
// destinations use, and records it instead of sending or writing it.
#include <algorithm>

#include "SQL/sql_engi.h"
#include "SQL/sql_fk.h"
#include "SQL/sql_init.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "common/tab_plan.h"
#include "common/type_map.h"

namespace {

// A recordset of the plan: keeps the final columns, writes nothing (a plan
// run converts definitions only).
class plan_recordset : public udb_recordset {
public:
    plan_recordset(std::string name, const udb_schema& schema) : udb_recordset(std::move(name), true)
    {
        for (const t_ftd* field : schema) m_schema.add(*field);
    }
    void append_record(const udb_record&) override {}
};

// The column type at the head of a column clause: the text before the first
// attribute keyword.
std::string type_of(const std::string& definition)
{
    static const char* const attributes[] = {" NOT NULL", " NULL", " DEFAULT ", " AUTO_INCREMENT",
                                              " COLLATE ", " CHARACTER SET ", " GENERATED ",
                                              " AS (", " CHECK ", " COMMENT ", " ON UPDATE "};
    std::size_t end = definition.size();
    for (const char* a : attributes) end = std::min(end, definition.find(a));
    return definition.substr(0, end);
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return tk_iequal(n, name); });
}

}  // namespace

const char* plan_action_name(plan_action action) noexcept
{
    switch (action) {
    case plan_action::create: return "create";
    case plan_action::replace: return "replace";
    case plan_action::append: return "append";
    case plan_action::skip: return "skip";
    case plan_action::missing: return "missing";
    }
    return "create";
}

std::string plan_source_type(const t_ftd& field)
{
    if (!field.source_type.empty()) return field.source_type;
    const auto sized = [&](const char* name) {
        return std::string(name) + (field.size ? "(" + std::to_string(field.size) + ")" : "");
    };
    switch (field.vartype) {
    case VT_I1: case VT_UI1: return "tinyint";
    case VT_I2: case VT_UI2: return "smallint";
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return "int";
    case VT_I8: case VT_UI8: return "bigint";
    case VT_R4: return "real";
    case VT_R8: return "float";
    case VT_CY: return "money";
    case VT_BOOL: return "bit";
    case VT_DATE: return "datetime";
    case VT_DECIMAL:
        return "decimal(" + std::to_string((field.detail >> 8) & 0xFF) + "," +
               std::to_string(field.detail & 0xFF) + ")";
    case VT_BSTR: return sized("varchar");
    default: return sized("varbinary");
    }
}

std::size_t tab_plan::report_count() const
{
    std::size_t n = reports.size();
    for (const plan_table& t : tables) n += t.reports.size();
    return n;
}

std::size_t tab_plan::loss_count() const
{
    const auto losses = [](const std::vector<plan_report>& list) {
        return static_cast<std::size_t>(std::count_if(
            list.begin(), list.end(), [](const plan_report& r) { return r.kind != tk_loss::notice; }));
    };
    std::size_t n = losses(reports);
    for (const plan_table& t : tables) n += losses(t.reports);
    return n;
}

int tab_plan::exit_status() const
{
    if (!completed) return 255;
    // The run's rule: renames and notes lose nothing.
    return loss_count() > 0 || errors > 0 ? 1 : 0;
}

plan_database::plan_database(std::string name, std::int32_t open_mode,
                             std::vector<std::string> existing, tab_plan& plan, run_view view)
    : udb_database(std::move(name), open_mode, false), m_plan(plan), m_view(std::move(view))
{
    tk_trace(2, "plan_database::ctor(%s)", m_name.c_str());
    m_tables = std::move(existing);
}

plan_database::~plan_database() = default;

plan_table& plan_database::table_for(const std::string& source)
{
    for (plan_table& t : m_plan.tables)
        if (t.source == source) return t;
    plan_table t;
    t.source = source;
    m_plan.tables.push_back(std::move(t));
    return m_plan.tables.back();
}

bool plan_database::delete_tab(const std::string& name)
{
    tk_trace(2, "plan_database::delete_tab(%s)", name.c_str());
    m_replaced.push_back(name);
    return udb_database::delete_tab(name);
}

std::unique_ptr<udb_recordset> plan_database::create_table(const std::string& name,
                                                           const udb_schema& schema,
                                                           const udb_indexes& indexes)
{
    tk_trace(2, "plan_database::create_table(%s)", name.c_str());
    plan_table& table = table_for(m_view.table ? m_view.table() : name);
    table.name = name;
    if (m_view.rows) table.rows = m_view.rows();
    if (check_create_table(name)) {
        table.action = plan_action::append;
        return std::make_unique<plan_recordset>(name, schema);
    }
    table.action = contains(m_replaced, name) ? plan_action::replace : plan_action::create;

    // The same builders, in the same order, as the MySQL and dump destinations.
    sql_engine& engine = sql_engine::instance();
    std::string auto_column;
    sql_schema_initializer columns(name, schema, indexes, auto_column, 0);
    std::vector<std::string> chunks;
    columns.get_init_chunks(chunks);
    for (std::size_t i = 0; i < chunks.size() && i < schema.size(); ++i) {
        plan_column column;
        column.source_name = schema[i].name;
        column.source_type = plan_source_type(schema[i]);
        column.name = columns.schema()[i].name;
        const std::string quoted = engine.quote_identifier(column.name) + " ";
        column.definition =
            chunks[i].rfind(quoted, 0) == 0 ? chunks[i].substr(quoted.size()) : chunks[i];
        column.type = type_of(column.definition);
        column.date_analysis = columns.schema()[i].vartype == VT_DATE &&
                               columns.schema()[i].detail == tm_kind_datetime;
        table.columns.push_back(std::move(column));
    }
    if (!columns.schema().empty() && (!indexes.empty() || !auto_column.empty())) {
        sql_indexes_initializer keys(columns.schema(), indexes, auto_column, columns.names_map(), 0,
                                     name);
        keys.get_init_chunks(table.keys);
    }
    std::vector<sql_check_trigger> triggers;
    table.checks = sql_check_chunks(name, schema, columns.names_map(), triggers);
    for (const sql_check_trigger& check : triggers)
        for (const sql_trigger_statement& t : sql_check_trigger_statements(check, m_trigger_names))
            table.triggers.push_back(t.sql);
    // The table options as the server destination writes them.
    const bool innodb = engine.fk_capable() && engine.new_syntax();
    table.options = std::string(engine.version() >= sql_ver_engine_kw ? "ENGINE=" : "TYPE=") +
                    (innodb ? "InnoDB" : "MyISAM") + sql_table_charset(engine.version()) +
                    sql_auto_increment_option(columns.auto_seed()) +
                    (engine.modern() ? schema.comment : std::string());

    m_tables.push_back(name);
    m_created.push_back(name);
    names_map().add_fn_map(name, columns.names_map());
    m_table_indexes[name] = indexes;
    return std::make_unique<plan_recordset>(name, columns.schema());
}

std::unique_ptr<udb_recordset> plan_database::get_table(const std::string& name, std::int32_t)
{
    tk_trace(2, "plan_database::get_table(%s)", name.c_str());
    return std::make_unique<plan_recordset>(name, udb_schema());
}

std::unique_ptr<udb_recordset> plan_database::query(const std::string& sql)
{
    tk_trace(2, "plan_database::query(%s) not run", sql.c_str());
    return nullptr;
}

void plan_database::create_relationships(const udb_relationships& relationships)
{
    tk_trace(2, "plan_database::create_relationships");
    const sql_engine& engine = sql_engine::instance();
    // Syntaxes and servers without keys: each key is said to be left out.
    const bool written = engine.new_syntax() && engine.version() >= sql_ver_fk_capable;
    m_plan.in_foreign_keys = true;
    const std::vector<std::string> names = sql_fk_names(relationships);
    std::size_t at = 0;
    const bool exact = case_sensitive_names();
    for (const udb_relationship& rel : relationships) {
        const std::string& name = names[at++];
        const std::string child = names_map().get_tn_mapped_name(rel.table, exact);
        const std::string parent = names_map().get_tn_mapped_name(rel.referenced_table, exact);
        // Keys of tables outside the run, and of tables a merge keeps, are
        // not made (as on the server and in a dump).
        if (!is_table_exist(child) || !is_table_exist(parent)) continue;
        if (!contains(m_created, child)) continue;
        if (!written) {
            sql_report_fk_left_out(rel.name, child, parent);
            continue;
        }
        if (name != rel.name) sql_report_fk_rename(rel.name, name);
        plan_foreign_key key;
        key.source_name = rel.name;
        key.name = name;
        key.table = child;
        key.referenced_table = parent;
        for (const std::string& f : rel.fields)
            key.columns.push_back(names_map().get_fn_mapped_name(child, f, exact));
        for (const std::string& f : rel.referenced_fields)
            key.referenced_columns.push_back(names_map().get_fn_mapped_name(parent, f, exact));
        key.actions = sql_fk_actions(rel, name);
        const auto stored = m_table_indexes.find(child);
        key.adds_index =
            stored == m_table_indexes.end() || !stored->second.has_index_on_fields(rel.fields);
        m_plan.foreign_keys.push_back(std::move(key));
    }
    m_plan.in_foreign_keys = false;
}
