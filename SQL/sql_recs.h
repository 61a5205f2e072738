// Recordsets of the MySQL server side: sql_tmp_recordset holds a whole
// result set in memory; sql_recordset is one destination table, read back
// from the server when it is opened (columns, defaults, indexes, foreign
// keys), read in pages of 256 rows and appended to one INSERT at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SQL/sql_bulk.h"
#include "SQL/sql_conn.h"
#include "SQL/sql_rec.h"
#include "UDB/udb_db.h"

class sql_database;

class sql_tmp_recordset : public udb_recordset {
public:
    // Reads every row of the result (then frees it), which came from the
    // connection `handle`. A null result: tk_mail_assertion; a connection
    // lost while reading: sql_exception.
    sql_tmp_recordset(sql_result result, st_mysql* handle);
    ~sql_tmp_recordset() override;

    // A result cannot be written: tk_mail_assertion.
    void append_record(const udb_record& record) override;
    udb_record* get_item() override;
    bool is_eof() override;
    void next() override;
    void reset() override;

    // Every row, in result order.
    const std::vector<std::unique_ptr<udb_record>>& rows() const noexcept { return m_rows; }

private:
    std::vector<std::unique_ptr<udb_record>> m_rows;
    std::size_t m_pos = 0;
};

class sql_recordset : public udb_recordset {
public:
    // Opens the table `table` of the database: counts its rows, loads rows
    // 0 to 255, and reads back its columns, defaults, indexes and (from
    // 3.23.44 on) its foreign keys, which are added to `relationships`.
    // A table the database has just created (`created`) has no rows and no
    // keys yet: neither is asked for. Refused read-back statements:
    // sql_exception.
    sql_recordset(sql_database& database, const std::string& table,
                  udb_relationships& relationships, bool created = false);
    ~sql_recordset() override;

    // One INSERT for the record (sql_insert_statement); the record count
    // grows by one when the server takes it. Refused: sql_exception (1062
    // for a duplicate key; 1153, nothing sent, for a statement longer than
    // the server's max_allowed_packet); a record that does not match the
    // table by name: tk_exception level 0.
    void append_record(const udb_record& record) override;
    // The warnings and notes the last append_record raised (the server
    // took the row, with a change it tells of), once.
    std::vector<std::string> take_warnings() override;
    // Rows per batch of the path chosen for the table (sql_bulk_writer,
    // chosen at the first call); 0 when rows go one at a time.
    std::size_t bulk_capacity() override;
    // The rows in one transaction (sql_bulk_writer::append); the record
    // count grows by their number when they arrived.
    bool append_batch(const std::vector<const udb_record*>& rows) override;
    // The current row; nullptr past the last one.
    udb_record* get_item() override;
    bool is_eof() override;
    // One row forward; past the page the next 256 rows are loaded.
    void next() override;
    // One row back (the page is reloaded when the row lies before it).
    void prev() override;
    // Back to row 0 (rows 0 to 255 loaded).
    void reset() override;

    // The table's row count on the server ("SELECT COUNT(*)").
    std::int32_t get_rec_count();

    std::uint32_t position() const noexcept { return m_position; }

private:
    void initialize();
    void read_columns(const st_mysql_field* fields, unsigned int count);
    void read_defaults();
    void read_indexes();
    void load_page(std::uint32_t first);

    sql_database& m_database;
    udb_relationships& m_relationships;
    std::uint32_t m_position = 0;
    std::uint32_t m_page_index = 0;
    sql_page m_page;
    std::unique_ptr<sql_bulk_writer> m_bulk;
    std::vector<std::string> m_warnings;
    bool m_created = false;
};

// The indexes of `table` as the server lists them ("SHOW INDEX"), each with
// its key columns in order, added to `out`.
void sql_read_indexes(sql_database& database, const std::string& table, udb_indexes& out);
