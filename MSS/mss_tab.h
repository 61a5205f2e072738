// Source tables: odb_table reads a table's rows (on a connection of its own)
// and counts them; mss_table adds each column's default, identity flag and
// decimal size (sp_columns) and the table's keys and indexes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "MSS/odb_recs.h"
#include "UDB/udb_rel.h"

// Splits "[owner].[table]" at its first "].[" (or "[table]": empty owner).
// Not bracketed or too short: tk_mail_assertion.
std::pair<std::string, std::string> mss_split_tab_name(const std::string& qualified);

class odb_table : public odb_recordset {
public:
    // Opens the table's rows and counts them. `relationships` is the owning
    // database's list, which mss_table extends; it must outlive the table.
    odb_table(const std::string& qualified_name, odb_session_ptr session, std::int32_t mode,
              udb_relationships& relationships);

    // True once the rows counted at opening are passed (or the server has no
    // more); later rows are never read.
    bool is_eof() override;
    // "SELECT COUNT(*) FROM " + the table, read as a number.
    std::int32_t get_records_cnt();
    // Appends the primary key, the foreign keys that refer to this table (to
    // the database's list) and the indexes.
    void init_indexes(const std::string& table, const std::string& owner);

protected:
    // The table as a SQL identifier: [owner].[table] with ']' doubled.
    std::string sql_name() const;

    odb_session_ptr m_session;
    udb_relationships& m_relationships;

private:
    void internal_initialize(std::int32_t mode);
};

class mss_table : public odb_table {
public:
    mss_table(const std::string& qualified_name, odb_session_ptr session, std::int32_t mode,
              udb_relationships& relationships);

    // Owner and table of the name (first "].[" splits).
    std::pair<std::string, std::string> split_tab_name() const;
    // Defaults, identity flags and decimal sizes from sp_columns.
    void init_schema();
    // The default of a column of the given kind from SQL Server's stored
    // text, e.g. ((0)) or ('abc'); VT_EMPTY when it cannot be used.
    static ole_variant get_def_value(ole_vartype vartype, const std::string& text);
};
