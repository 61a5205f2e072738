// In-memory database and tables behind the udb_database / udb_recordset
// interfaces: a source with tables, schemas (defaults, identity), indexes,
// relationships and rows built in code, with errors injected at chosen
// points; also usable as a destination that keeps what it is given.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UDB/udb_db.h"

namespace tabulon_test {

// Raises an injected error (e.g. [] { throw tk_exception("x", 0); }).
using memory_fault = std::function<void()>;

// One table's definition, rows and injected faults.
struct memory_table_data {
    std::string name;
    udb_schema schema{true};
    udb_indexes indexes;
    std::vector<std::vector<ole_variant>> rows;  // one value per column, column order

    memory_fault on_open;                         // get_table / create_table of this table
    std::map<std::size_t, memory_fault> on_read;  // get_item of row n (0-based)
    std::map<std::size_t, memory_fault> on_append;  // n-th append_record (0-based)
    std::size_t appended = 0;                     // append_record calls that got through
    bool reset_called = false;

    // Builders; each returns *this.
    memory_table_data& column(t_ftd field);
    // A column by its parts (size, name, kind, not-null, identity, default, detail).
    memory_table_data& column(std::uint32_t size, const std::string& column_name, ole_vartype kind,
                              bool not_null = false, bool identity = false,
                              ole_variant default_value = {}, std::int32_t detail = 0);
    memory_table_data& index(udb_index idx);
    memory_table_data& row(std::vector<ole_variant> values);
};

// A recordset over one memory table: reads its rows (with injected faults)
// and appends records as new rows.
class memory_recordset : public udb_recordset {
public:
    explicit memory_recordset(std::shared_ptr<memory_table_data> data);

    void append_record(const udb_record& record) override;
    udb_record* get_item() override;
    bool is_eof() override;
    void next() override;
    void prev() override;
    void reset() override;

    memory_table_data& data() noexcept { return *m_data; }

private:
    std::shared_ptr<memory_table_data> m_data;
    std::size_t m_pos = 0;
    std::unique_ptr<udb_record> m_current;
};

class memory_database : public udb_database {
public:
    // A source by default (open mode 1, names compared case folded).
    explicit memory_database(std::string name = "memory", std::int32_t open_mode = udb_mode_read_only,
                             bool case_sensitive_names = false);
    ~memory_database() override;

    // Adds a table (listed in tables()) and returns it for building.
    memory_table_data& add_table(const std::string& name);
    // The table of that name (exact); nullptr when absent.
    std::shared_ptr<memory_table_data> table(const std::string& name) const;

    // Destination side: a new empty table with copies of the schema and the
    // indexes (with open-mode bit 8 an existing table is opened instead; a
    // read-only database or an existing table without bit 8:
    // tk_mail_assertion).
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    bool delete_tab(const std::string& name) override;
    // A recordset over the table (its schema, indexes and record count);
    // an unknown name: tk_exception level 0 "Table '<name>' not exists".
    std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t open_mode) override;
    // Keeps the statement (see statements()); returns nullptr.
    std::unique_ptr<udb_recordset> query(const std::string& sql) override;
    // Keeps a copy of the relationships (see created_relationships()).
    void create_relationships(const udb_relationships& relationships) override;

    const std::vector<std::string>& statements() const noexcept { return m_statements; }
    const udb_relationships& created_relationships() const noexcept { return m_created_relationships; }
    int create_relationships_calls() const noexcept { return m_create_relationships_calls; }

private:
    std::map<std::string, std::shared_ptr<memory_table_data>> m_data;
    std::vector<std::string> m_statements;
    udb_relationships m_created_relationships;
    int m_create_relationships_calls = 0;
};

}  // namespace tabulon_test
