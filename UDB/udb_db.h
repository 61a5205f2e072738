// The two interfaces through which the conversion reaches every source and
// destination: udb_database (one database) and udb_recordset (one table),
// their open-mode bits and the optional custom-conversion hook.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OLE/ole_var.h"
#include "TK/tk_singl.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_objects.h"
#include "UDB/udb_rec.h"
#include "UDB/udb_rel.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"

// Open-mode bits of a database object (given at creation and to get_table).
inline constexpr std::int32_t udb_mode_read_only = 1;     // a source: creating a table is an internal error
inline constexpr std::int32_t udb_mode_created = 2;       // just created; without bit 8 it acts as bit 4
inline constexpr std::int32_t udb_mode_new_tables = 4;    // creating an existing table is an internal error
inline constexpr std::int32_t udb_mode_reuse_tables = 8;  // creating an existing table opens it for appending

// One table opened for reading (a source) or writing (a destination).
// The base reads nothing: get_item gives nothing and is_eof is true at once.
class udb_recordset {
public:
    // Record count 0, empty schema (owning its descriptors when
    // `schema_owns`) and no index.
    udb_recordset(std::string name, bool schema_owns);
    udb_recordset(const udb_recordset&) = delete;
    udb_recordset& operator=(const udb_recordset&) = delete;

    virtual ~udb_recordset();
    // Writes one row (values in column order).
    virtual void append_record(const udb_record& record) = 0;
    // The current row, owned by the recordset and valid until it moves;
    // nullptr when there is none. Base: nullptr.
    virtual udb_record* get_item();
    // Makes `into` the current row `item` (what get_item returned), which
    // is then no longer to be read until the recordset moves; the
    // recordset may keep the fields `into` held for a later row. Base: a
    // copy.
    virtual void take_item(udb_record& item, udb_record& into);
    // Whether the position is past the last row. Base: true.
    virtual bool is_eof();
    // One row forward / back; back to the first row. Base: nothing.
    virtual void next();
    virtual void prev();
    virtual void reset();

    // Bulk appending. bulk_capacity: how many rows one append_batch takes
    // at most; 0 (the base) when the recordset appends one row at a time.
    virtual std::size_t bulk_capacity();
    // Appends the rows as one unit: true when every row arrived; false when
    // the unit was refused (a row the destination rejects or warns about, a
    // row the bulk form cannot carry) and none of its rows stays, so that
    // the caller appends them one at a time to learn which one fails.
    // Failures that end the run (a lost connection) raise. Base: false,
    // nothing done.
    virtual bool append_batch(const std::vector<const udb_record*>& rows);
    // What the destination said of the row the last append_record wrote
    // when it took it with a change (a value cut or rounded), one line
    // each, handed over once. Base: nothing.
    virtual std::vector<std::string> take_warnings();
    // A source: reads its rows from the first row on in the order of the
    // key columns `key`, only those whose key comes after the values
    // `after` (one per key column, compared as the source compares them;
    // empty: from the first row). The record count becomes the count of
    // those rows. False (nothing changed) when the source cannot: a key
    // column of a type whose values cannot be given back to it exactly.
    // Base: false.
    virtual bool read_in_key_order(const std::vector<std::string>& key, const std::vector<ole_variant>& after);

    // Removes every index.
    void clean_indexes();
    // Appends a copy of the index unless one of the same name (case folded)
    // is present, in which case nothing changes.
    void add_index(const udb_index& index);

    const std::string& name() const noexcept { return m_name; }
    std::int32_t record_count() const noexcept { return m_record_count; }
    void set_record_count(std::int32_t count) noexcept { m_record_count = count; }
    udb_schema& schema() noexcept { return m_schema; }
    const udb_schema& schema() const noexcept { return m_schema; }
    udb_indexes& indexes() noexcept { return m_indexes; }
    const udb_indexes& indexes() const noexcept { return m_indexes; }

protected:
    std::string m_name;
    std::int32_t m_record_count = 0;
    udb_schema m_schema;
    udb_indexes m_indexes;
};

// One database: a source or a destination of the conversion.
class udb_database {
public:
    // Empty lists. `case_sensitive_names` false: table names compare case
    // folded; true: exactly.
    udb_database(std::string name, std::int32_t open_mode, bool case_sensitive_names);
    udb_database(const udb_database&) = delete;
    udb_database& operator=(const udb_database&) = delete;

