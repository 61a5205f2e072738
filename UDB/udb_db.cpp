// Base behaviour of the database and recordset interfaces, and the
// custom-conversion handler list.
#include "UDB/udb_db.h"

#include "TK/tk_errco.h"
#include "TK/tk_fold.h"

// ---- udb_recordset -----------------------------------------------------------

udb_recordset::udb_recordset(std::string name, bool schema_owns)
    : m_name(std::move(name)), m_schema(schema_owns)
{
}

udb_recordset::~udb_recordset() = default;

// The base recordset acts as an empty one: no current item, always at the end, moves that do
// nothing.
udb_record* udb_recordset::get_item() { return nullptr; }

void udb_recordset::take_item(udb_record& item, udb_record& into)
{
    into.assign(item);
}

bool udb_recordset::is_eof() { return true; }

void udb_recordset::next() {}

void udb_recordset::prev() {}

void udb_recordset::reset() {}

// A capacity of 0 together with append_batch returning false means the base takes no batches.
std::size_t udb_recordset::bulk_capacity() { return 0; }

bool udb_recordset::append_batch(const std::vector<const udb_record*>&) { return false; }

std::vector<std::string> udb_recordset::take_warnings() { return {}; }

bool udb_recordset::read_in_key_order(const std::vector<std::string>&, const std::vector<ole_variant>&)
{
    return false;
}

void udb_recordset::clean_indexes()
{
    tk_trace(1, "udb_recordset::clean_indexes");
    m_indexes.clear();
}

void udb_recordset::add_index(const udb_index& index)
{
    tk_trace(1, "udb_recordset::add_index (%s)", index.name.c_str());
    // An index whose name m_indexes does not accept is skipped with no error.
    if (m_indexes.is_acceptable_name(index.name)) m_indexes.add(index);
}

// ---- udb_database ------------------------------------------------------------

udb_database::udb_database(std::string name, std::int32_t open_mode, bool case_sensitive_names)
    : m_open_mode(open_mode), m_name(std::move(name)), m_case_sensitive_names(case_sensitive_names)
{
    tk_trace(1, "udb_database::ctor(%s)", m_name.c_str());
}

udb_database::~udb_database() { tk_trace(1, "udb_database::dtor"); }

std::optional<std::size_t> udb_database::find_table(const std::string& name) const
{
    // The same spelling first: T and t may both be listed.
    for (std::size_t i = 0; i < m_tables.size(); ++i)
        if (m_tables[i] == name) return i;
    // Second pass: case-insensitive through tk_iequal, unless names are case-sensitive, in which
    // case it repeats the exact test and finds nothing new.
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        tk_trace(1, "Compare with %s", m_tables[i].c_str());
        if (m_case_sensitive_names ? m_tables[i] == name : tk_iequal(m_tables[i], name)) return i;
    }
    return std::nullopt;
}

bool udb_database::is_table_exist(const std::string& name) const
{
    tk_trace(1, "udb_database::is_table_exist(%s)", name.c_str());
    if (find_table(name)) {
        tk_trace(1, "table exists");
        return true;
    }
    tk_trace(1, "table not found");
    return false;
}

std::optional<std::string> udb_database::listed_name(const std::string& name) const
{
    const std::optional<std::size_t> at = find_table(name);
    if (!at) return std::nullopt;
    // The listed spelling, not the asked one: with Orders listed and names case-insensitive,
    // ORDERS gives Orders.
    return m_tables[*at];
}

bool udb_database::delete_tab(const std::string& name)
{
    tk_trace(1, "udb_database::delete_tab (%s)", name.c_str());
    const std::optional<std::size_t> at = find_table(name);
    // A missing name is an internal error; only the entry in m_tables is removed here.
    TK_ASSERT(at.has_value());
    m_tables.erase(m_tables.begin() + static_cast<std::ptrdiff_t>(*at));
    return true;
}

bool udb_database::check_create_table(const std::string& name) const
{
    // Creating in a read-only database is an internal error, even for a new table.
    TK_ASSERT((m_open_mode & udb_mode_read_only) == 0);
    if (!is_table_exist(name)) return false;
    // An existing table is an error unless reuse is set; then true tells the caller the table is
    // already there, while false means it must be created.
    TK_ASSERT((m_open_mode & udb_mode_reuse_tables) != 0);
    return true;
}

std::unique_ptr<udb_recordset> udb_database::query(const std::string&)
{
    // The base raises for any text; create_object goes through here, so it raises too unless query
    // is overridden.
    TK_FAIL("this kind of database runs no queries");
}

void udb_database::create_relationships(const udb_relationships&) {}

void udb_database::create_triggers() { tk_trace(2, "udb_database::create_triggers"); }

udb_source_objects udb_database::objects() { return {}; }

std::pair<std::string, std::string> udb_database::table_owner(const std::string& listed) const
{
    // No owner part: an empty owner and the listed name unchanged.
    return {std::string(), listed};
}

void udb_database::create_object(const std::string& sql, bool)
{
    tk_trace(2, "udb_database::create_object");
    // The recordset query returns is discarded, and the flag is not used.
    query(sql);
}

void udb_database::keep_left_out(const std::string&) {}

// ---- custom conversion -------------------------------------------------------

udb_conversion_handler::~udb_conversion_handler() = default;

udb_custom_conversion::udb_custom_conversion() = default;

udb_custom_conversion::~udb_custom_conversion() = default;

void udb_custom_conversion::add(std::unique_ptr<udb_conversion_handler> handler)
{
    // The list owns its handlers and consults them in the order they were added.
    TK_ASSERT(handler != nullptr);
    m_handlers.push_back(std::move(handler));
}

const udb_conversion_handler* udb_custom_conversion::for_column(const t_ftd& column)
{
    // When exists() is false, returns null without calling instance(); otherwise the first handler
    // that accepts the column wins.
    if (!exists()) return nullptr;
    for (const auto& h : instance().m_handlers)
        if (h->accepts_column(column)) return h.get();
    return nullptr;
}

const udb_conversion_handler* udb_custom_conversion::for_value(const ole_variant& value)
{
    // Same order and first-match rule as for_column, tested on the value.
    if (!exists()) return nullptr;
    for (const auto& h : instance().m_handlers)
        if (h->accepts_value(value)) return h.get();
    return nullptr;
}

bool udb_custom_conversion::is_acceptable1(const t_ftd& column)
{
    tk_trace(1, "udb_custom_conversion::is_acceptable1");
    return for_column(column) != nullptr;
}

bool udb_custom_conversion::is_acceptable2(const ole_variant& value)
{
    tk_trace(1, "udb_custom_conversion::is_acceptable2");
    return for_value(value) != nullptr;
}

std::string udb_custom_conversion::handle1(const t_ftd& column)
{
    tk_trace(1, "udb_custom_conversion::handle1");
    const udb_conversion_handler* h = for_column(column);
    // An empty definition when no handler accepts the column.
    return h ? h->column_definition(column) : std::string();
}

std::optional<std::string> udb_custom_conversion::handle1_1(const t_ftd& column,
                                                            const ole_variant& value)
{
    tk_trace(1, "udb_custom_conversion::handle1_1");
    const udb_conversion_handler* h = for_column(column);
    // nullopt only when no handler accepts the column; otherwise whatever column_form gives.
    if (!h) return std::nullopt;
    return h->column_form(column, value);
}

std::string udb_custom_conversion::handle2(const ole_variant& value)
{
    tk_trace(1, "udb_custom_conversion::handle2");
    const udb_conversion_handler* h = for_value(value);
    // Empty text when no handler accepts the value.
    return h ? h->value_literal(value) : std::string();
}
