// In-memory database and tables for tests (see memory_source.h).
#include "support/memory_source.h"

#include <algorithm>

#include "TK/tk_errco.h"

namespace tabulon_test {

memory_table_data& memory_table_data::column(t_ftd field)
{
    // Columns are appended in call order; that order is the value order each row must follow.
    schema.add(std::move(field));
    return *this;
}

memory_table_data& memory_table_data::column(std::uint32_t size, const std::string& column_name,
                                             ole_vartype kind, bool not_null, bool identity,
                                             ole_variant default_value, std::int32_t detail)
{
    return column(t_ftd(size, column_name, kind, not_null, identity, std::move(default_value), detail));
}

memory_table_data& memory_table_data::index(udb_index idx)
{
    indexes.add(std::move(idx));
    return *this;
}

memory_table_data& memory_table_data::row(std::vector<ole_variant> values)
{
    // The number of values is not checked against the schema here.
    rows.push_back(std::move(values));
    return *this;
}

// The rows are shared with the table through the pointer, so appended rows are visible through
// memory_database::table(), while the schema and indexes are copied into the base recordset's own
// lists.
memory_recordset::memory_recordset(std::shared_ptr<memory_table_data> data)
    : udb_recordset(data->name, true), m_data(std::move(data))
{
    for (const t_ftd* f : m_data->schema) m_schema.add(*f);
    for (const udb_index& i : m_data->indexes) m_indexes.add(i);
    set_record_count(static_cast<std::int32_t>(m_data->rows.size()));
}

void memory_recordset::append_record(const udb_record& record)
{
    const std::size_t n = m_data->appended;
    // The fault is keyed by the count of appends that got through and runs before the row is
    // added; a throwing fault at 2 makes the third append throw, and since appended stays 2, every
    // later append throws too.
    if (auto f = m_data->on_append.find(n); f != m_data->on_append.end() && f->second) f->second();
    std::vector<ole_variant> values;
    for (std::size_t i = 0; i < record.size(); ++i) values.push_back(record[i]);
    m_data->rows.push_back(std::move(values));
    ++m_data->appended;
    set_record_count(static_cast<std::int32_t>(m_data->rows.size()));
}

// Does not advance; the returned record is owned by this recordset and stays valid until the next
// get_item call. Values beyond the schema get size 0 and an empty name.
udb_record* memory_recordset::get_item()
{
    if (m_pos >= m_data->rows.size()) return nullptr;
    if (auto f = m_data->on_read.find(m_pos); f != m_data->on_read.end() && f->second) f->second();
    auto record = std::make_unique<udb_record>();
    const auto& values = m_data->rows[m_pos];
    for (std::size_t i = 0; i < values.size(); ++i) {
        const t_ftd* field = i < m_schema.size() ? &m_schema[i] : nullptr;
        record->add(udb_field(values[i], field ? static_cast<std::int32_t>(field->size) : 0,
                              field ? field->name : std::string()));
    }
    m_current = std::move(record);
    return m_current.get();
}

bool memory_recordset::is_eof()
{
    return m_pos >= m_data->rows.size();
}

void memory_recordset::next()
{
    if (m_pos < m_data->rows.size()) ++m_pos;
}

void memory_recordset::prev()
{
    if (m_pos > 0) --m_pos;
}

void memory_recordset::reset()
{
    m_pos = 0;
    // Marks the shared table data, so a test can check whether the table was reset.
    m_data->reset_called = true;
}

memory_database::memory_database(std::string name, std::int32_t open_mode, bool case_sensitive_names)
    : udb_database(std::move(name), open_mode, case_sensitive_names)
{
}

memory_database::~memory_database() = default;

memory_table_data& memory_database::add_table(const std::string& name)
{
    auto data = std::make_shared<memory_table_data>();
    data->name = name;
    m_data[name] = data;
    m_tables.push_back(name);
    return *data;
}

std::shared_ptr<memory_table_data> memory_database::table(const std::string& name) const
{
    auto it = m_data.find(name);
    return it == m_data.end() ? nullptr : it->second;
}

std::unique_ptr<udb_recordset> memory_database::create_table(const std::string& name,
                                                             const udb_schema& schema,
                                                             const udb_indexes& indexes)
{
    TK_ASSERT((m_open_mode & udb_mode_read_only) == 0);
    // The stored name at the found position, not the caller's spelling, is used to look up the
    // table data.
    if (auto pos = find_table(name)) {
        TK_ASSERT((m_open_mode & udb_mode_reuse_tables) != 0);
        auto data = table(m_tables[*pos]);
        TK_ASSERT(data != nullptr);
        if (data->on_open) data->on_open();
        return std::make_unique<memory_recordset>(data);
    }
    auto data = std::make_shared<memory_table_data>();
    data->name = name;
    data->schema = schema;
    data->indexes = indexes;
    // An entry kept under this exact name gets its on_open fault before it is replaced by the new
    // empty table.
    if (auto old = table(name); old && old->on_open) old->on_open();
    m_data[name] = data;
    m_tables.push_back(name);
    return std::make_unique<memory_recordset>(data);
}

bool memory_database::delete_tab(const std::string& name)
{
    // The base removes the listing; the data is erased under the exact name given.
    const bool removed = udb_database::delete_tab(name);
    m_data.erase(name);
    return removed;
}

// The open mode is ignored; on_open runs before the recordset is built, so a throwing fault means
// no recordset is returned.
std::unique_ptr<udb_recordset> memory_database::get_table(const std::string& name, std::int32_t)
{
    auto pos = find_table(name);
    if (!pos) throw tk_exception("Table '" + name + "' not exists", 0);
    auto data = table(m_tables[*pos]);
    TK_ASSERT(data != nullptr);
    if (data->on_open) data->on_open();
    return std::make_unique<memory_recordset>(data);
}

std::unique_ptr<udb_recordset> memory_database::query(const std::string& sql)
{
    m_statements.push_back(sql);
    return nullptr;
}

void memory_database::create_relationships(const udb_relationships& relationships)
{
    // Both the call count and the relationships accumulate over calls.
    ++m_create_relationships_calls;
    for (const udb_relationship& r : relationships) m_created_relationships.add(r);
}

}  // namespace tabulon_test
