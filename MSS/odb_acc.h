// odb_accessor: reads one fetched row of an ODBC statement column by column,
// text as UTF-8 and binary columns as raw bytes, each value whole however
// long (read in chunks), and builds the odb_record of it.
#pragma once

#include <sql.h>

#include <memory>
#include <string>
#include <vector>

#include "MSS/odb_coli.h"
#include "MSS/odb_rec.h"

// How the driver hands over a column's values: SQL_C_BINARY for binary
// columns; the fixed-size C types of the numbers (smallint, int, bigint,
// tinyint, bit, real, float), of datetime and smalldatetime (their fraction
// is whole milliseconds or none) and of uniqueidentifier, whose values are
// read as they are stored, not made into text by the driver and parsed
// again; SQL_C_CHAR (UTF-8 text) for everything else.
SQLSMALLINT odb_fetch_c_type(const odb_column_info& column) noexcept;
// The bytes of a value of a fixed-size C type; 0 for the others.
std::size_t odb_fixed_size(SQLSMALLINT c_type) noexcept;

class odb_accessor {
public:
    odb_accessor();
    odb_accessor(const odb_accessor&) = delete;
    odb_accessor& operator=(const odb_accessor&) = delete;
    ~odb_accessor();

    // Chooses how each column is read (odb_fetch_c_type). When every column has a bounded size the rows are fetched in
    // blocks into bound buffers; otherwise row by row, each value read whole
    // in chunks. The columns must outlive the accessor's use of them.
    void bind(const std::vector<odb_column_info>& columns);
    // Prepares a freshly executed statement for fetching (binds the buffers).
    void attach(SQLHSTMT stmt);

    // Fetches the next rows (a block, or one row) and appends their records;
    // returns how many were fetched, 0 at the end of the result. Records of
    // earlier rows of the same result in `spare` are refilled before new
    // ones are made. Throws odb_exception when the driver fails or a value
    // did not fit its buffer.
    std::size_t fetch(SQLHSTMT stmt, std::vector<std::unique_ptr<odb_record>>& out,
                      std::vector<std::unique_ptr<odb_record>>& spare);

    // The record of the row the statement is positioned on (row-by-row mode,
    // after a successful SQLFetch), a spare one refilled when there is one.
    std::unique_ptr<odb_record> get_record(SQLHSTMT stmt, std::vector<std::unique_ptr<odb_record>>& spare);

    bool block_mode() const noexcept { return m_block; }
    // Bytes of the values of the rows the last fetch read one by one (0 for
    // a block of bound columns, whose values are small).
    std::size_t fetched_bytes() const noexcept { return m_fetched_bytes; }
    static constexpr std::size_t block_rows = 5;

private:
    // Reads one value whole, chunk by chunk, into `out` (reserved once when
    // the driver tells the length).
    template <class Buffer>
    void read_chunks(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, Buffer& out, bool& null);
    void read_value(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, odb_value& out);
    std::unique_ptr<odb_record> make_record(std::vector<std::unique_ptr<odb_record>>& spare);

    const std::vector<odb_column_info>* m_columns = nullptr;
    std::vector<SQLSMALLINT> m_c_types;  // odb_fetch_c_type per column
    std::vector<char> m_buffer;          // one chunk, reused for every value
    std::vector<std::string> m_parts;    // chunks of a value of unknown length
    std::vector<odb_value> m_row;        // reused for every row
    std::size_t m_fetched_bytes = 0;

    // Block mode: row-wise bound buffers of block_rows rows.
    bool m_block = false;
    std::vector<std::size_t> m_capacity;  // value bytes per column (with the NUL for text)
    std::vector<std::size_t> m_offset;    // indicator offset per column within a row
    std::size_t m_row_size = 0;
    std::vector<char> m_rows;             // block_rows rows, 8-byte aligned
    SQLULEN m_fetched = 0;
    SQLUSMALLINT m_status[block_rows] = {};
};
