// odb_accessor: reads one fetched row of an ODBC statement column by column,
// text as UTF-8 and binary columns as raw bytes, each value whole however
// long (read in chunks), and builds the odb_record of it.
#pragma once

#include <sql.h>

#include <memory>
#include <vector>

#include "MSS/odb_coli.h"
#include "MSS/odb_rec.h"

class odb_accessor {
public:
    odb_accessor();
    odb_accessor(const odb_accessor&) = delete;
    odb_accessor& operator=(const odb_accessor&) = delete;
    ~odb_accessor();

    // Chooses how each column is read: DBTYPE_BYTES as bytes, all else as text.
    // The columns must outlive the accessor's use of them.
    void bind(const std::vector<odb_column_info>& columns);

    // The record of the row the statement is positioned on (after a
    // successful SQLFetch). Throws odb_exception when a value cannot be read.
    std::unique_ptr<odb_record> get_record(SQLHSTMT stmt);

private:
    void read_value(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, odb_value& out);

    const std::vector<odb_column_info>* m_columns = nullptr;
    std::vector<SQLSMALLINT> m_c_types;  // SQL_C_CHAR or SQL_C_BINARY per column
    std::vector<char> m_buffer;          // one chunk, reused for every value
    std::vector<odb_value> m_row;        // reused for every row
};