    virtual ~udb_database();
    // Creates (or, with bit 8, opens) the table; the caller owns the result.
    virtual std::unique_ptr<udb_recordset> create_table(const std::string& name,
                                                        const udb_schema& schema,
                                                        const udb_indexes& indexes) = 0;
    // Base: removes the first matching name from the tables list (order of
    // the rest kept) and returns true; no such name: tk_mail_assertion.
    virtual bool delete_tab(const std::string& name);
    // Opens an existing table; the caller owns the result.
    virtual std::unique_ptr<udb_recordset> get_table(const std::string& name,
                                                     std::int32_t open_mode) = 0;
    // Runs a statement; a result set comes back as a recordset the caller
    // owns (nullptr when there is none). Base: not supported, tk_mail_assertion.
    virtual std::unique_ptr<udb_recordset> query(const std::string& sql);
    // Creates the foreign keys. Base: nothing.
    virtual void create_relationships(const udb_relationships& relationships);
    // The foreign keys create_relationships made (written, for a dump) so far.
    int keys_created() const noexcept { return m_keys_created; }
    // Creates what the tables' definitions left for after their rows (the
    // triggers that enforce CHECK constraints no CHECK can hold). Base:
    // nothing.
    virtual void create_triggers();
    // A source: its objects other than tables (views, routines, triggers,
    // sequences, synonyms, descriptions). Base: none. Failures raise the
    // tk_exception family.
    virtual udb_source_objects objects();
    // A source: the owner (schema) and own name of the listed table. Base:
    // no owner, the listed name.
    virtual std::pair<std::string, std::string> table_owner(const std::string& listed) const;
    // A destination: creates one object other than a table from its
    // statement; `compound` says its body holds ';' (a routine). Base:
    // query(sql).
    virtual void create_object(const std::string& sql, bool compound);
    // A destination: an object left out, as the comment a dump keeps where
    // it would have stood. Base: nothing.
    virtual void keep_left_out(const std::string& comment);

    // Whether the tables list holds the name (case folded unless
    // case-sensitive names are set).
    bool is_table_exist(const std::string& name) const;
    // The tables-list entry the name finds (the same spelling first, then
    // case folded unless case-sensitive names are set), if any.
    std::optional<std::string> listed_name(const std::string& name) const;

    const std::string& name() const noexcept { return m_name; }
    std::int32_t open_mode() const noexcept { return m_open_mode; }
    bool case_sensitive_names() const noexcept { return m_case_sensitive_names; }
    std::vector<std::string>& tables() noexcept { return m_tables; }
    const std::vector<std::string>& tables() const noexcept { return m_tables; }
    udb_names_map& names_map() noexcept { return m_names_map; }
    const udb_names_map& names_map() const noexcept { return m_names_map; }
    udb_relationships& relationships() noexcept { return m_relationships; }
    const udb_relationships& relationships() const noexcept { return m_relationships; }

protected:
    // For create_table implementations: a read-only database, or an existing
    // table while bit 8 is not set, is an internal error (tk_mail_assertion).
    // Returns true when the table exists and is to be opened for appending.
    bool check_create_table(const std::string& name) const;

    // The index of the tables-list entry matching `name`: the same spelling
    // first, else the first match by the comparison above; nothing when none.
    std::optional<std::size_t> find_table(const std::string& name) const;

    std::int32_t m_open_mode;
    std::string m_name;
    bool m_case_sensitive_names;
    std::vector<std::string> m_tables;
    udb_names_map m_names_map;
    udb_relationships m_relationships;
    int m_keys_created = 0;  // counted by the create_relationships overrides
};

// One custom-conversion handler: lets special columns or values bypass the
// standard mapping of the destination writers.
class udb_conversion_handler {
public:
    virtual ~udb_conversion_handler();
    virtual bool accepts_value(const ole_variant& value) const = 0;
    virtual bool accepts_column(const t_ftd& column) const = 0;
    // The value's literal in SQL text.
    virtual std::string value_literal(const ole_variant& value) const = 0;
    // The column's form for an OLE DB destination.
    virtual std::string column_form(const t_ftd& column, const ole_variant& value) const = 0;
    // The column's definition in CREATE TABLE.
    virtual std::string column_definition(const t_ftd& column) const = 0;
};

// The optional process-wide list of handlers. The static queries walk the
// handlers in order and use the first that accepts; while no list exists
// (neither program registers one) they answer false / empty / nothing.
class udb_custom_conversion : public tk_singleton<udb_custom_conversion> {
public:
    udb_custom_conversion();
    ~udb_custom_conversion() override;

    // Appends a handler; the list owns it (null: tk_mail_assertion).
    void add(std::unique_ptr<udb_conversion_handler> handler);

    // Whether a handler accepts the column.
    static bool is_acceptable1(const t_ftd& column);
    // Whether a handler accepts the value.
    static bool is_acceptable2(const ole_variant& value);
    // The accepting handler's column definition; "" when none accepts.
    static std::string handle1(const t_ftd& column);
    // The accepting handler's OLE DB column form; nothing when none accepts.
    static std::optional<std::string> handle1_1(const t_ftd& column, const ole_variant& value);
    // The accepting handler's value literal; "" when none accepts.
    static std::string handle2(const ole_variant& value);

private:
    static const udb_conversion_handler* for_column(const t_ftd& column);
    static const udb_conversion_handler* for_value(const ole_variant& value);

    std::vector<std::unique_ptr<udb_conversion_handler>> m_handlers;
};
